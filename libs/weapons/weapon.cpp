/*
 * A weapon holds ammunition counts, timings and sound folders. It is built either directly or from
 * a server record whose keys are checked against a fixed set. `fire` and `reload` are paced by
 * clocks built from the gameplay's weapon manager clock, or from a new game clock. Both report to
 * the server through the own client and play sounds only after their paths pass the safety checks.
 * A reload time of -1 is replaced by the measured length of a random reload sound, with lengths
 * cached for the whole process by file and change stamp. `set_field` updates one named field from
 * JSON and returns a message when the key or type is wrong.
 */
#include "weapons/weapon.h"

#include "audio/sound_path.h"
#include "audio_manager.h"
#include "consts.h"
#include "event_handeler.h"
#include "game.h"
#include "gameplay.h"
#include "log.h"
#include "log_limits.h"
#include "map.h"
#include "networking.h"
#include "objects/player.h"
#include "path_utils.h"
#include "platform/files.h"
#include "values.h"
#include "weapons/weaponmanager.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>

namespace {

std::mt19937& random_engine() {
    // Each thread seeds its own engine once from `std::random_device`, so no engine is shared
    // between threads.
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

// Both ends are included: draw(0, 99) has 100 outcomes.
int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_engine()); }

// Every sound path a weapon plays comes from the server: a refused one is one log line and
// silence, and nothing is loaded for it.
bool safe_to_play(const weapon& w, const std::string& path) {
    std::string why;
    if (sound_path::is_safe_sound(path, &why)) return true;
    logging::line("weapon " + logging::quoted(w.name) + ": refused sound path " +
                  logging::quoted(path, logging::kPathBytes) + ": " + why);
    return false;
}

void play_own(const weapon& w, const std::string& path) {
    // With no owner, nothing plays and the path is not even checked.
    if (w.owner && safe_to_play(w, path)) w.owner->play_sound(path, false, "self");
}

// The record keys, in the constructor's order.
constexpr std::array<std::string_view, 12> kRecordKeys = {
    "name",      "melee",    "sounds_path",       "fire_time", "reload_time",   "automatic",
    "shot_cost", "max_ammo", "max_reserved_ammo", "ammo",      "reserved_ammo", "recoil_chance"};

// An absent key yields the fallback. A key that is present but of the wrong type throws
// `BadEventData` and never falls back.
bool record_flag(const Json& record, std::string_view key, bool fallback) {
    const Json* value = values::get_member(record, key);
    if (!value) return fallback;
    const auto flag = values::as_bool(*value);
    if (!flag) throw BadEventData("its weapon's \"" + std::string(key) + "\" is not true or false");
    return *flag;
}

double record_number(const Json& record, std::string_view key, double fallback) {
    const Json* value = values::get_member(record, key);
    if (!value) return fallback;
    const auto number = values::as_number(*value);
    if (!number) throw BadEventData("its weapon's \"" + std::string(key) + "\" is not a number");
    return *number;
}

std::string record_text(const Json& record, std::string_view key, const std::string& fallback) {
    const Json* value = values::get_member(record, key);
    if (!value) return fallback;
    auto text = values::as_string(*value);
    if (!text) throw BadEventData("its weapon's \"" + std::string(key) + "\" is not text");
    return std::move(*text);
}

// Lengths of reload sounds measured so far, by file. A server may add weapon after weapon that
// measures the same folder; each measurement would decode a whole sound again, with the game
// lock held. A file whose stamp changes is measured again, as a sound that is not in use is
// loaded again. Shared by every game of the process (tests run several), so it has a lock of
// its own.
class MeasuredLengths {
public:
    std::optional<double> find(const std::string& file, const files::ChangeStamp& stamp) {
        std::lock_guard guard(mutex_);
        const auto known = lengths_.find(file);
        // A stamp that differs from the stored one counts as unknown, so the caller measures the
        // file again.
        if (known == lengths_.end() || known->second.first != stamp) return std::nullopt;
        return known->second.second;
    }

    void remember(const std::string& file, const files::ChangeStamp& stamp, double ms) {
        // A stamp that is not settled is never stored, so that file is measured on every call.
        if (!stamp.settled()) return;
        std::lock_guard guard(mutex_);
        // Spellings of one file are many ("a//b", "a/./b"): the table stays small whatever comes.
        if (lengths_.size() >= kMaxFiles && !lengths_.contains(file)) lengths_.clear();
        lengths_[file] = {stamp, ms};
    }

private:
    static constexpr std::size_t kMaxFiles = 256;
    std::mutex mutex_;  // guards lengths_
    std::unordered_map<std::string, std::pair<files::ChangeStamp, double>> lengths_;
};

