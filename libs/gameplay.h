#pragma once
// The in-game screen of one connection. The connection's EventHandeler builds it; the
// server's "connected" event puts it on the stack, and entering it hands the transport to the
// network thread. The server's menus and prompts run as its sub-states, so they take the keys
// while the game itself goes on.
#include "state.h"

#include <SDL.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

class Automation_Task;
class Camera;
class Client;
class Entity;
class Map;
class Map_parser;
class Player;
class VoiceInput;
class weaponManager;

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
    // Voice channel to the entity whose voice arrives on it. Held weakly: a removed or replaced
    // entity is never reached through a binding it left behind. Emptied on entering.
    std::map<std::int64_t, std::weak_ptr<Entity>> voice_channels;
    // The muffling ramp of the current death, stopped by the revival.
    std::shared_ptr<Automation_Task> death_ramp;
    // Wall-clock seconds of the last ping request, and whether one is outstanding.
    double last_ping_time = 0;
    bool pingging = false;
    // The voice recorder of the connection, or null while the screen has none: the capture
    // device menu then only stores its choice.
    std::shared_ptr<VoiceInput> voice_chat;

    // The game's network client when it is this screen's own, else null: a screen left on the
    // stack after its connection ended must never reach, or stop, the client of a later one.
    std::shared_ptr<Client> own_client() const;

    // The live entity bound to a voice channel, or null: voice for a destroyed one is dropped.
    std::shared_ptr<Entity> voice_entity(std::int64_t channel) const;

    // Forgets the voice bindings and asks the network thread to service the transport from now on.
    void enter() override;
    // Revives the user's character while a death still locks the controls; then cancels the
    // sonar probes and water fades the camera left pending, empties the map, and stops and
    // forgets the game's network client when it is this screen's own.
    void exit() override;
    // Runs the last sub-state; true when it took this frame's keys.
    ScreenResult update(const Events& events) override;

    // Leaving the game: announces the logout (the server then closes the connection) and
    // exports the message buffers. `mods` are the key modifiers of the key that asked.
    void quit(Uint16 mods = KMOD_NONE);
};

// Wall-clock time in seconds, as the ping measures it.
double wall_clock_seconds();
