/*
 * The in-world screen of a connection: it steps the player, drowning, the map and its sound
 * sources every frame, even while a menu or prompt stands over it as a sub-state. The constructor
 * fills three key tables from the key bindings (actions run while a key is held, on a press and on
 * a release), and `update` consults them only when no sub-state took the frame's events. When
 * another screen or a sub-state held the keys, `input_held_back_` is set, and the next frame that
 * reaches the world clears whatever those keys left running. Everything sent goes through
 * `own_client`, so the screen only talks on the connection it was made for. `enter` opens a voice
 * recorder for that connection; `exit` tears down the connection, map, recorder, player and audio
 * releases in turn.
 */
#include "gameplay.h"

#include "audio_manager.h"
#include "buffer.h"
#include "camera.h"
#include "consts.h"
#include "event_handeler.h"
#include "game.h"
#include "keyconfig.h"
#include "log.h"
#include "map.h"
#include "menu.h"
#include "menus.h"
#include "networking.h"
#include "options.h"
#include "platform/window.h"
#include "speech.h"
#include "objects/player.h"
#include "values.h"
#include "voice_record.h"
#include "volume_mixer.h"
#include "weapons/weaponmanager.h"
#include "world_map.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

// Wall-clock seconds since the system clock's epoch, as a fraction; it is not the steady clock, so
// it can jump when the system time is set.
double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A key already in the table keeps its row and only has its action replaced; a new key is appended
// and its row number is indexed. Example: add(q, A), add(w, B), add(q, C) leaves rows [q: C, w:
// B], so when two bindings share a key, the one added later wins.
void KeyTable::add(SDL_Keycode key, KeyAction action) {
    const auto found = index_.find(key);
    if (found != index_.end()) {
        rows_[found->second].second = std::move(action);
        return;
    }
    index_.emplace(key, rows_.size());
    rows_.emplace_back(key, std::move(action));
}

// The pointer points into `rows_`, so a later `add` that grows the vector can leave it dangling.
const KeyAction* KeyTable::find(SDL_Keycode key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &rows_[found->second].second;
}

namespace {

// The stored music volume as a whole percentage; anything else in the settings gives the default.
int stored_music_volume() {
    // A stored value that is no number, or is NaN or infinite, falls back to 25; any other value
    // is clamped to 0..100 and rounded, halves away from zero: 37.5 gives 38 and 150 gives 100.
    const Json stored = options::get("volume_music", 25);
    const std::optional<double> volume = values::as_number(stored);
    if (!volume || !std::isfinite(*volume)) {
        logging::line("The setting volume_music is not a number: " + stored.dump() + "; using 25");
        return 25;
    }
    return static_cast<int>(std::lround(std::clamp(*volume, 0.0, 100.0)));
}

// Drowning only becomes possible once the player's drown clock has passed 30000 ms; after that,
// each 3000 ms in water costs 5 health.
constexpr double kDrownGraceMs = 30000;
constexpr double kDrownTickMs = 3000;
constexpr double kDrownDamage = 5;

}  // namespace

// The player gets only a raw pointer to the map, so the map's link back to the player is set in
// the body, and the camera is pointed at the player there too.
Gameplay::Gameplay(Game& game_, std::optional<std::uint64_t> connection_)
    : State(game_),
      connection(connection_),
      map(std::make_shared<Map>(game_)),
      player(std::make_shared<Player>(game_, map.get(), 0, 0, 0)),
      camera(std::make_shared<Camera>(game_)),
      parser(std::make_unique<Map_parser>(game_, *map)),
      wmanager(std::make_shared<weaponManager>(game_, player)),
      last_ping_time(wall_clock_seconds()),
      music_volume(stored_music_volume()),
      input(std::make_shared<SdlInputState>(game_.screen ? game_.screen->get() : nullptr)),
      frame_clock_(game_.new_clock()) {
    map->player = player;
    camera->set_focus_object(player);
    build_key_tables();
    turn_mod = false;
}

// With no key configuration loaded, every action uses its built-in key.
SDL_Keycode Gameplay::bound_key(const std::string& name, SDL_Keycode fallback) const {
    return game.keyconfig ? game.keyconfig->get(name, fallback) : fallback;
}

