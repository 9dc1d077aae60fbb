#pragma once
// Every positioned thing on the map that makes sound. An object owns one sound group at its
// position; the sounds it plays at its own place go through `play_sound`, which never lets an
// audio failure reach the caller.
#include "audio/sound.h"

#include <functional>
#include <memory>
#include <string>

class Clock;
class Game;
class Map;
class SoundGroup;

class Object {
public:
    Object(Game& game, Map* map, double x, double y, double z, double radius = 0.5);
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Game& game;
    Map* map;
    double x;
    double y;
    double z;
    double radius;
    // True while the object falls through open tiles; the fall clock paces its steps.
    bool falling = false;
    double fall_time = 80;
    std::shared_ptr<Clock> fall_clock;
    // The object's own sounds, kept at its position; none without an audio engine.
    std::shared_ptr<SoundGroup> soundgroup;

    // Both return the started sound, or null: a failure is logged, never thrown.
    virtual SoundPtr play_sound(const std::string& sound, bool looping = false,
                                const std::string& cat = "miscelaneous", const std::string& id = "",
                                double rel_x = 0, double rel_y = 0, double rel_z = 0, double volume = 100);
    // The distant variant of a sound; the server's play-sound event relies on this argument order.
    virtual SoundPtr play_sound_dist(const std::string& sound, bool looping = false, double volume = 100,
                                     const std::string& id = "", double rel_x = 0, double rel_y = 0,
                                     double rel_z = 0, const std::string& cat = "miscelaneous");
    virtual void on_hit(Object* object, double hp);
    virtual void on_interact(Object* object);
    virtual void loop();
    // Stops everything the object plays.
    virtual void destroy();

protected:
    // A sound has just started in the group, which held none before it.
    virtual void sounding_again() {}

private:
    SoundPtr play_guarded(const std::string& sound, const std::function<SoundPtr()>& play);
};
