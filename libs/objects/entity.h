#pragma once
// Anything alive on the map: other players and creatures that the server spawns, and the
// user's own character. The map keeps the others by name and runs them every frame; walking,
// health rules and voice come with the entity's own behaviour.
#include "audio/sound.h"

#include <functional>
#include <memory>
#include <string>

class Game;
class Map;
class SoundGroup;

class Entity {
public:
    // Called with the new position after each move, and with the new headings after each turn:
    // the camera follows the user's character through them.
    using MoveHook = std::function<void(double x, double y, double z)>;
    using TurnHook = std::function<void(double hfacing, double vfacing, double bfacing)>;

    Entity(Game& game, Map* map, double x, double y, double z, double hp = 100, std::string name = "None",
           bool player = false);
    virtual ~Entity() = default;
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    Game& game;
    Map* map;
    double x;
    double y;
    double z;
    double hp;
    std::string name;
    bool player;
    // The entity's own sounds, kept at its position; none without an audio engine.
    std::shared_ptr<SoundGroup> soundgroup;
    // Set once the entity has let go of its sounds; a destroyed entity never sounds again.
    bool destroyed = false;
    // Heading (0 up to 360, clockwise from +y), pitch and lean (-90 to 90), in degrees.
    double hfacing = 0;
    double vfacing = 0;
    double bfacing = 0;
    MoveHook on_move;
    TurnHook on_turn;
    // Water: whether the entity is under water, and its depth (1.0 at the surface, lower below
    // it); `recorded_depth` is the depth its water muffling was last set for.
    bool in_water = false;
    double depth = 1.0;
    double recorded_depth = 1.0;

    // Stores the position, then tells `on_move` and places the entity's sounds.
    virtual void move(double x, double y, double z, bool play_sound = true, const std::string& mode = "walk");
    // Heading modulo 360; pitch and lean wrapped into -90 to 90; then `on_turn`.
    virtual void face(double hdeg, double vdeg, double bdeg = 0, bool play_sound = false);
    // Plays through the entity's own group; a failure is logged and gives null.
    SoundPtr play_sound(const std::string& sound, bool looping = false, const std::string& cat = "miscelaneous",
                        const std::string& id = "", double rel_x = 0, double rel_y = 0, double rel_z = 0,
                        double volume = 100);

    // The entity's frame step and water check, run by the map every frame.
    virtual void loop();
    virtual void water_check();
    // Stops everything the entity plays. Safe to call twice.
    virtual void destroy();
};

using EntityPtr = std::shared_ptr<Entity>;
