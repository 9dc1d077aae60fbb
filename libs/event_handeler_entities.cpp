// The server's entity, sound and death events: who is on the map, what they and the world
// play, and the user's own fall and revival.
#include "event_handeler.h"

#include "event_data.h"

#include "audio/sound_path.h"
#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "automation.h"
#include "camera.h"
#include "game.h"
#include "gameplay.h"
#include "log.h"
#include "map.h"
#include "objects/player.h"
#include "options.h"
#include "speech.h"
#include "values.h"
#include "weapons/weaponmanager.h"

#include <AL/al.h>

#include <optional>
#include <random>
#include <utility>

using namespace event_data;

namespace {

// Both ends are included: (98, 102) gives one of the five values 98 to 102. Each thread seeds its
// own engine once, so callers on different threads never share it.
int random_between(int low, int high) {
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(low, high)(engine);
}

// A number the server may leave out.
double number_or(const Json& data, std::string_view key, double fallback) {
    // Whether the key is present decides: a missing key gives the fallback, but a key present with
    // a non-number throws BadEventData instead of falling back. Data that is not an object throws
    // too.
    return values::get_member(as_object(data), key) ? required_number(data, key) : fallback;
}

// A missing key reads as false; a present one goes by its truthiness.
bool flag_or_false(const Json& data, std::string_view key) {
    const Json* value = values::get_member(as_object(data), key);
    return value && values::truthy(*value);
}

// The step kind names a folder of step sounds; anything but one plain folder name is refused.
bool plain_step_kind(const std::string& mode) {
    // When the name holds a slash, the check after && never runs and this reason stands; otherwise
    // is_safe_relative is handed the pointer and may write its own reason.
    std::string why = "it names more than one folder";
    if (mode.find('/') == std::string::npos && sound_path::is_safe_relative(mode, &why)) return true;
    logging::line("network: the step kind " + json_text::dump(Json(mode)) + " of a \"move\" was refused (" + why +
                  "); the step is silent");
    return false;
}

// The object a sound event names: the user's character under the user's own name, else the
// map's entity of that name.
Entity* sound_target(Gameplay& screen, const std::string& name) {
    // The user's name is checked first, so a map entity sharing the user's name never receives a
    // sound event.
    if (name == screen.player->name) return screen.player.get();
    return screen.map->entities.find(name).get();
}

// One step of the death muffling: the filter of this death, with its new strength, over
// whatever else muffles the world.
void automation_death(Game& game, const al::FilterPtr& filter, double value) {
    // A failing set is only logged, so the refresh below still runs with whatever strength the
    // filter holds.
    try {
        filter->set("GAINHF", value);
    } catch (const std::exception& error) {
        logging::line(error.what());
    }
    if (game.audio_mngr) game.audio_mngr->refresh_filter(filter);
}

}  // namespace

void give_beacon(Entity& entity) {
    // No sound means no beacon: entity.beacon is left untouched.
    SoundPtr beacon = entity.play_sound("ui/beacon.ogg", true, "players");
    if (!beacon) return;
    // Stored before the pitch is tried, so a beacon whose pitch cannot be set is still kept on the
    // entity.
    entity.beacon = beacon;
    beacon->force_to_destroy = true;
    if (!beacon->source()) {
        logging::line("the beacon of " + json_text::dump(Json(entity.name)) + " has no source to pitch");
        return;
    }
    try {
        // Hundredths: a draw of 101 gives a pitch of 1.01, so every beacon lies from 0.98 to 1.02
        // in steps of 0.01.
        beacon->source()->set_float(AL_PITCH, random_between(98, 102) / 100.0);
    } catch (const std::exception& error) {
        logging::line(error.what());
    }
}

// ---- entities -------------------------------------------------------------------------------------

