#pragma once
// One weapon the user's character carries, as the server defines it: fire interval,
// magazine and reserve, its sounds, recoil and reload. The client computes no hits; it tells
// the server of every shot and reload.
//
// Every number is kept as the server sent it, as a double: counts go below zero, times may
// be fractional, and no value of the server's passes through an integer conversion.
#include "clock.h"
#include "platform/json.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class Game;
class Gameplay;
class Player;

// Time since a moment of frame time, read against the manager's one running clock: a weapon in
// every slot the server fills then adds no clock of its own to the game's list. Never paused,
// as a weapon's clocks never are.
class FrameStamp {
public:
    explicit FrameStamp(std::shared_ptr<const Clock> running)
        : running_(std::move(running)), start_(running_->elapsed()) {}

    double elapsed() const { return running_->elapsed() - start_; }
    void restart() { start_ = running_->elapsed(); }
    // As if `ms` of frame time had passed since the last restart.
    void set_elapsed(double ms) { start_ = running_->elapsed() - ms; }

private:
    std::shared_ptr<const Clock> running_;
    double start_;
};

class weapon : public std::enable_shared_from_this<weapon> {
public:
    // A `reload_time` of -1 asks for both reload times to be measured from the lengths of the
    // reload sounds. Weapons are shared (slots, the hand, a pending lock release): make them
    // with std::make_shared.
    weapon(Game& game, Gameplay& gameplay, std::string name, bool melee = false, const std::string& sounds_path = "",
           double fire_time = 1000, double reload_time = 1000, bool automatic = false, double shot_cost = 1,
           double max_ammo = 10, double max_reserved_ammo = 10, double ammo = 10, double reserved_ammo = 10,
           double recoil_chance = 0);

    // A weapon built from the server's record, whose keys are the constructor's argument names.
    // A record that is no object, lacks `name`, holds a key the weapon does not take or a value
    // of the wrong kind throws BadEventData.
    static std::shared_ptr<weapon> from_record(Game& game, Gameplay& gameplay, const Json& record);

    Game& game;
    Gameplay& gameplay;
    std::shared_ptr<Player> owner;
    bool melee;
    std::string name;
    // Folders of shot, empty-click, reload and fast-reload sounds under the data folder. They
    // come from the server, so each is checked as a sound path wherever it is read.
    std::string fire_path;
    std::string dry_fire_path;
    std::string reload_path;
    std::string speed_reload_path;
    double fire_time;
    double reload_time;
    // Set by a measurement or by the server; without it a speed reload takes `reload_time`.
    std::optional<double> speed_reload_time;
    bool automatic;
    // Time since the last trigger pull and since the last reload; both start at construction.
    FrameStamp fire_clock;
    FrameStamp reload_clock;
    double shot_cost;
    double max_ammo;
    double max_reserved_ammo;
    double ammo;
    double reserved_ammo;
    // Busy: a reload in progress, or the player is dead. Neither fires nor reloads.
    bool locked = false;
    // The chance of a kick per shot, in percent.
    double recoil_chance;

    // One pull of the trigger at the shooter's heading and pitch.
    void fire(double hangle = 0, double vangle = 0);
    void reload();
    void recoil();
    // Busy for `ms` milliseconds of frame time; every call schedules its own release.
    void lock(double ms);

    // Sets the field named `key` (one of the fields the server may change) to `value`. The
    // reason when the key names no such field or the value has the wrong kind; nothing
    // changes then.
    std::optional<std::string> set_field(std::string_view key, const Json& value);

    // The shell drop lands one tile to the shooter's right: the (x, y) offset for a heading.
    static std::pair<int, int> shell_offset(double hangle);

private:
    // Length in milliseconds of a random sound of the folder, or none (logged where it matters).
    std::optional<double> measure(const std::string& folder) const;
    void send(const std::string& event, Json data) const;
};

using WeaponPtr = std::shared_ptr<weapon>;

namespace weapons {

// A count as it is spoken: a whole number in plain decimal ("7", "-2"), anything else in the
// server's text form ("7.5").
std::string count_text(double count);

}  // namespace weapons
