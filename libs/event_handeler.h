#pragma once
// The server's events of one connection: a table from event name to the method that handles
// it. The network client looks a received event up here before it takes the game lock and
// calls the method with the message's `data` while it holds the lock, so a handler may change
// the screens directly. The object also owns the connection's game screen and ticket screens.
#include "platform/json.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class Client;
class Entity;
class Game;
class Gameplay;
class Tickets;

// Data of a server event that a handler cannot use: a key it needs is missing, or a value has
// the wrong kind. The dispatch logs it and goes on with the next packet; whatever the handler
// did before it met the fault stays done.
class BadEventData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EventHandeler {
public:
    using Handler = void (EventHandeler::*)(const Json& data);

    EventHandeler(Client& client, Game& game);
    ~EventHandeler();
    EventHandeler(const EventHandeler&) = delete;
    EventHandeler& operator=(const EventHandeler&) = delete;

    Client& client;
    Game& game;
    std::shared_ptr<Gameplay> gameplay;
    std::unique_ptr<Tickets> tickets;

    // The handler of a server event, or nullopt for a name the client does not handle.
    static std::optional<Handler> find(std::string_view event);

    // Account creation and login.
    void create_fail(const Json& data);
    void create_done(const Json& data);
    void connected(const Json& data);
    void login_failed(const Json& data);
    // Presence, ping and the server closing the connection.
    void online(const Json& data);
    void offline(const Json& data);
    void kick(const Json& data);
    void ping(const Json& data);
    void quit(const Json& data);
    // Speech, typing, clipboard and rules.
    void speak(const Json& data);
    void typing(const Json& data);
    void copy(const Json& data);
    void open_rules(const Json& data);
    // Server menus, prompts and tickets.
    void make_menu(const Json& data);
    void make_input(const Json& data);
    void tickets_menu(const Json& data);
    void view_closed_tickets(const Json& data);
    // The map: a full load, a reload that keeps the entities, single elements, and doors.
    void parse_map(const Json& data);
    void update_map(const Json& data);
    void rebuild_elements(const Json& data);
    void open_door(const Json& data);
    void close_door(const Json& data);
    // Weapons, health, perks and matches.
    void add_weapon(const Json& data);
    void modify_weapon(const Json& data);
    void clear_weapons(const Json& data);
    void replace_weapon(const Json& data);
    void switch_weapon(const Json& data);
    void set_hp(const Json& data);
    void enter_match(const Json& data);
    void exit_match(const Json& data);
    void double_tap_root_beer(const Json& data);
    void speed_cola(const Json& data);
    // Entities, the sounds the server places, and the user's death and revival.
    void spawn_entity(const Json& data);
    void remove_entity(const Json& data);
    void move(const Json& data);
    void play_sound(const Json& data);
    void play_direct(const Json& data);
    void play_unbound(const Json& data);
    void death(const Json& data);
    // The death or revival of `screen`'s player; also the revival of a screen being left.
    static void death_sequence(Gameplay& screen, const Json& data);

    // A voice packet of the speaker bound to `channel` (20 and up).
    void process_voice_data(std::string_view packet, int channel);
    void has_radio(const Json& data);
    void has_radio_self(const Json& data);

private:
    // The answers run later, on the main thread, from a menu or prompt that may outlive this
    // object (its screen stays on the stack when the connection ends): they reach the screen
    // holding them, and through it only its own connection, never this handler. A menu's
    // data is one shared copy for all its options.
    static void on_select(Gameplay& screen, std::shared_ptr<const Json> menu_data, const Json& value, bool close);
    static void online_submit(Gameplay& screen, std::shared_ptr<const Json> prompt_data, const std::string& value);
};

// A looping "ui/beacon.ogg" from the entity's place, kept through every destroy that is not
// forced, at a pitch of its own from 0.98 to 1.02. An entity whose sound cannot be played is
// left without one.
void give_beacon(Entity& entity);
