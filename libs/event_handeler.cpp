#include "event_handeler.h"

#include "event_data.h"

#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "buffer.h"
#include "consts.h"
#include "game.h"
#include "gameplay.h"
#include "log.h"
#include "menu.h"
#include "map.h"
#include "menus.h"
#include "networking.h"
#include "objects/player.h"
#include "options.h"
#include "platform/clipboard.h"
#include "platform/web_browser.h"
#include "speech.h"
#include "tickets.h"
#include "values.h"
#include "virtual_input.h"
#include "world_map.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace event_data;

namespace {

// ---- answers to the server's menus and prompts --------------------------------------------------

// The answer goes to the connection that asked; once that has ended it has nowhere to go (a
// later connection's server never asked).
void answer(const Gameplay& screen, const std::string& event, Json data) {
    auto client = screen.own_client();
    if (!client) {
        logging::line("network: the connection that asked has ended; the answer " + json_text::dump(Json(event)) +
                      " was not sent");
        return;
    }
    client->send(consts::CHANNEL_MENUS, event, std::move(data));
}

// The event name of an answer, read from the server's data when the answer is made. A menu or
// prompt that came without one cannot be answered.
std::optional<std::string> answer_event(const Json& data) {
    auto event = values::get_string(data, "event");
    if (!event) logging::line("network: a server menu or prompt without a text \"event\" was not answered");
    return event;
}

}  // namespace

// ---- the table ------------------------------------------------------------------------------------

