#pragma once
// Anything alive on the map: other players and creatures that the server spawns, and the
// user's own character. Entities walk, turn, fall, sink and swim one unit at a time; a player
// entity also carries a voice source at its place and a radio voice source at the listener.
#include "audio/al_handles.h"
#include "objects/object.h"
#include "voice_chat.h"

#include <cstdint>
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

    // True only for the user's own character: its fall and sink steps go to the server.
    bool is_user = false;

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
    // The player's voice decoder: its own thread, stopped and joined before the sources go.
    std::unique_ptr<voice_chat_compression> vc_compression;
    // Whether the voice sources exist: the player flag alone does not say so once the entity is
    // destroyed, nor for a player still waiting for room for its voice.
    bool has_voice() const { return vc_source && radio_source; }

    bool player() const { return _player; }
    // True makes the voice sources and the radio chain (once). When voices have no room left
    // the flag stays true without them (see `try_voice_again`); a failure of the audio library
    // leaves the flag false and releases what was made. False releases them.
    virtual void set_player(bool value);
    // For a player still without its voice: makes it when voices have room again. Never waits.
    // Whether the entity has its voice now.
    bool try_voice_again();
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
    // The frame step: a fall or sink step when due.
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

    // One water fade step: `filter` muffles the group (and the voice) at this high-frequency gain.
    void automation_water(const al::FilterPtr& filter, double value);

protected:
    // The map passes over a silent group's muffling; it is brought up to date before it is heard.
    void sounding_again() override;

    // A whole number from `low` to `high`, both included.
    static int random_between(int low, int high);
    // A callable that runs `action` later only while this entity is alive and not destroyed:
    // delayed calls and fades never reach an entity that was removed or replaced.
    std::function<void()> while_alive(std::function<void(Entity&)> action);

    bool _player = false;
    double _hp;

private:
    enum class VoiceMade { made, refused, failed };
    // Refused when voices have no room left; failed when the audio library gave no sources.
    VoiceMade make_voice_sources();
    void release_voice();
    void apply_reverb();
    void update_voice_source();
    void play_step(const std::string& tile, const std::string& mode);
    // The depth figures of one vertical step in water.
    void descend();
    void ascend();
    bool fall_step_due();
    bool sink_step_due();
    void take_fall_step();
    void start_water_fade(double start, double target, double duration_ms);
    // The tile kind where the entity stands, looked up again only once the entity or the map's
    // tiles have changed.
    const std::string& tile_here();

    // Lives exactly as long as the entity is usable; what runs later holds it weakly.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    // The voice's count against the voices' share of the sources; held as long as its sources.
    std::shared_ptr<void> voice_claim_;
    // The voice's muffling behind a wall when its group carries no filter of its own.
    al::FilterPtr voice_occlusion_filter_;
    struct TileHere {
        double x, y, z;
        std::uint64_t generation;
        std::string kind;
    };
    std::optional<TileHere> tile_here_;
};

using EntityPtr = std::shared_ptr<Entity>;
