#pragma once
// The in-game screen of one connection. The connection's EventHandeler builds it; the
// server's "connected" event puts it on the stack, and entering it hands the transport to the
// network thread. The server's menus and prompts run as its sub-states, so they take the keys
// while the game itself goes on.
#include "voice_bindings.h"
#include "voice_chat.h"
#include "platform/input_state.h"
#include "state.h"

#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class Automation_Task;
class Camera;
class Clock;
class Client;
class Entity;
class Map;
class Map_parser;
class Player;
class VoiceInput;
class CaptureInput;
class VoiceChatRecord;
class weaponManager;

// A key action, called with the modifier mask of the key (or the mask read at that moment for
// a held key).
using KeyAction = std::function<void(Uint16 mod)>;

// One of the screen's key tables: key code to action, keeping the order in which keys were
// first entered; a later row on a key replaces the action but keeps the key's place.
class KeyTable {
public:
    void add(SDL_Keycode key, KeyAction action);
    const KeyAction* find(SDL_Keycode key) const;
    const std::vector<std::pair<SDL_Keycode, KeyAction>>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }

private:
    std::vector<std::pair<SDL_Keycode, KeyAction>> rows_;
    std::unordered_map<SDL_Keycode, std::size_t> index_;
};

class Gameplay : public State {
public:
    // `connection` is the serial of the client whose connection this screen shows; a screen
    // made without one belongs to no connection. Builds the connection's map, the user's
    // character on it, the camera that follows the character and the map loader.
    explicit Gameplay(Game& game, std::optional<std::uint64_t> connection = std::nullopt);
    ~Gameplay() override;

    const std::optional<std::uint64_t> connection;

    std::shared_ptr<Map> map;
    std::shared_ptr<Player> player;
    std::shared_ptr<Camera> camera;
    std::unique_ptr<Map_parser> parser;
    std::shared_ptr<weaponManager> wmanager;
    // The user's name on the server, as the "connected" event gives it (the player bears it too).
    std::string player_name;
    // Voice channel to the entity whose voice arrives on it, with the routes the decoders read.
    // Held weakly: a removed or replaced entity is never reached through a binding it left
    // behind. Emptied on entering.
    VoiceBindings voice_channels;
    // The muffling ramp of the current death, stopped by the revival.
    std::shared_ptr<Automation_Task> death_ramp;
    // Wall-clock seconds of the last ping request, and whether one is outstanding.
    double last_ping_time = 0;
    bool pingging = false;
    // The voice recorder of the connection, or null while the screen has none: the capture
    // device menu then only stores its choice.
    std::shared_ptr<VoiceInput> voice_chat;
    // The recorder behind `voice_chat`, or null.
    VoiceChatRecord* recorder() const;
    // Ends the recorder's threads and lets its device go.
    void close_recorder();

    // Music volume in percent; run mode; a turn or pitch change since the last stop; whether
    // running may start; the snap modifier is down.
    int music_volume = 25;
    bool running = false;
    bool turning = false;
    bool can_run = true;
    bool turn_mod = false;
    KeyTable keys_held;
    KeyTable keys_pressed;
    KeyTable keys_released;

    // The game's network client when it is this screen's own, else null: a screen left on the
    // stack after its connection ended must never reach, or stop, the client of a later one.
    std::shared_ptr<Client> own_client() const;

    // The live entity bound to a voice channel, or null: voice for a destroyed one is dropped.
    std::shared_ptr<Entity> voice_entity(std::int64_t channel) const;
    // Hands the voice decoders the user's radio flag and whether the user is dead; called (under
    // the game lock) whenever one of them changes. The bindings publish their own routes.
    void publish_user_voice();

    // Asks the network thread to service the transport from now on and forgets the voice bindings.
    void enter() override;
    // Revives the user's character while a death still locks the controls; stops and forgets
    // the game's network client when it is this screen's own; then cancels the sonar probes and
    // water fades the camera left pending and empties the map.
    void exit() override;
    // Another screen goes above this one: the microphone stops at once, without its cue, since
    // the talk key's release can no longer be seen; the other held keys are set again from the
    // keyboard when this screen has the keys back.
    void cover();
    // The in-world frame: the world steps (the character, drowning, the map and its sound
    // sources), then the last sub-state sees the input first. When it took the whole frame
    // (exactly true) nothing follows; when it handed back key releases, only the release table
    // sees them; with no sub-state holding the keys, the held keys, the key events through the
    // press and release tables and the mouse follow. True when the sub-state took the frame.
    ScreenResult update(const Events& events) override;

    // Leaving the game: announces the logout (the server then closes the connection) and
    // exports the message buffers. `mods` are the key modifiers of the key that asked.
    void quit(Uint16 mods = KMOD_NONE);