// Bindings are read once, here; `held_keys_` keeps copies of the keys that `release_stuck_input`
// checks. A key can sit in several tables: W runs its press action once (which allows running) and
// then its held action every frame it stays down.
void Gameplay::build_key_tables() {
    auto key = [this](const char* name, SDL_Keycode fallback) { return bound_key(name, fallback); };
    held_keys_ = {key("snap_modifier", SDLK_LCTRL),
                  key("voice_chat", SDLK_g),
                  key("run", SDLK_LSHIFT),
                  {key("strafe_left", SDLK_q), key("strafe_right", SDLK_e)},
                  {key("move_left", SDLK_a), key("move_right", SDLK_d), key("pitch_down", SDLK_k),
                   key("pitch_up", SDLK_j)}};

    keys_held.add(key("strafe_left", SDLK_q), [this](Uint16 mod) { strafe_left(mod); });
    keys_held.add(key("strafe_right", SDLK_e), [this](Uint16 mod) { strafe_right(mod); });
    keys_held.add(key("move_forward", SDLK_w), [this](Uint16 mod) { move_forward(mod); });
    keys_held.add(key("move_left", SDLK_a), [this](Uint16 mod) { move_left(mod); });
    keys_held.add(key("move_backward", SDLK_s), [this](Uint16 mod) { move_back(mod); });
    keys_held.add(key("move_right", SDLK_d), [this](Uint16 mod) { move_right(mod); });
    keys_held.add(key("move_up", SDLK_PAGEUP), [this](Uint16 mod) { move_up(mod); });
    keys_held.add(key("move_down", SDLK_PAGEDOWN), [this](Uint16 mod) { move_down(mod); });
    keys_held.add(key("pitch_down", SDLK_k), [this](Uint16 mod) { pitch_down(mod); });
    keys_held.add(key("pitch_up", SDLK_j), [this](Uint16 mod) { pitch_up(mod); });
    keys_held.add(key("fire_weapon", SDLK_SPACE), [this](Uint16 mod) { fire_weapon_automatic(mod); });
    keys_held.add(key("run", SDLK_LSHIFT), [this](Uint16 mod) { run_check(mod); });

    // A strafe press stops running and blocks it; the matching release, or `release_stuck_input`
    // finding neither strafe key down, allows it again.
    const auto strafe_press = [this](Uint16 mod) {
        can_run = false;
        run_stop(mod);
    };
    KeyTable& p = keys_pressed;
    p.add(key("voice_chat", SDLK_g), [this](Uint16 mod) { voice_chat_start(mod); });
    // Return, O, F4 and the digits below are fixed keys that no binding changes; O does anything
    // only with Alt held.
    p.add(SDLK_RETURN, [this](Uint16 mod) { buffer_options(mod); });
    p.add(key("open_volume_mixer", SDLK_F7), [this](Uint16) { open_volume_mixer(); });
    p.add(SDLK_o, [this](Uint16 mod) { open_options(mod); });
    p.add(key("map_chat", SDLK_SLASH), [this](Uint16 mod) { map_chat(mod); });
    p.add(key("chat", SDLK_QUOTE), [this](Uint16 mod) { chat(mod); });
    p.add(key("move_left_in_buffer", SDLK_COMMA), [this](Uint16 mod) { buffer_move_l(mod); });
    p.add(key("move_right_in_buffer", SDLK_PERIOD), [this](Uint16 mod) { buffer_move_r(mod); });
    p.add(key("cycle_buffer_left", SDLK_LEFTBRACKET), [this](Uint16 mod) { buffer_cycle_l(mod); });
    p.add(key("cycle_buffer_right", SDLK_RIGHTBRACKET), [this](Uint16 mod) { buffer_cycle_r(mod); });
    p.add(key("move_forward", SDLK_w), [this](Uint16 mod) {
        can_run = true;
        move_forward(mod, true);
    });
    p.add(key("move_left", SDLK_a), [this](Uint16 mod) { move_left(mod, true); });
    p.add(key("move_backward", SDLK_s), [this](Uint16 mod) {
        can_run = true;
        move_back(mod, true);
    });
    p.add(key("move_right", SDLK_d), [this](Uint16 mod) { move_right(mod, true); });
    p.add(key("pitch_down", SDLK_k), [this](Uint16 mod) { pitch_down(mod, true); });
    p.add(key("pitch_up", SDLK_j), [this](Uint16 mod) { pitch_up(mod, true); });
    p.add(key("reset_pitch", SDLK_l), [this](Uint16 mod) { reset_pitch(mod); });
    p.add(key("reset_bank", SDLK_SEMICOLON), [this](Uint16 mod) { reset_bank(mod); });
    p.add(SDLK_F4, [this](Uint16 mod) { toggle_sonar_and_force_quit(mod); });
    p.add(key("strafe_left", SDLK_q), strafe_press);
    p.add(key("strafe_right", SDLK_e), strafe_press);
    p.add(key("quit", SDLK_ESCAPE), [this](Uint16 mod) { ask_to_exit(mod); });
    p.add(key("ping", SDLK_F3), [this](Uint16 mod) { ping(mod); });
    p.add(key("who_online", SDLK_F1), [this](Uint16 mod) { who_online(mod); });
    p.add(key("speak_location", SDLK_c), [this](Uint16 mod) { speak_location(mod); });
    p.add(key("speak_zone", SDLK_v), [this](Uint16 mod) { speak_zone(mod); });
    p.add(key("speak_fps", SDLK_F11), [this](Uint16 mod) { speak_fps(mod); });
    p.add(key("run", SDLK_LSHIFT), [this](Uint16 mod) { run_start(mod); });
    p.add(key("speak_server_message", SDLK_F2), [this](Uint16 mod) { server_message(mod); });
    p.add(key("online_server_list", SDLK_F5), [this](Uint16 mod) { online_server_list(mod); });
    // The snap modifier is true only between its press and its release; `release_stuck_input` also
    // clears it if the key is found up.
    p.add(held_keys_.snap, [this](Uint16) { turn_mod = true; });
    p.add(key("open_inventory", SDLK_i), [this](Uint16 mod) { open_inventory(mod); });
    p.add(key("check_health", SDLK_h), [this](Uint16 mod) { get_hp(mod); });
    p.add(key("player_radar", SDLK_y), [this](Uint16 mod) { player_radar(mod); });
    // Digits 1 to 4 pass their position, 1 to 4, to `number_row`.
    const SDL_Keycode digits[] = {SDLK_1, SDLK_2, SDLK_3, SDLK_4};
    for (int pos = 1; pos <= 4; ++pos)
        p.add(digits[pos - 1], [this, pos](Uint16 mod) { number_row(mod, pos); });
    p.add(key("fire_weapon", SDLK_SPACE), [this](Uint16 mod) { fire_weapon_non_automatic(mod); });
    p.add(key("reload_weapon", SDLK_r), [this](Uint16) { wmanager->reload(); });
    p.add(key("check_ammo", SDLK_z), [this](Uint16 mod) { ammo_check(mod); });
    p.add(key("check_reserves", SDLK_x), [this](Uint16 mod) { reserved_check(mod); });
    p.add(key("mute_current_buffer", SDLK_BACKSLASH), [](Uint16) { buffer::toggle_mute(); });
    p.add(key("interact", SDLK_f), [this](Uint16 mod) { interact(mod); });
    p.add(key("open_main_menu", SDLK_BACKSPACE), [this](Uint16) { chat2("/mainmenu"); });
    p.add(key("check_stats", SDLK_p), [this](Uint16) {
        if (auto client = own_client()) client->send(consts::CHANNEL_MISC, "stats", Json::object());
    });
    p.add(key("export_buffers", SDLK_BACKQUOTE), [](Uint16) { buffer::export_buffers(); });
    p.add(key("toggle_beacons", SDLK_F6), [this](Uint16 mod) { toggle_beacons(mod); });

    const auto strafe_release = [this](Uint16) { can_run = true; };
    KeyTable& r = keys_released;
    r.add(key("voice_chat", SDLK_g), [this](Uint16 mod) { voice_chat_stop(mod); });
    r.add(key("strafe_left", SDLK_q), strafe_release);
    r.add(key("strafe_right", SDLK_e), strafe_release);
    r.add(key("move_left", SDLK_a), [this](Uint16 mod) { turn_stop(mod); });
    r.add(key("move_right", SDLK_d), [this](Uint16 mod) { turn_stop(mod); });
    r.add(key("pitch_down", SDLK_k), [this](Uint16 mod) { pitch_stop(mod); });
    r.add(key("pitch_up", SDLK_j), [this](Uint16 mod) { pitch_stop(mod); });
    r.add(key("run", SDLK_LSHIFT), [this](Uint16 mod) { run_stop(mod); });
    r.add(held_keys_.snap, [this](Uint16) { turn_mod = false; });
}

