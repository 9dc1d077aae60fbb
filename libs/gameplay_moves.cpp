// The in-world keys that move the user's character, turn it, fire its weapons and switch the
// other players' beacons. Steps and turns are paced by the character's frame-time clocks, so
// a held key acts at most once per frame and never makes up for a long frame.
#include "gameplay.h"

#include "consts.h"
#include "event_handeler.h"
#include "game.h"
#include "map.h"
#include "networking.h"
#include "objects/player.h"
#include "options.h"
#include "speech.h"
#include "string_utils.h"
#include "values.h"
#include "weapons/weaponmanager.h"

#include <cmath>
#include <cstdint>
#include <exception>

using speech::speak;

namespace {

// Steps on these take three times as long.
bool slow_tile(const std::string& kind) { return kind == "deep_water" || kind == "underwater"; }

// A facing as it is spoken: a whole number without a decimal point, a real one with at least
// one decimal (12.5, and 46.0 for a whole real heading).
std::string facing_text(double value, bool real) {
    if (real || std::floor(value) != value || std::fabs(value) > 1e15) return values::to_text(value);
    return values::to_text(static_cast<std::int64_t>(value));
}

}  // namespace

// ---- walking, strafing, climbing and running ---------------------------------------------------------

bool Gameplay::step_due() {
    const double factor = slow_tile(map->get_tile_at(player->x, player->y, player->z)) ? 3.0 : 1.0;
    if (player->movement_clock->elapsed() < player->movetime * factor) return false;
    // Restarted before the step is asked for: a refused step uses up the interval too.
    player->movement_clock->restart();
    return true;
}

void Gameplay::step(bool back, bool left, bool right, bool down, bool up, const std::string& mode) {
    if (!step_due()) return;
    player->walk(back, left, right, down, up, mode, true);
}

std::string Gameplay::step_mode() const { return running ? "run" : "walk"; }

void Gameplay::strafe_left(Uint16) { step(false, true, false, false, false, "walk"); }
void Gameplay::strafe_right(Uint16) { step(false, false, true, false, false, "walk"); }

void Gameplay::move_forward(Uint16 mod, bool turn) {
    if (turn && turn_mod) {
        player->face(0, 0);
        player->hfacing_real = false;
        turning = true;
        turn_stop(mod);
        return;
    }
    if (turn_mod) return;
    step(false, false, false, false, false, step_mode());
}

void Gameplay::move_back(Uint16 mod, bool turn) {
    if (turn && turn_mod) {
        player->turning_clock->restart();
        player->face(player->hfacing + 180, 0);
        turning = true;
        turn_stop(mod);
        return;
    }
    if (turn_mod) return;
    step(true, false, false, false, false, step_mode());
}

void Gameplay::move_up(Uint16) { step(false, false, false, false, true, step_mode()); }
void Gameplay::move_down(Uint16) { step(false, false, false, true, false, step_mode()); }

void Gameplay::run_start(Uint16) {
    if (running || !can_run) return;
    player->play_sound("foley/run/start.ogg", false, "self");
    running = true;
    player->movetime = player->runtime;
}

void Gameplay::run_stop(Uint16) {
    if (!running) return;
    player->play_sound("foley/run/stop.ogg", false, "self");
    running = false;
    player->movetime = player->walktime;
}

void Gameplay::run_check(Uint16 mod) {
    if (can_run && !running) run_start(mod);
}

// ---- turning, pitch and lean ---------------------------------------------------------------------------

bool Gameplay::turn_due() {
    if (player->locked || turn_mod) return false;
    if (player->turning_clock->elapsed() < player->turntime) return false;
    player->turning_clock->restart();
    turning = true;
    return true;
}

void Gameplay::turn_by(double degrees, bool turn) {
    if (player->locked) return;
    if (turn) {
        if (!turn_mod) {
            turn_start(0);
            return;
        }
        // A snap keeps the offset from the main directions; its release speaks the heading.
        turning = true;
        player->face(player->hfacing + degrees * 45, player->vfacing);
        return;
    }
    if (!turn_due()) return;
    player->face(player->hfacing + degrees * (running ? 2 : 1), player->vfacing);
    if (values::floor_mod(player->hfacing, 45.0) == 0) speak(string_utils::direction(player->hfacing));
}