MeasuredLengths& measured_lengths() {
    static MeasuredLengths lengths;
    return lengths;
}

// The clock a weapon reads its times against: its screen's weapon manager's, or, for a
// weapon made without one, a clock of its own.
std::shared_ptr<const Clock> running_clock(Game& game, const Gameplay& gameplay) {
    // Every weapon of one manager reads the same frame clock.
    if (gameplay.wmanager) return gameplay.wmanager->frame_clock;
    return game.new_clock();
}

}  // namespace

namespace weapons {

std::string count_text(double count) {
    // -0.0 compares equal to 0, so it prints "0" and not "-0".
    if (count == 0) return "0";  // also -0.0
    // Whole finite values below 1e16 print with no decimals: 30.0 gives "30" and -5.0 gives "-5".
    // Values such as 2.5, 1e20 or NaN go to `values::to_text`.
    if (std::isfinite(count) && count == std::trunc(count) && std::fabs(count) < 1e16) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.0f", count);
        return digits;
    }
    return values::to_text(count);
}

}  // namespace weapons

weapon::weapon(Game& game_, Gameplay& gameplay_, std::string name_, bool melee_, const std::string& sounds_path,
               double fire_time_, double reload_time_, bool automatic_, double shot_cost_, double max_ammo_,
               double max_reserved_ammo_, double ammo_, double reserved_ammo_, double recoil_chance_)
    : game(game_),
      gameplay(gameplay_),
      owner(gameplay_.player),
      melee(melee_),
      name(std::move(name_)),
      fire_path(sounds_path + "/fire"),
      dry_fire_path(sounds_path + "/dry"),
      reload_path(sounds_path + "/reload"),
      speed_reload_path(sounds_path + "/speed_reload"),
      fire_time(fire_time_),
      reload_time(reload_time_),
      fire_clock(running_clock(game_, gameplay_)),
      reload_clock(running_clock(game_, gameplay_)) {
    // Only a reload time of exactly -1 is measured. If measuring fails, `reload_time` stays -1 and
    // `speed_reload_time` stays empty.
    if (reload_time == -1) {
        // The second length is measured only when the first was.
        if (auto measured = measure(reload_path)) {
            reload_time = *measured;
            speed_reload_time = measure(speed_reload_path);
        }
    }
    automatic = automatic_;
    shot_cost = shot_cost_;
    max_ammo = max_ammo_;
    max_reserved_ammo = max_reserved_ammo_;
    ammo = ammo_;
    reserved_ammo = reserved_ammo_;
    locked = false;
    recoil_chance = recoil_chance_;
}

std::shared_ptr<weapon> weapon::from_record(Game& game, Gameplay& gameplay, const Json& record) {
    // A record that is not an object, has a key outside `kRecordKeys`, or lacks a text "name"
    // throws `BadEventData` before anything is built.
    if (!record.is_object()) throw BadEventData("its weapon record is not an object");
    for (const auto& [key, value] : record.items()) {
        bool known = false;
        for (std::string_view taken : kRecordKeys) known = known || key == taken;
        if (!known) throw BadEventData("its weapon record has the key " + logging::quoted(key) +
                                       ", which no weapon takes");
    }
    const Json* name = values::get_member(record, "name");
    if (!name) throw BadEventData("its weapon record has no \"name\"");
    if (!name->is_string()) throw BadEventData("its weapon's \"name\" is not text");
    // Absent keys take these defaults: 1000 ms for both times, a shot cost of 1, 10 for every
    // count and 0 recoil. A record therefore reaches the measuring step only by giving
    // "reload_time" as -1.
    return std::make_shared<weapon>(
        game, gameplay, name->get<std::string>(), record_flag(record, "melee", false),
        record_text(record, "sounds_path", ""), record_number(record, "fire_time", 1000),
        record_number(record, "reload_time", 1000), record_flag(record, "automatic", false),
        record_number(record, "shot_cost", 1), record_number(record, "max_ammo", 10),
        record_number(record, "max_reserved_ammo", 10), record_number(record, "ammo", 10),
        record_number(record, "reserved_ammo", 10), record_number(record, "recoil_chance", 0));
}