Gameplay::~Gameplay() = default;

// Null when there is no client, when this screen has no connection, or when the game's client
// carries another serial. A screen outliving its connection therefore never sends on a newer one.
std::shared_ptr<Client> Gameplay::own_client() const {
    if (!game.network || !connection || game.network->serial != *connection) return nullptr;
    return game.network;
}

std::shared_ptr<Entity> Gameplay::voice_entity(std::int64_t channel) const { return voice_channels.live(channel); }

// With no player, both radio and dead are reported as false.
void Gameplay::publish_user_voice() {
    voice_channels.routes()->set_user(player && player->has_radio, player && player->dead);
}

// Polling is switched on and the voice channels are emptied before anything else runs. Any earlier
// recorder is released before a new one opens, so its threads and capture device are let go first.
void Gameplay::enter() {
    State::enter();
    if (auto client = own_client()) client->put(ClientField{"should_poll", true});
    voice_channels.clear();
    publish_user_voice();
    if (auto client = own_client()) {
        close_recorder();
        std::weak_ptr<Client> sender = client;
        CaptureOpener opener = game.capture_opener ? game.capture_opener : VoiceChatRecord::system_opener();
        // The packet sender keeps only a weak reference: the recorder does not keep the client
        // alive, and once the client is gone a single log line is written and later packets are
        // dropped.
        voice_chat = std::make_shared<VoiceChatRecord>(
            std::move(opener), VoiceChatRecord::configured_device_name(),
            // Only the recorder's encoder thread calls it.
            [sender, told = false](std::string packet) mutable {
                if (auto to = sender.lock()) to->send_bytes(consts::CHANNEL_VOICECHAT, std::move(packet), true);
                else if (!std::exchange(told, true)) logging::line("voice: the connection is gone; voice dropped");
            });
    }
}