std::optional<EventHandeler::Handler> EventHandeler::find(std::string_view event) {
    static const std::unordered_map<std::string_view, Handler> table = {
        {"create_fail", &EventHandeler::create_fail},
        {"create_done", &EventHandeler::create_done},
        {"connected", &EventHandeler::connected},
        {"speak", &EventHandeler::speak},
        {"online", &EventHandeler::online},
        {"offline", &EventHandeler::offline},
        {"kick", &EventHandeler::kick},
        {"ping", &EventHandeler::ping},
        {"has_radio", &EventHandeler::has_radio},
        {"has_radio_self", &EventHandeler::has_radio_self},
        {"quit", &EventHandeler::quit},
        {"typing", &EventHandeler::typing},
        {"copy", &EventHandeler::copy},
        {"make_menu", &EventHandeler::make_menu},
        {"open_rules", &EventHandeler::open_rules},
        {"make_input", &EventHandeler::make_input},
        {"tickets_menu", &EventHandeler::tickets_menu},
        {"view_closed_tickets", &EventHandeler::view_closed_tickets},
        {"login_failed", &EventHandeler::login_failed},
        {"parse_map", &EventHandeler::parse_map},
        {"update_map", &EventHandeler::update_map},
        {"rebuild_elements", &EventHandeler::rebuild_elements},
        {"open_door", &EventHandeler::open_door},
        {"close_door", &EventHandeler::close_door},
        // weapons, health, perks, matches
        {"add_weapon", &EventHandeler::add_weapon},
        {"modify_weapon", &EventHandeler::modify_weapon},
        {"clear_weapons", &EventHandeler::clear_weapons},
        {"replace_weapon", &EventHandeler::replace_weapon},
        {"switch_weapon", &EventHandeler::switch_weapon},
        {"set_hp", &EventHandeler::set_hp},
        {"enter_match", &EventHandeler::enter_match},
        {"exit_match", &EventHandeler::exit_match},
        {"double_tap_root_beer", &EventHandeler::double_tap_root_beer},
        {"speed_cola", &EventHandeler::speed_cola},
        {"spawn_entity", &EventHandeler::spawn_entity},
        {"remove_entity", &EventHandeler::remove_entity},
        {"move", &EventHandeler::move},
        {"play_sound", &EventHandeler::play_sound},
        {"play_direct", &EventHandeler::play_direct},
        {"play_unbound", &EventHandeler::play_unbound},
        {"death", &EventHandeler::death},
    };
    auto found = table.find(event);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

EventHandeler::EventHandeler(Client& client_, Game& game_)
    : client(client_), game(game_), gameplay(std::make_shared<Gameplay>(game_, client_.serial)), tickets(std::make_unique<Tickets>(game_)) {}

EventHandeler::~EventHandeler() = default;

// ---- account creation and login -------------------------------------------------------------------

void EventHandeler::create_fail(const Json&) {
    menus::main_menu(game);
    speech::speak("Account creation failed.", false);
}

void EventHandeler::create_done(const Json&) {
    menus::main_menu(game);
    speech::speak("Account creation finished. You can now login using the given information", false);
}

void EventHandeler::connected(const Json& data) {
    client.put(ClientField{"connected", true});
    game.replace(gameplay);
    gameplay->player_name = required_text(data, "username");
    gameplay->player->name = gameplay->player_name;
    speech::speak("Welcome. You are now online");
}

void EventHandeler::login_failed(const Json& data) {
    // An empty answer is no answer: the login goes on waiting.
    if (!values::truthy(data)) return;
    as_object(data);
    game.pop();
    menus::main_menu(game);
    speech::speak(required_text(data, "message"));
}

// ---- presence, ping, quit -------------------------------------------------------------------------

void EventHandeler::online(const Json& data) {
    buffer::add_item(game, "players", required_text(data, "username") + " came online.", true, "ui/online.ogg");
}

void EventHandeler::offline(const Json& data) {
    buffer::add_item(game, "players", required_text(data, "username") + " went offline.", true, "ui/offline.ogg");
}

void EventHandeler::kick(const Json& data) {
    buffer::add_item(game, "players", required_text(data, "username") + " was kicked by a moderator. ", true);
}

void EventHandeler::ping(const Json&) {
    const double taken_ms = (wall_clock_seconds() - gameplay->last_ping_time) * 1000;
    const auto whole = static_cast<std::int64_t>(std::trunc(taken_ms));
    speech::speak("The ping took " + std::to_string(whole) + "ms");
    gameplay->pingging = false;
}

void EventHandeler::quit(const Json& data) {
    const std::string message = text_or(data, "message", "your connection was closed.");
    // The leaving itself runs on the main thread, in a later frame, before that frame takes the
    // game lock: it takes the lock itself, so the export and the filter change never meet a
    // server event half done.
    game.put(std::function<void()>([screen = gameplay, &game = game] {
        std::lock_guard lock(game.lock);
        screen->quit();
    }));
    speech::speak(message);
}

// ---- speech, typing, clipboard, rules --------------------------------------------------------------

void EventHandeler::speak(const Json& data) {
    const Json& buffer_name = required(data, "buffer");
    const std::string text = required_text(data, "text");
    if (values::truthy(buffer_name)) {
        const std::string name = text_of(buffer_name, "buffer");
        buffer::add_item(game, name, text, true, text_or(data, "sound", ""));
        // The history keeps the server's plain text for this buffer, also when it is muted.
        speech::speak(text, true, true, "buffer_" + name, true);
        return;
    }
    speech::speak(text, values::truthy(required(data, "interupt")));
    const std::string sound = required_text(data, "sound");
    if (!sound.empty() && game.direct_soundgroup) game.direct_soundgroup->play(sound);
}

void EventHandeler::typing(const Json& data) {
    if (!values::truthy(options::get("typing"))) return;
    speech::speak(required_text(data, "message"), false);
}

void EventHandeler::copy(const Json& data) {
    clipboard::put(required_text(data, "data"));
    speech::speak(text_or(data, "message", "Coppied"));
}

void EventHandeler::open_rules(const Json&) { web_browser::open(consts::web_base_url() + "/agreement"); }

// ---- server menus, prompts, tickets ------------------------------------------------------------------

void EventHandeler::make_menu(const Json& data) {
    const std::string title = shown_text(required(data, "title"), "title");
    if (!required(data, "options").is_array()) throw BadEventData("its \"options\" is not a list");
    if (const std::size_t count = required(data, "options").size(); count > consts::MAX_SERVER_MENU_ITEMS)
        throw BadEventData("its \"options\" hold " + std::to_string(count) + " items, more than the " +
                           std::to_string(consts::MAX_SERVER_MENU_ITEMS) + " a menu may have");
    // One copy of the menu's data for the whole menu: every item refers to its option inside
    // it, so the menu costs what its message does, whatever the number of options.
    auto shared_data = std::make_shared<const Json>(data);
    // Every item is built before anything is shown: a faulty option shows no menu at all.
    std::vector<MenuItem> items;
    items.reserve(shared_data->at("options").size() + 1);
    for (const Json& option : shared_data->at("options")) {
        std::string label = shown_text(required(option, "title"), "title");
        const Json* value = &required(option, "value");
        const bool close = values::truthy(required(option, "close"));
        items.push_back({std::move(label), [screen = gameplay.get(), shared_data, value, close] {
            on_select(*screen, shared_data, *value, close);
        }});
    }
    items.push_back({"Close", [screen = gameplay.get()] { screen->pop_last_substate(); }});
    auto menu = std::make_shared<Menu>(game, title);
    menu->add_items(std::move(items));
    menus::set_default_sounds(*menu);
    gameplay->add_substate(menu);
}

void EventHandeler::on_select(Gameplay& screen, std::shared_ptr<const Json> menu_data, const Json& value, bool close) {
    // `menu_data` is held here: closing the menu frees the item that held it, and `value`
    // lies inside it.
    if (close) screen.pop_last_substate();
    auto event = answer_event(*menu_data);
    if (!event) return;
    answer(screen, *event, Json{{"value", value}});
}

void EventHandeler::make_input(const Json& data) {
    const std::string prompt = shown_text(required(data, "prompt"), "prompt");
    const Json* preset = values::get_member(data, "default");
    const std::string default_text = preset && !preset->is_null() ? shown_text(*preset, "default") : "";
    auto entry = game.input->run(prompt, false, default_text,
                                 [screen = gameplay.get(), shared_data = std::make_shared<const Json>(data)](
                                     const std::string& value) { online_submit(*screen, shared_data, value); });
    gameplay->add_substate(entry);
}

void EventHandeler::online_submit(Gameplay& screen, std::shared_ptr<const Json> prompt_data, const std::string& value) {
    // `prompt_data` is held here: closing the prompt frees the handler that held it.
    screen.pop_last_substate();
    auto event = answer_event(*prompt_data);
    if (!event) return;
    const Json* echoed = values::get_member(*prompt_data, "data");
    if (!echoed) {
        logging::line("network: a server prompt without \"data\" was not answered");
        return;
    }
    answer(screen, *event, Json{{"value", value}, {"data", *echoed}});
}

void EventHandeler::tickets_menu(const Json& data) {
    if (!values::truthy(data)) return;
    tickets->view_tickets(required(data, "tickets"));
}

void EventHandeler::view_closed_tickets(const Json& data) { tickets_menu(data); }

// ---- the map and its doors ----------------------------------------------------------------------

void EventHandeler::parse_map(const Json& data) {
    // Every running animation stops where it stands, none of them finishing.
    game.automations.clear();
    clear_global_filter(game);
    gameplay->parser->load(required(data, "data"));
    const double x = required_number(data, "x");
    const double y = required_number(data, "y");
    const double z = required_number(data, "z");
    gameplay->player->move(x, y, z, false);
}

void EventHandeler::update_map(const Json& data) {
    for (const auto& task : std::vector(game.automations))
        if (task && task->cancelable) game.stop_automation(task);
    clear_global_filter(game);
    Player& player = *gameplay->player;
    player.in_water = false;
    game.ignore_others_water = false;
    game.exclude_water.clear();
    // Against the map as it still is, before the reload.
    for (const auto& [name, entity] : gameplay->map->entities) {
        entity->in_water = false;
        entity->water_check();
    }
    gameplay->parser->load(required(data, "data"), false);
    player.move(player.x, player.y, player.z);
}

void EventHandeler::rebuild_elements(const Json& data) {
    const Json& elements = required(data, "elements");
    if (!elements.is_array()) throw BadEventData("its \"elements\" is not a list");
    Map& map = *gameplay->map;
    for (const Json& element : elements) {
        const Json& type = required(element, "type");
        const Json& element_data = required(element, "data");
        // Only a text can name a spawn operation; anything else names none and is skipped.
        if (!type.is_string()) continue;
        const auto spawn = Map::find_spawn(type.get_ref<const std::string&>());
        if (!spawn) continue;
        try {
            (*spawn)(map, element_data);
        } catch (const std::exception& error) {
            world_map::report_element(error.what());
        }
    }
}

namespace {

// The door covering the point the event names, or none after `not_found` was spoken.
std::shared_ptr<Door> door_at(Map& map, const Json& data, const char* not_found) {
    const double x = required_number(data, "x");
    const double y = required_number(data, "y");
    const double z = required_number(data, "z");
    auto door = map.get_door_at(x, y, z);
    if (!door) speech::speak(not_found);
    return door;
}

}  // namespace

void EventHandeler::open_door(const Json& data) {
    if (const auto door = door_at(*gameplay->map, data, "error opening door"))
        door->switch_state(required(data, "locked"), true, required(data, "silent"));
}

void EventHandeler::close_door(const Json& data) {
    if (const auto door = door_at(*gameplay->map, data, "error closing door"))
        door->switch_state(required(data, "locked"), false);
}

// ---- voice ---------------------------------------------------------------------------------------

void EventHandeler::process_voice_data(std::string_view packet, int channel) {
    if (!values::truthy(options::get("voice_chat", true))) return;
    const auto entity = gameplay->voice_entity(channel);
    if (!entity) return;
    // A player refused its voice while voices had no room gets it at a packet once they have;
    // its channel then reaches the new decoder. An atomic read while there is still no room.
    if (entity->player() && !entity->has_voice()) {
        if (!entity->try_voice_again()) return;
        gameplay->voice_channels.refresh(*entity);
    }
    // An entity without voice parts, or whose decoder has ended, cannot play it.
    if (!entity->vc_compression || !entity->vc_compression->running()) return;
    entity->vc_compression->recieve(packet, channel, gameplay->voice_channels.routes());
}

void EventHandeler::has_radio(const Json& data) {
    const auto channel = values::as_int(required(data, "channel"));
    const Json& enable = required(data, "enable");
    if (!channel) {
        logging::line("network: has_radio names no whole channel; ignored");
        return;
    }
    // A channel bound to an entity that is gone reaches nothing, as an unbound one does.
    const auto entity = gameplay->voice_channels.live(*channel);
    if (!entity) return;
    entity->has_radio = values::truthy(enable);
    gameplay->voice_channels.refresh(*entity);
}

void EventHandeler::has_radio_self(const Json& data) {
    const Json& enable = required(data, "enable");
    gameplay->player->has_radio = values::truthy(enable);
    gameplay->publish_user_voice();
}