std::optional<double> weapon::measure(const std::string& folder) const {
    const std::string path = consts::SOUNDPREPEND + folder;
    std::string why;
    // The path is checked with the sound prefix already prepended, before any file is touched.
    if (!sound_path::is_safe_relative(path, &why)) {
        logging::line("weapon " + logging::quoted(name) + ": refused sound path " +
                      logging::quoted(folder, logging::kPathBytes) + ": " + why);
        return std::nullopt;
    }
    if (!game.audio_mngr) return std::nullopt;
    try {
        // A folder with nothing to pick measures nothing.
        const std::optional<std::string> picked = path_utils::random_item(path);
        if (!picked) return std::nullopt;
        const std::optional<files::ChangeStamp> stamp = files::change_stamp(*picked);
        // A file without a stamp is neither looked up nor stored, so it is decoded on every call.
        if (stamp)
            if (auto known = measured_lengths().find(*picked, *stamp)) return known;
        const al::BufferPtr buffer = game.audio_mngr->load_buffer(*picked);
        if (!buffer) return std::nullopt;
        // A sound of 1.25 s gives 1250 ms.
        const double ms = buffer->seconds() * 1000;
        if (stamp) measured_lengths().remember(*picked, *stamp, ms);
        return ms;
    } catch (const std::exception& error) {
        logging::line("weapon " + logging::quoted(name) + ": cannot measure " +
                      logging::quoted(folder, logging::kPathBytes) + ": " + error.what());
        return std::nullopt;
    }
}

void weapon::send(const std::string& event, Json data) const {
    // Without an own client, the event is dropped silently.
    if (auto client = gameplay.own_client()) client->send(consts::CHANNEL_WEAPONS, event, std::move(data));
}

std::pair<int, int> weapon::shell_offset(double hangle) {
    // Quadrants of the heading: 270 gives (0, 1), 90 gives (0, -1) and 180 gives (-1, 0). Anything
    // else, including 0, 45, 350 or a negative heading, gives (1, 0). The upper bound of each
    // range is included: 135 still gives (0, -1).
    if (hangle > 225 && hangle <= 315) return {0, 1};
    if (hangle > 45 && hangle <= 135) return {0, -1};
    if (hangle > 135 && hangle <= 225) return {-1, 0};
    return {1, 0};
}

void weapon::fire(double hangle, double vangle) {
    // Double Tap Root Beer halves the wait, so a fire time of 1000 becomes 500.
    const double interval = owner && owner->double_tap_root_beer ? fire_time / 2 : fire_time;
    // A weapon locked by a reload refuses to fire until the lock's timer clears it.
    if (locked || fire_clock.elapsed() < interval) return;
    // Before the ammunition test: empty clicks are spaced like shots.
    fire_clock.restart();
    // Written as a negation so that a NaN count also clicks dry. With 0.5 ammo and a shot cost of
    // 1, the weapon clicks dry.
    if (!melee && !(ammo >= shot_cost)) {
        play_own(*this, dry_fire_path + "/");
        return;
    }
    // The server hears of the shot before the shot is heard.
    send("weapon_fire", Json{{"name", name}, {"angle", values::number_json(hangle)}, {"pitch", values::number_json(vangle)}});
    play_own(*this, fire_path + "/");
    if (!melee && owner && game.audio_mngr) {
        const auto [x_adjust, y_adjust] = shell_offset(hangle);
        // With no map, the tile is empty and the shell folder is plain "weapons/shell/", which
        // still goes through the path check.
        const std::string tile = owner->map ? owner->map->get_tile_at(owner->x, owner->y, owner->z) : "";
        const std::string shell = "weapons/shell/" + tile;
        if (safe_to_play(*this, shell)) {
            try {
                // The shell lands one tile off the owner along `shell_offset`. A failure here is
                // only logged, so the shot still spends ammo and can recoil.
                game.audio_mngr->play_unbound(shell, owner->x + x_adjust, owner->y + y_adjust, owner->z, false,
                                              "miscelaneous", false, 360, 360, 0.4, 0.4, {0, 0, 0}, {0, 0, 0}, 30);
            } catch (const std::exception& error) {
                logging::line("weapon " + logging::quoted(name) + ": shell sound: " + error.what());
            }
        }
    }
    ammo -= shot_cost;
    recoil();
}