// Null when there is no recorder, or when `voice_chat` holds another kind of voice input.
VoiceChatRecord* Gameplay::recorder() const { return dynamic_cast<VoiceChatRecord*>(voice_chat.get()); }

void Gameplay::close_recorder() {
    VoiceChatRecord* record = recorder();
    if (!record) return;
    record->release();
    logging::line("voice: the recorder's threads ended and its capture device was let go");
}

// Order matters. The revival runs while the connection can still carry it. `game.network` is reset
// before stopping, so `own_client` returns null from here on.
void Gameplay::exit() {
    // Leaving the world while dead takes the revival path, before the connection stops.
    if (player->locked) EventHandeler::death_sequence(*this, Json{{"dead", false}});
    State::exit();
    // When this runs on the network thread, the queued copy of the client makes the main thread
    // repeat the stop and drop the last reference, so the thread is joined and freed from outside
    // itself.
    if (std::shared_ptr<Client> client = own_client()) {
        game.network.reset();
        client->stop();
        // On the network thread (a server event ended this screen) the thread cannot wait for
        // itself, and it must not free its own client: the main thread joins and releases it.
        if (client->on_network_thread()) game.put(std::function<void()>([client] { client->stop(); }));
    }
    pingging = false;
    camera->cancel_pending();
    map->destroy();
    // The microphone and the recorder's threads belong to this connection.
    close_recorder();
    // The character's sounds, voice sources and radio chain go with its screen.
    player->destroy();
    // The decoders of the world's speakers end with it, not at some later release: a connection
    // that is over leaves no voice thread behind.
    if (game.audio_mngr) game.audio_mngr->end_releases();
}

// ---- the frame -------------------------------------------------------------------------------------------

