#pragma once
// Anything alive on the map: other players and creatures that the server spawns, and the
// user's own character. Entities walk, turn, fall, sink and swim one unit at a time; a player
// entity also carries a voice source at its place and a radio voice source at the listener.
#include "audio/al_handles.h"
#include "objects/object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class Entity : public Object {
public:
    // Called with the new position after each move, and with the new headings after each turn:
    // the camera follows the user's character through them.
    using MoveHook = std::function<void(double x, double y, double z)>;
    using TurnHook = std::function<void(double hfacing, double vfacing, double bfacing)>;

    Entity(Game& game, Map* map, double x, double y, double z, double hp = 100, std::string name = "None",
           bool player = false);
    ~Entity() override;

    MoveHook on_move;
    TurnHook on_turn;
    // Water: whether the entity is under water, its depth (1.0 at the surface, down to 0.0 in
    // steps of 0.1), the depth its muffling was last faded to, and the counter that bounds
    // vertical steps at the bottom.
    bool in_water = false;
    double depth = 1.0;
    double recorded_depth = 1.0;
    double limit_depth = 1.0;
    std::shared_ptr<Clock> movement_clock;
    // The user's dead flag as the in-game screen last copied it onto the map's entities.
    bool player_dead = false;
    // Heading (0 up to 360, clockwise from +y), pitch and lean (-90 to 90), in degrees.
    double hfacing = 0;
    double vfacing = 0;
    double bfacing = 0;
    // Fall and sink steps since the last landing of the user's character.
    int fall_distance = 0;
    // The looping beacon, destroyable only by force.
    SoundPtr beacon;
    double stun_time = 1000.0;
    bool stunned = false;
    std::shared_ptr<Clock> stunned_clock;
    std::string name;
    bool has_radio = false;
    // Set once the entity has let go of its sounds; a destroyed entity never sounds again and
    // pending landing steps of it are dropped.
    bool destroyed = false;

    // A player entity's voice as heard in the world, and over the radio (through the
    // distortion slot, whose output feeds the equalizer slot). Made by the first true
    // assignment of `player`; null otherwise.
    std::shared_ptr<al::Source> vc_source;
    std::shared_ptr<al::Source> radio_source;
    al::SlotPtr distortion_slot;
    al::SlotPtr equalizer_slot;

    bool player() const { return _player; }
    // True makes the voice sources and the radio chain (once); a failure leaves the flag false
    // and releases what was made.
    virtual void set_player(bool value);
    double hp() const { return _hp; }
    // Kept unless 0 <= value <= 100.
    virtual void set_hp(double value);

    // Puts the entity at the point and brings everything that hangs on its position up to date.
    virtual void move(double x, double y, double z, bool play_sound = true, const std::string& mode = "walk");
    // Heading modulo 360; pitch and lean folded into -90 to 90; then `on_turn`.
    virtual void face(double hdeg, double vdeg, double bdeg = 0, bool play_sound = false);
    // One step: true when taken, false when refused, nullopt while stunned.
    virtual std::optional<bool> walk(bool back = false, bool left = false, bool right = false, bool down = false,
                                     bool up = false, const std::string& mode = "walk");
    virtual void fall_start();
    virtual void fall_stop();
    // The frame step: silence for empty voice queues, then a fall or sink step when due.
    void loop() override;
    // A pain sound.
    virtual void on_hit();
    using Object::on_hit;
    // Entities that can die replace it; the base refuses.
    virtual void death();
    // Swim sounds and water muffling as the entity enters, leaves or moves in water.
    virtual void water_check();
    // Stops everything the entity plays. Safe to call twice.
    void destroy() override;

protected:
    bool _player = false;
    double _hp;
};

using EntityPtr = std::shared_ptr<Entity>;