void EventHandeler::spawn_entity(const Json& data) {
    // Every field is read before the spawn, so data missing a key throws with the map left
    // unchanged.
    const std::string name = required_text(data, "name");
    const double x = required_number(data, "x");
    const double y = required_number(data, "y");
    const double z = required_number(data, "z");
    std::optional<std::int64_t> channel;
    // A missing or null channel binds nothing; a non-integer one is logged, and the entity still
    // spawns without voice.
    if (const Json* given = values::get_member(data, "voice_channel"); given && !given->is_null()) {
        channel = values::as_int(*given);
        if (!channel)
            logging::line("network: the voice channel of " + json_text::dump(Json(name)) +
                          " is no whole number; no voice is bound to it");
    }
    const bool player = flag_or_false(data, "player");
    const bool beacon = flag_or_false(data, "beacon");

    EntityPtr entity = gameplay->map->spawn_entity(name, x, y, z, 100);
    if (channel) gameplay->voice_channels.bind(*channel, entity);
    if (player) entity->set_player(true);
    // A beacon needs both the server's flag and the user's "beacons" option.
    if (beacon && values::truthy(options::get("beacons"))) give_beacon(*entity);
    // Its decoder came after the binding.
    if (channel && player) gameplay->voice_channels.refresh(*entity);
}

void EventHandeler::remove_entity(const Json& data) {
    const std::string name = required_text(data, "name");
    // The channel binding goes by name before the entity leaves the map.
    gameplay->voice_channels.unbind_name(name);
    gameplay->map->remove_entity(name);
}

void EventHandeler::move(const Json& data) {
    const std::string name = required_text(data, "name");
    // The map's entity is preferred here and the user is taken only when none has that name, the
    // opposite order of sound_target.
    Entity* entity = gameplay->map->entities.find(name).get();
    Player* user = nullptr;
    if (!entity && name == gameplay->player->name) entity = user = gameplay->player.get();
    // An unknown name returns before the coordinates are read, so their absence then throws
    // nothing.
    if (!entity) return;
    const double x = required_number(data, "x");
    const double y = required_number(data, "y");
    const double z = required_number(data, "z");
    bool play_sound = values::truthy(required(data, "play_sound"));
    std::string mode = text_or(data, "mode", "walk");
    // A refused step kind both silences the step and falls back to "walk".
    if (!plain_step_kind(mode)) {
        play_sound = false;
        mode = "walk";
    }
    // The server's own move: nothing goes back to it.
    if (user) user->move(x, y, z, play_sound, mode, false);
    else entity->move(x, y, z, play_sound, mode);
    // A move without "angle" turns the entity to 0, keeping its vertical facing and bank.
    const double angle = number_or(data, "angle", 0);
    entity->face(angle, entity->vfacing, entity->bfacing);
    if (user) {
        const Json* given = values::get_member(data, "angle");
        // True only for a floating literal: an angle sent as 90 gives false, 90.5 gives true, and
        // a missing one gives false.
        user->hfacing_real = given && given->is_number_float();
    }
}

// ---- sounds ---------------------------------------------------------------------------------------

void EventHandeler::play_sound(const Json& data) {
    const std::string name = required_text(data, "name");
    const std::string sound = required_text(data, "sound");
    const bool looping = values::truthy(required(data, "looping"));
    Entity* target = sound_target(*gameplay, name);
    // An unknown target returns silently, but only after the required keys were checked.
    if (!target) return;
    const std::string id = text_or(data, "id", "");
    const std::string cat = text_or(data, "cat", "miscelaneous");
    // The main sound's volume may be left out and then plays at 100.
    target->play_sound(sound, looping, cat, id, 0, 0, 0, number_or(data, "volume", 100));
    // "dist_path" must be present even when it is empty; only when it is truthy does "volume"
    // become required.
    const Json& dist_path = required(data, "dist_path");
    if (!values::truthy(dist_path)) return;
    target->play_sound_dist(text_of(dist_path, "dist_path"), looping, required_number(data, "volume"), id, 0, 0, 0,
                            cat);
}

void EventHandeler::play_direct(const Json& data) {
    const std::string sound = required_text(data, "sound");
    const bool looping = values::truthy(required(data, "looping"));
    const std::string id = required_text(data, "id");
    const double volume = required_number(data, "volume");
    const std::string cat = text_or(data, "cat", "miscelaneous");
    // Without the direct group nothing plays, though the data was still checked in full.
    if (game.direct_soundgroup) game.direct_soundgroup->play(sound, looping, id, false, cat, 0, 0, 0, volume);
}