void Gameplay::drown_step() {
    Player& p = *player;
    // Once the drown clock passes the grace time on a living player, drowning stays possible. A
    // tick needs the player in water, 3000 ms elapsed, alive, drownable and weapons not locked;
    // the clock restarts only after a tick, so each tick gets a full interval. Example: 3 health
    // goes to 0, not -2.
    if (!p.drownable && p.drown_clock->elapsed() >= kDrownGraceMs && !p.dead) p.drownable = true;
    if (!p.in_water || p.drown_clock->elapsed() < kDrownTickMs || p.dead || !p.drownable || p.lock_weapon) return;
    // Health never goes below 0: a player with less than a tick's worth left drowns at 0
    // rather than keeping that health under water for ever.
    p.set_hp(std::max(p.hp() - kDrownDamage, 0.0));
    p.play_sound("foley/swim/drown/", false, "self", "drown", 0, 0, 0, 100);
    if (auto client = own_client())
        client->send(consts::CHANNEL_MISC, "set_hp", Json{{"amount", values::number_json(p.hp())}});
    p.drown_clock->restart();
}

// The map and its sound sources run after the player has moved, so sources are placed against this
// frame's position.
void Gameplay::world_step() {
    player->loop();
    drown_step();
    map->loop();
    map->loop_sound_sources(player->x, player->y, player->z);
}

// `keyboard` reports whether a key is down right now. Each flag that a key or mouse button keeps
// set is cleared if that key or button is up; ending a run also puts the move time back to walking
// pace. Mouse buttons 1, 2 and 3 are checked under the names left, middle and right.
void Gameplay::release_stuck_input(const InputState::KeyboardState& keyboard) {
    const auto any_down = [&keyboard](const auto& keys) { return std::ranges::any_of(keys, keyboard); };
    if (turn_mod && !keyboard(held_keys_.snap)) turn_mod = false;
    // A microphone must never go on sending once its key is up. These releases came while
    // another screen had the keys: what they held ends without the cue, sound or spoken turn
    // that goes with a release heard in the world.
    VoiceChatRecord* record = recorder();
    if (record && record->recording && !keyboard(held_keys_.talk)) record->drop_capture();
    if (running && !keyboard(held_keys_.run)) {
        running = false;
        player->movetime = player->walktime;
    }
    if (!can_run && !any_down(held_keys_.side_steps)) can_run = true;
    if (turning && !any_down(held_keys_.turns)) turning = false;
    static const std::pair<const char*, int> buttons[] = {{"left", 1}, {"middle", 2}, {"right", 3}};
    for (const auto& [name, button] : buttons) {
        auto flag = game.mouse_buttons.find(name);
        if (flag != game.mouse_buttons.end() && flag->second && !input->mouse_button_down(button))
            flag->second = false;
    }
}

// Input is marked held back, so the next frame this screen handles in full clears stuck keys.
// Talking stops at once.
void Gameplay::cover() {
    input_held_back_ = true;
    VoiceChatRecord* record = recorder();
    if (record && record->recording) record->drop_capture();
}

// The clock is restarted every call, so an elapsed time above one frame's delta means frames
// passed without this update. Example: at 60 frames a second the delta is about 16.7 ms, and 50 ms
// elapsed means about two frames were missed.
ScreenResult Gameplay::update(const Events& events) {
    // Frames in which another screen stood above this one still advanced the clock.
    if (frame_clock_->elapsed() > game.delta) input_held_back_ = true;
    frame_clock_->restart();

    // The world goes on while a menu or prompt is open over it.
    world_step();
    // A true result means a sub-state used the events; the world then acts on none of them, and
    // the next full frame clears stuck keys.
    ScreenResult result = State::update(events);
    if (result_is_true(result)) {
        input_held_back_ = true;
        return true;
    }
    // A sub-state that hands back key releases still has the keys: the world acts on none of its
    // own (no presses, held keys or mouse, which would walk, run or fire on keys meant for the
    // sub-state); the releases only end what keys held down before it opened hold in the world.
    if (const Events* handed_back = result_events(result)) {
        input_held_back_ = true;
        for (const InputEvent& event : *handed_back) {
            if (!event.is_key_up()) continue;
            if (const KeyAction* action = keys_released.find(event.key())) (*action)(event.mod());
        }
        return false;
    }

    // A single keyboard snapshot serves the whole frame. Stuck flags are cleared before the held
    // actions run, so none of them acts on a key that is already up.
    const InputState::KeyboardState keyboard = input->keyboard();
    if (input_held_back_) {
        release_stuck_input(keyboard);
        input_held_back_ = false;
    }

    // Held actions run in the table's row order, the order of their first `add`.
    for (const auto& [key, action] : keys_held.rows())
        if (keyboard(key)) action(input->modifiers());

    // A press is looked up first, and the release table only for an event that found no press
    // action. Every event, keys included, also goes to `mouse_event`.
    for (const InputEvent& event : events) {
        const KeyAction* action = nullptr;
        if (event.is_key_down()) action = keys_pressed.find(event.key());
        if (!action && event.is_key_up()) action = keys_released.find(event.key());
        if (action) (*action)(event.mod());
        mouse_event(event);
    }
    held_mouse_buttons();
    return false;
}