void weapon::recoil() {
    // A chance of n in 100: 0 never kicks, 100 always does.
    if (!(draw(0, 99) < recoil_chance)) return;
    play_own(*this, "foley/recoil");
    const int heading_kick = draw(-13, 13);
    const int pitch_kick = draw(-13, 13);
    const int lean = draw(-13, 13);
    // Heading and pitch get the kick added to the current facing; the lean is passed exactly as
    // drawn.
    if (owner) owner->face(owner->hfacing + heading_kick, owner->vfacing + pitch_kick, lean);
}

void weapon::reload() {
    const bool speed = owner && owner->speed_cola;
    // With Speed Cola, the speed reload time is used when one was measured or set; otherwise the
    // plain reload time is used.
    const double time = speed ? speed_reload_time.value_or(reload_time) : reload_time;
    // A reload needs an empty weapon (ammo 0 or below), no lock, enough time since the last reload
    // and reserves other than exactly 0.
    if (melee || ammo > 0 || locked || reload_clock.elapsed() < time || reserved_ammo == 0) return;
    reload_clock.restart();
    lock(time);
    play_own(*this, (speed ? speed_reload_path : reload_path) + "/");
    send("weapon_reload", Json{{"name", name}});
    // Max 10 with 25 reserved gives ammo 10 and 15 reserved. With 4 reserved and 0 ammo, the
    // result is ammo 4 and 0 reserved.
    if (reserved_ammo >= max_ammo) {
        ammo = max_ammo;
        reserved_ammo -= max_ammo;
    } else {
        ammo += reserved_ammo;
        reserved_ammo = 0;
    }
}

void weapon::lock(double ms) {
    locked = true;
    // The timer holds a shared reference, so the weapon lives until the lock clears. This needs
    // the weapon to be owned by a `shared_ptr`, as `from_record` makes it.
    game.call_after(ms, [self = shared_from_this()] { self->locked = false; });
}

// Keys differ from the record's: the four paths are set directly in place of "sounds_path", and
// "locked" can be set. `speed_reload_time` is optional, so it is handled apart from the number
// table.
std::optional<std::string> weapon::set_field(std::string_view key, const Json& value) {
    using Text = std::string weapon::*;
    using Number = double weapon::*;
    using Flag = bool weapon::*;
    static const std::array<std::pair<std::string_view, Text>, 5> texts = {{
        {"name", &weapon::name},
        {"fire_path", &weapon::fire_path},
        {"dry_fire_path", &weapon::dry_fire_path},
        {"reload_path", &weapon::reload_path},
        {"speed_reload_path", &weapon::speed_reload_path},
    }};
    static const std::array<std::pair<std::string_view, Number>, 8> numbers = {{
        {"fire_time", &weapon::fire_time},
        {"reload_time", &weapon::reload_time},
        {"shot_cost", &weapon::shot_cost},
        {"max_ammo", &weapon::max_ammo},
        {"max_reserved_ammo", &weapon::max_reserved_ammo},
        {"ammo", &weapon::ammo},
        {"reserved_ammo", &weapon::reserved_ammo},
        {"recoil_chance", &weapon::recoil_chance},
    }};
    static const std::array<std::pair<std::string_view, Flag>, 3> flags = {{
        {"melee", &weapon::melee},
        {"automatic", &weapon::automatic},
        {"locked", &weapon::locked},
    }};
    const std::string quoted = logging::quoted(key);
    for (const auto& [field, member] : texts) {
        if (key != field) continue;
        auto text = values::as_string(value);
        // A value of the wrong type leaves the field unchanged and returns the message.
        if (!text) return quoted + " takes text";
        this->*member = std::move(*text);
        return std::nullopt;
    }
    for (const auto& [field, member] : numbers) {
        if (key != field) continue;
        const auto number = values::as_number(value);
        if (!number) return quoted + " takes a number";
        this->*member = *number;
        return std::nullopt;
    }
    if (key == "speed_reload_time") {
        const auto number = values::as_number(value);
        if (!number) return quoted + " takes a number";
        speed_reload_time = *number;
        return std::nullopt;
    }
    for (const auto& [field, member] : flags) {
        if (key != field) continue;
        const auto flag = values::as_bool(value);
        if (!flag) return quoted + " takes true or false";
        this->*member = *flag;
        return std::nullopt;
    }
    return quoted + " names no field of a weapon";
}
