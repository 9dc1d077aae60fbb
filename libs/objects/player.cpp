/*
 * Builds the user's character on Entity and marks it as the user. The overridden move and walk
 * only forward to Entity; the longer overloads add a send flag that reports a step to the server
 * as a "move" on the map channel. walk refuses while the controls are locked, or while the lean
 * passes 30 degrees outside a water tile. fall_stop turns the fall's length into damage, reports
 * the new health and stuns the character.
 */
#include "objects/player.h"

#include "consts.h"
#include "game.h"
#include "map.h"
#include "networking.h"
#include "speech.h"
#include "values.h"

namespace {

// The voice source of the user's own character, until its first move sets it by distance.
constexpr double kOwnVoiceGain = 0.1;
// Beyond this lean on dry ground the character cannot walk.
constexpr double kMaxLean = 30;

bool is_water(const std::string& tile) { return tile == "deep_water" || tile == "underwater"; }

}  // namespace

Player::Player(Game& game_, Map* map_, double x_, double y_, double z_, double hp_, bool player_)
    : Entity(game_, map_, x_, y_, z_, hp_, "None", player_),
      drown_clock(game_.new_clock()),
      turning_clock(game_.new_clock()) {
    // Entity received player_, but this call makes the flag true in every case.
    set_player(true);
    is_user = true;
    // The voice source is null when voices had no room or the audio library failed, so the gain is
    // set only when it exists.
    if (vc_source) vc_source->set_gain(kOwnVoiceGain);
}

void Player::move(double x_, double y_, double z_, bool play_sound, const std::string& mode) {
    Entity::move(x_, y_, z_, play_sound, mode);
}

void Player::move(double x_, double y_, double z_, bool play_sound, const std::string& mode, bool send) {
    // This calls the virtual six-argument move, so an override runs before the step is sent.
    move(x_, y_, z_, play_sound, mode);
    if (send && game.network) send_movement(mode);
}

void Player::send_movement(const std::string& mode) {
    if (!game.network) return;
    game.network->send(consts::CHANNEL_MAP, "move",
                       Json{{"x", values::number_json(x)},
                            {"y", values::number_json(y)},
                            {"z", values::number_json(z)},
                            {"play_sound", true},
                            {"mode", mode}});
}

std::optional<bool> Player::walk(bool back, bool left, bool right, bool down, bool up, const std::string& mode) {
    return walk(back, left, right, down, up, mode, false, false);
}

std::optional<bool> Player::walk(bool back, bool left, bool right, bool down, bool up, const std::string& mode,
                                 bool send, bool) {
    const bool in_water_tile = map && is_water(map->get_tile_at(x, y, z));
    const bool upright = bfacing > -kMaxLean && bfacing < kMaxLean;
    if (!locked && (upright || in_water_tile)) {
        std::optional<bool> value = Entity::walk(back, left, right, down, up, mode);
        // Comparing the optional with true skips the report for both a refused step (false) and a
        // stun (nullopt).
        if (send && value == true) send_movement(mode);
        return value;
    }
    if ((bfacing < -kMaxLean || bfacing > kMaxLean) && !in_water_tile)
        speech::speak("you are unbalanced, perhaps streighten up first? ");
    return std::nullopt;
}

void Player::death() {}

void Player::fall_stop() {
    Entity::fall_stop();
    // For example, fall_distance 10 gives 5 plus -3 to 3, so 2 to 8 points of damage.
    const double damage = fall_distance / 2.0 + random_between(-3, 3);
    const double after = hp() - damage;
    // This is worked out before set_hp, to match when set_hp will keep the value: for example, hp
    // 100 and damage 5 give 95, so stored is true.
    const bool stored = !lock_weapon && after >= 0 && after <= 100;
    set_hp(after);
    // Health that took the damage is a real number to the server; untouched health keeps its form.
    if (game.network)
        game.network->send(consts::CHANNEL_MISC, "set_hp",
                           Json{{"amount", stored ? Json(hp()) : values::number_json(hp())}});
    fall_distance = 0;
    stunned = true;
    stunned_clock->restart();
    play_sound("death/start.ogg", false, "self");
    // If the landing left health at 0, it is set back to 100, but only while lock_weapon is off,
    // because set_hp ignores it otherwise.
    if (hp() <= 0 || hp() > 100) set_hp(100);
}

void Player::set_hp(double value) {
    if (!lock_weapon) Entity::set_hp(value);
}