// ---- the mouse -------------------------------------------------------------------------------------------

void Gameplay::mouse_event(const InputEvent& event) {
    // The mouse is grabbed again on any event if it was let go. Buttons outside 1 to 3 are
    // ignored.
    if (!input->mouse_grabbed()) input->grab_mouse();
    static const char* const names[] = {"left", "middle", "right"};
    switch (event.type()) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (event.sdl.button.button >= 1 && event.sdl.button.button <= 3)
            game.mouse_buttons[names[event.sdl.button.button - 1]] = event.type() == SDL_MOUSEBUTTONDOWN;
        break;
    case SDL_MOUSEWHEEL:
        mouse_wheel(event.sdl.wheel.y);
        break;
    case SDL_MOUSEMOTION:
        mouse_look(event.sdl.motion.xrel);
        break;
    default:
        break;
    }
}

// When no weapon is in hand, slot 0 is chosen first.
void Gameplay::mouse_wheel(Sint32 y) {
    if (!wmanager->activeWeapon) wmanager->switchWeapon(0);
    // Still nothing in hand (no weapons, the player locked, a weapon busy), or a weapon in hand
    // that has no slot: there is no place to step from.
    if (!wmanager->activeWeapon) return;
    // Slots 0 to 2 form a line; wheeling toward the user (y below 0) moves up a slot and away
    // moves down, stopping at the ends. Example: slot 1 with y = -1 goes to 2, and slot 2 stays at
    // 2. A weapon in slot 3 or later is not moved.
    const auto& weapons = wmanager->weapons;
    const auto found = std::find(weapons.begin(), weapons.end(), wmanager->activeWeapon);
    if (found == weapons.end()) return;
    const auto slot = found - weapons.begin();
    const bool toward_user = y < 0;
    if (slot == 0) wmanager->switchWeapon(toward_user ? 1 : 0);
    else if (slot == 1) wmanager->switchWeapon(toward_user ? 2 : 0);
    else if (slot == 2) wmanager->switchWeapon(toward_user ? 2 : 1);
}

// A motion of zero ends turning, and one unit either way changes nothing. Larger motions turn by
// half: dx = 10 adds 5 to the horizontal facing.
void Gameplay::mouse_look(Sint32 dx) {
    if (dx == 0) turn_stop(SDLK_a);
    if (dx < -1 || dx > 1) {
        player->face(player->hfacing + dx / 2.0, player->vfacing);
        player->hfacing_real = true;
    }
}

// This runs every frame after the events, so a held button repeats its action each frame until its
// flag is cleared.
void Gameplay::held_mouse_buttons() {
    if (game.mouse_buttons["left"]) wmanager->reload();
    if (game.mouse_buttons["middle"]) interact(SDLK_f);
    if (game.mouse_buttons["right"] && wmanager->activeWeapon) {
        if (wmanager->activeWeapon->automatic) {
            fire_weapon_automatic(SDLK_SPACE);
        } else {
            fire_weapon_non_automatic(SDLK_SPACE);
            // One shot per press, whether or not the shot went off.
            game.mouse_buttons["right"] = false;
        }
    }
}

// ---- leaving, screens over the world, sonar, music -------------------------------------------------------