void Gameplay::pitch_by(double degrees, bool turn) {
    if (player->locked) return;
    if (turn) {
        if (!turn_mod) {
            turn_start(0);
            return;
        }
        // A snap never passes straight up or down.
        const double target = player->vfacing + degrees * 45;
        if (target < -90 || target > 90) return;
        turning = true;
        player->face(player->hfacing, target);
        return;
    }
    if (!turn_due()) return;
    const double target = player->vfacing + degrees;
    if (target >= -90 && target <= 90) player->face(player->hfacing, target);
}

void Gameplay::move_left(Uint16, bool turn) { turn_by(-1, turn); }
void Gameplay::move_right(Uint16, bool turn) { turn_by(1, turn); }
void Gameplay::pitch_down(Uint16, bool turn) { pitch_by(-1, turn); }
void Gameplay::pitch_up(Uint16, bool turn) { pitch_by(1, turn); }

void Gameplay::turn_start(Uint16) { player->play_sound("foley/turn/start.ogg", false, "self"); }

void Gameplay::turn_stop(Uint16) {
    if (!turning) return;
    turning = false;
    if (player->locked) return;
    player->play_sound("foley/turn/stop.ogg", false, "self");
    if (values::truthy(options::get("speak_on_turn", true)))
        speak("turned to " + facing_text(player->hfacing, player->hfacing_real) + " degrees");
}

void Gameplay::pitch_stop(Uint16) {
    if (!turning) return;
    turning = false;
    if (player->locked) return;
    player->play_sound("foley/turn/stop.ogg", false, "self");
    speak("turned to " + facing_text(player->vfacing, false) + " degrees");
}

void Gameplay::reset_pitch(Uint16) {
    if (player->locked) return;
    player->face(player->hfacing, 0, player->bfacing);
    speak("You now have a pitch of 0 degrees");
    player->play_sound("foley/turn/stop.ogg", false, "self");
}

void Gameplay::reset_bank(Uint16) {
    if (player->locked) return;
    player->face(player->hfacing, player->vfacing, 0);
    speak("You are now standing up streight");
    player->play_sound("foley/turn/stop.ogg", false, "self");
}

// ---- weapons --------------------------------------------------------------------------------------------

void Gameplay::ammo_check(Uint16) { wmanager->checkAmmo(); }
void Gameplay::reserved_check(Uint16) { wmanager->checkReserves(); }

void Gameplay::fire_if(bool automatic) {
    const auto& in_hand = wmanager->activeWeapon;
    if (!in_hand || in_hand->automatic != automatic || player->lock_weapon) return;
    wmanager->fire(player->hfacing, player->vfacing);
}

void Gameplay::fire_weapon_automatic(Uint16) { fire_if(true); }
void Gameplay::fire_weapon_non_automatic(Uint16) { fire_if(false); }

void Gameplay::number_row(Uint16 mod, int pos) {
    if (player->lock_weapon) return;
    if (!(mod & KMOD_ALT) && pos < 4) {
        wmanager->switchWeapon(Json(pos - 1));
        return;
    }
    if (auto client = own_client()) client->send(consts::CHANNEL_MAP, "get_game_coords", Json{{"player", pos}});
}

// ---- beacons --------------------------------------------------------------------------------------------

void Gameplay::toggle_beacons(Uint16) {
    if (values::truthy(options::get("beacons"))) {
        speak("beacons off");
        options::set("beacons", false);
        for (const auto& [name, entity] : map->entities)
            if (entity->player() && entity->beacon && entity->beacon->source()) entity->beacon->source()->pause();
        return;
    }
    speak("beacons on");
    options::set("beacons", true);
    for (const auto& [name, entity] : map->entities) {
        if (!entity->player()) continue;
        if (!entity->beacon) {
            // One entity's failure leaves it without a beacon; the next switch to on tries again.
            try {
                give_beacon(*entity);
            } catch (const std::exception&) {
            }
        }
        // A paused beacon resumes at the pitch it had.
        else if (entity->beacon->source()) entity->beacon->source()->play();
    }
}