void EventHandeler::play_unbound(const Json& data) {
    const std::string sound = required_text(data, "sound");
    const double x = required_number(data, "x");
    const double y = required_number(data, "y");
    const double z = required_number(data, "z");
    const double volume = required_number(data, "volume");
    std::string cat = text_or(data, "cat", "miscelaneous");
    // Without an audio manager the event ends here, after its data was checked.
    if (!game.audio_mngr) return;
    // A category the mixer does not know plays as "miscelaneous", as a group's sounds do.
    if (!game.audio_mngr->volume_categories.contains(cat)) cat = "miscelaneous";
    game.audio_mngr->play_unbound(sound, x, y, z, false, cat, false, 360, 360, 0.4, 0.4, {0, 0, 0}, {0, 0, 0},
                                  volume);
}

// ---- death and revival ----------------------------------------------------------------------------

void EventHandeler::death(const Json& data) { death_sequence(*gameplay, data); }

void EventHandeler::death_sequence(Gameplay& screen, const Json& data) {
    const Json& dead = required(data, "dead");
    // Only what compares equal to true or false: 1 and 0 do, 2 or "yes" do not.
    std::optional<bool> dies;
    if (dead.is_boolean()) dies = dead.get<bool>();
    else if (const auto number = values::as_number(dead); number && (*number == 0 || *number == 1)) dies = *number == 1;
    // Any other value ends the event with nothing spoken or changed.
    if (!dies) return;

    Game& game = screen.game;
    Player& player = *screen.player;
    // The weapon in hand is locked on death and unlocked on revival; a screen without a weapon
    // manager skips both.
    const WeaponPtr in_hand = screen.wmanager ? screen.wmanager->activeWeapon : nullptr;
    if (*dies) {
        // Even odds: the front tilts the vertical facing to -90, the back to 90, with a bank drawn
        // from -45 to 45.
        const bool on_front = random_between(1, 2) == 1;
        player.face(player.hfacing, on_front ? -90 : 90, random_between(-45, 45));
        speech::speak(on_front ? "you fall on to your front" : "you fall on to your back");
        if (in_hand) in_hand->locked = true;
        if (game.direct_soundgroup) game.direct_soundgroup->play("death/start.ogg");
        player.dead = true;
        // Published after dead is set, so the voice state sent already sees the death.
        screen.publish_user_voice();
        screen.camera->move(player.x, player.y, player.z);
        // A death while dead takes over from the last one: its ramp stops and its filter goes.
        game.stop_automation(screen.death_ramp);
        screen.death_ramp.reset();
        if (game.audio_mngr) game.audio_mngr->remove_filter(player.death_filter);
        // A fresh filter begins at GAINHF 1.0; without an audio manager there is no filter, and
        // the ramp below is never started.
        player.death_filter = game.audio_mngr ? game.audio_mngr->gen_filter("lowpass", {{"GAINHF", 1.0}}) : nullptr;
        // The ambiences at the place of death are left here and re-entered at the place of
        // revival.
        for (const auto& ambience : screen.map->get_ambiences_at(player.x, player.y, player.z)) ambience->leave();
        if (player.death_filter) {
            screen.death_ramp = game.automate({}, 0.05, 1000, {}, 20,
                                              [&game, filter = player.death_filter](double value) {
                                                  automation_death(game, filter, value);
                                              },
                                              1.0);
        }
        if (game.direct_soundgroup)
            game.direct_soundgroup->play("death/loop.ogg", true, "death", false, "miscelaneous", 0, 0, 0, 20);
        // Movement is locked last, after the camera was moved to the body.
        player.locked = true;
        return;
    }

    player.face(0, 0, 0);
    player.hfacing_real = false;
    if (in_hand) in_hand->locked = false;
    // The muffling of this death ends, and only it: water or anything else stays in force.
    game.stop_automation(screen.death_ramp);
    screen.death_ramp.reset();
    // Taken out of the player first, so the player holds no filter even if there is no audio
    // manager to remove it from.
    const al::FilterPtr filter = std::exchange(player.death_filter, nullptr);
    for (const auto& ambience : screen.map->get_ambiences_at(player.x, player.y, player.z)) ambience->enter();
    if (game.audio_mngr) game.audio_mngr->remove_filter(filter);
    // Restarting the drown clock and clearing drownable keep a revival in water from drowning the
    // player at once.
    if (player.drown_clock) player.drown_clock->restart();
    player.drownable = false;
    player.dead = false;
    screen.publish_user_voice();
    screen.camera->move(player.x, player.y, player.z);
    if (game.direct_soundgroup) game.direct_soundgroup->play("death/end.ogg", false, "death");
    // Unlocked only after every sound and filter change of the revival is done.
    player.locked = false;
}