void Gameplay::quit(Uint16 /*mods*/) {
    // The connection is not closed here: the logout is queued, buffers are exported and the
    // recorder's threads end.
    if (game.audio_mngr) game.audio_mngr->apply_filter(nullptr);
    if (auto client = own_client()) client->send(consts::CHANNEL_MISC, "logout", Json{{"message", true}});
    buffer::export_buffers();
    // The threads end; the device stays open, so the keys still give their cues.
    if (VoiceChatRecord* record = recorder()) record->close();
}

// `mod` is copied into the Yes action, and No only takes the menu off again.
void Gameplay::ask_to_exit(Uint16 mod) {
    auto question = std::make_shared<Menu>(game, "Are you sure you want to exit?", false, true, false, false, this);
    question->add_items({{std::string("Yes"), [this, mod] { quit(mod); }},
                         {std::string("No"), [this] { pop_last_substate(); }}});
    menus::set_default_sounds(*question);
    add_substate(question);
}

void Gameplay::open_options(Uint16 mod) {
    if (!(mod & KMOD_ALT)) return;
    menus::options_menu(
        game, [this] { pop_last_substate(); }, [this](StackEntry screen) { add_substate(std::move(screen)); }, this,
        true);
}

void Gameplay::open_volume_mixer() { add_substate(std::make_shared<volume_mixer>(game, this)); }

// Alt+F4 logs out and empties the stack; F4 alone toggles sonar and stores the new state on the
// camera.
void Gameplay::toggle_sonar_and_force_quit(Uint16 mod) {
    if (mod & KMOD_ALT) {
        // The frame that finds the stack empty stops the client, which writes the queued
        // logout before the connection goes.
        quit(mod);
        game.exit();
        return;
    }
    camera->sonar = game.toggle("sonar", "sonar enabled", "sonar disabled");
}

// The volume moves only while it is inside the bounds, and each change is applied, remembered and
// saved. Example: 97 with +5 becomes 100, and 100 with +5 stays. The level is spoken either way.
void Gameplay::step_music_volume(int step) {
    if ((step > 0 && music_volume < 100) || (step < 0 && music_volume > 0)) {
        // A volume set elsewhere need not be a multiple of the step: it stops at the bound.
        const int next = std::clamp(music_volume + step, 0, 100);
        if (game.audio_mngr) game.audio_mngr->set_volume("music", next);
        music_volume = next;
        options::set("volume_music", music_volume);
    }
    speech::speak("music volume: " + std::to_string(music_volume) + " percent. ", true);
}

void Gameplay::music_down(Uint16) { step_music_volume(-5); }
void Gameplay::music_up(Uint16) { step_music_volume(5); }

// A recorder with audio input is needed, plus both the microphone and voice chat settings, each
// true when unset.
bool Gameplay::voice_gate() const {
    VoiceChatRecord* record = recorder();
    return record && record->has_audio_input() && values::truthy(options::get("microphone", true)) &&
           values::truthy(options::get("voice_chat", true));
}

// The cue plays only when the direct sound group exists.
void Gameplay::voice_chat_start(Uint16) {
    if (!voice_gate()) return;
    recorder()->start_capture();
    if (game.direct_soundgroup)
        game.direct_soundgroup->play("ui/voxon.ogg", false, "", false, "miscelaneous", 0, 0, 0, 20);
}

// When the gate no longer holds, capture is dropped with no cue or finishing call. Otherwise
// capture stops, and `voice_chat_finish` is called 40 later through a weak reference, so a
// recorder freed in between is skipped.
void Gameplay::voice_chat_stop(Uint16) {
    VoiceChatRecord* record = recorder();
    if (!record) return;
    // A release always ends the talking that a press began, whatever the settings say now.
    if (!voice_gate()) {
        if (record->recording) record->drop_capture();
        return;
    }
    record->stop_capture();
    std::weak_ptr<VoiceInput> held = voice_chat;
    game.call_after(40, [held] {
        if (auto input = held.lock())
            if (auto* later = dynamic_cast<VoiceChatRecord*>(input.get())) later->voice_chat_finish();
    });
    if (game.direct_soundgroup) game.direct_soundgroup->play("ui/voxoff.ogg");
}