    // ---- key actions ------------------------------------------------------------------------------------
    // Message buffers and chat.
    void buffer_move_l(Uint16 mod);
    void buffer_move_r(Uint16 mod);
    void buffer_cycle_l(Uint16 mod);
    void buffer_cycle_r(Uint16 mod);
    void chat(Uint16 mod);
    void chat2(const std::string& message);
    void map_chat(Uint16 mod);
    void map_chat2(const std::string& message);
    void buffer_options(Uint16 mod);
    void buffer_find(const std::string& message);
    // Status reports and server requests.
    void ping(Uint16 mod);
    void who_online(Uint16 mod);
    void speak_location(Uint16 mod);
    void speak_zone(Uint16 mod);
    void speak_fps(Uint16 mod);
    void server_message(Uint16 mod);
    void online_server_list(Uint16 mod);
    void open_inventory(Uint16 mod);
    void get_hp(Uint16 mod);
    void player_radar(Uint16 mod);
    void interact(Uint16 mod);
    // Walking, strafing, climbing and running.
    void strafe_left(Uint16 mod);
    void strafe_right(Uint16 mod);
    void move_forward(Uint16 mod, bool turn = false);
    void move_back(Uint16 mod, bool turn = false);
    void move_up(Uint16 mod);
    void move_down(Uint16 mod);
    void run_start(Uint16 mod);
    void run_stop(Uint16 mod);
    void run_check(Uint16 mod);
    // Turning, pitch and lean.
    void move_left(Uint16 mod, bool turn = false);
    void move_right(Uint16 mod, bool turn = false);
    void pitch_down(Uint16 mod, bool turn = false);
    void pitch_up(Uint16 mod, bool turn = false);
    void turn_start(Uint16 mod);
    void turn_stop(Uint16 mod);
    void pitch_stop(Uint16 mod);
    void reset_pitch(Uint16 mod);
    void reset_bank(Uint16 mod);
    // Weapons.
    void ammo_check(Uint16 mod);
    void reserved_check(Uint16 mod);
    void fire_weapon_automatic(Uint16 mod);
    void fire_weapon_non_automatic(Uint16 mod);
    void number_row(Uint16 mod, int pos);
    // Beacons of the other players.
    void toggle_beacons(Uint16 mod);

private:
    // Movement pacing: true, with the movement clock restarted, when a step is due on the tile
    // under the character (three times the interval in deep water and under water).
    bool step_due();
    void step(bool back, bool left, bool right, bool down, bool up, const std::string& mode);
    std::string step_mode() const;
    // Turn and pitch pacing of a held key: true, with the turning clock restarted, when due.
    bool turn_due();
    // `degrees` is the sign of the change: a press (`turn`) starts a turn or snaps by 45.
    void turn_by(double degrees, bool turn);
    void pitch_by(double degrees, bool turn);
    // Fires the weapon in hand when its kind of firing is `automatic`.
    void fire_if(bool automatic);

public:
    // Screens over the world, the sonar and the music volume.
    void ask_to_exit(Uint16 mod);
    void open_options(Uint16 mod);
    void toggle_sonar_and_force_quit(Uint16 mod);
    void music_down(Uint16 mod);
    void music_up(Uint16 mod);
    // Push-to-talk.
    // Push-to-talk needs a capture device and both "microphone" and "voice_chat" on.
    bool voice_gate() const;
    void voice_chat_start(Uint16 mod);
    void voice_chat_stop(Uint16 mod);

    // Where the frame reads the keyboard, the modifier mask and the mouse between events;
    // SDL's unless a test put its own in place.
    std::shared_ptr<InputState> input;

private:
    // The key of a binding name: the user's binding, else `fallback`.
    SDL_Keycode bound_key(const std::string& name, SDL_Keycode fallback) const;
    void build_key_tables();
    void world_step();
    void drown_step();
    // After the in-world input was held back, a release it never saw must not leave a flag set:
    // what held keys hold (the snap modifier, push-to-talk, running, the side-step lock of
    // running, turning) and the mouse buttons are set again from their real state.
    void release_stuck_input(const InputState::KeyboardState& keyboard);
    void mouse_event(const InputEvent& event);
    void mouse_wheel(Sint32 y);
    void mouse_look(Sint32 dx);
    void held_mouse_buttons();
    void open_volume_mixer();
    void step_music_volume(int step);

    // Advanced by every frame; more than one frame's time on it at an update means frames went
    // by in which another screen stood above this one.
    std::shared_ptr<Clock> frame_clock_;
    // The in-world input did not see the whole of a frame's input since it last did.
    bool input_held_back_ = false;
    // The bound keys whose state the world holds while they are down, for telling whether they
    // still are when it gets the keys back.
    struct HeldKeys {
        SDL_Keycode snap = SDLK_LCTRL;
        SDL_Keycode talk = SDLK_g;
        SDL_Keycode run = SDLK_LSHIFT;
        std::array<SDL_Keycode, 2> side_steps{SDLK_q, SDLK_e};
        std::array<SDL_Keycode, 4> turns{SDLK_a, SDLK_d, SDLK_k, SDLK_j};
    };
    HeldKeys held_keys_;
};

// Wall-clock time in seconds, as the ping measures it.
double wall_clock_seconds();
