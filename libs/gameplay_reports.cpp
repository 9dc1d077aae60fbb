// The in-world keys that report, ask the server, chat and read the message buffers.
#include "gameplay.h"

#include "buffer.h"
#include "camera.h"
#include "consts.h"
#include "game.h"
#include "log.h"
#include "map.h"
#include "menu.h"
#include "menus.h"
#include "networking.h"
#include "objects/player.h"
#include "options.h"
#include "platform/web_browser.h"
#include "speech.h"
#include "string_utils.h"
#include "text_format.h"
#include "values.h"
#include "virtual_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Measured in code points by send_chat: a message of exactly 2000 characters still goes, 2001 is
// refused unless it begins with exempt_command_prefix.
constexpr std::size_t chat_length_limit = 2000;
constexpr std::string_view exempt_command_prefix = "/setmapdata";
// Sent in front of the typed text, so a map chat of "hi" goes out as "/mc hi".
constexpr std::string_view map_chat_prefix = "/mc ";
// A lean past this many degrees either way (bfacing below -30 or above 30) is reported as
// "unbalanced"; exactly 30 still counts as balanced.
constexpr double lean_limit = 30;
// Sent to the server as the radius of the player_radar request.
constexpr int radar_radius = 5;
const std::string location_error =
    "This location template causes an error. Check that brackets are valid and or variable names";

// One code point of UTF-8 text at `pos`, advancing `pos`; a stray byte stands for itself.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    // The lead byte gives the number of continuation bytes and how many of its own bits carry
    // payload; a byte below 0xC0 is returned whole.
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t point = extra == 3 ? lead & 0x07u : extra == 2 ? lead & 0x0Fu : extra == 1 ? lead & 0x1Fu : lead;
    // Stops at the end of the text or at a byte that is not a continuation byte, leaving that byte
    // for the next call, so a cut-off sequence never reads past the end. For example, 0xC3 0xA9
    // gives (0x03 << 6) | 0x29 = 0xE9.
    while (extra-- > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0u) == 0x80u)
        point = (point << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3Fu);
    return point;
}

// Characters, not bytes: the limits are the ones the player counts while typing.
std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    // Each pass consumes one whole code point, so the six bytes of "héllo" count as five.
    for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
    return count;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Empty text counts as blank, so send_chat cancels it instead of sending.
bool is_blank(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (!is_white_space(next_code_point(text, pos))) return false;
    return true;
}

// A facing as the player holds it: whole degrees from the keys, halves from mouse look.
text_format::Value facing_value(double degrees, bool real = false) {
    // Whole values small enough to be exact in a double are handed to the formatter as integers;
    // fractions, NaN, infinity and headings marked real stay doubles.
    if (!real && std::isfinite(degrees) && std::trunc(degrees) == degrees && std::fabs(degrees) < 9.0e15)
        return static_cast<std::int64_t>(degrees);
    return degrees;
}

text_format::Value rounded_value(double coordinate) {
    const double rounded = values::round_half_even(coordinate);
    // The bound keeps the cast to a 64-bit integer in range; the error for NaN, infinity or a huge
    // coordinate is caught in speak_location.
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18)
        throw text_format::Error("coordinate out of range");
    return static_cast<std::int64_t>(rounded);
}

std::string filled_location(const Entity& target, const std::string& tmpl, const std::string& balanced) {
    text_format::Values values;
    values.emplace("x", target.x);
    values.emplace("y", target.y);
    values.emplace("z", target.z);
    values.emplace("x_rounded", rounded_value(target.x));
    values.emplace("y_rounded", rounded_value(target.y));
    values.emplace("z_rounded", rounded_value(target.z));
    // An entity without a map gets an empty tile instead of a lookup.
    values.emplace("tile", target.map ? target.map->get_tile_at(target.x, target.y, target.z) : std::string());
    values.emplace("direction", string_utils::direction(target.hfacing));
    // A heading that mouse look or the server made real keeps its decimal point when whole.
    const auto* user = dynamic_cast<const Player*>(&target);
    values.emplace("angle", facing_value(target.hfacing, user && user->hfacing_real));
    values.emplace("pitch", facing_value(target.vfacing));
    values.emplace("lean", facing_value(target.bfacing));
    values.emplace("balanced", balanced);
    // An exception thrown while formatting reaches speak_location, which logs it.
    return text_format::format(tmpl, values);
}

// Only this screen's own connection: a screen left over from an ended one must not talk
// through the client of a later one.
bool send_request(Gameplay& screen, int channel, const std::string& event, Json data = nullptr) {
    std::shared_ptr<Client> client = screen.own_client();
    // The result tells callers such as ping whether anything was actually sent.
    if (!client) return false;
    client->send(channel, event, std::move(data));
    return true;
}

// Chat and map chat; every check reads the text as typed, so the map chat prefix is not the
// player's to count.
void send_chat(Gameplay& screen, const std::string& message, std::string_view prefix) {
    const std::size_t length = code_point_count(message);
    // The length test comes first, so an overlong message keeps the prompt open, while blank or
    // one-character text closes or cancels it.
    if (length > chat_length_limit && !message.starts_with(exempt_command_prefix)) {
        // The prompt stays open with the text, so the player can shorten it.
        speech::speak("message too long");
        return;
    }
    if (is_blank(message)) {
        screen.cancel();
        return;
    }
    // Non-blank text of one character, say "a", is refused; two characters, such as "ok", go
    // through.
    if (length <= 1) {
        screen.cancel("Message is too short.");
        return;
    }
    // The send result is ignored, so the prompt closes even when there is no connection.
    send_request(screen, consts::CHANNEL_CHAT, "chat", Json{{"message", std::string(prefix) + message}});
    screen.pop_last_substate();
}

void open_link_menu(Gameplay& screen) {
    const auto links = buffer::get_current_links();
    // With no links in the current buffer, nothing opens and nothing is spoken.
    if (links.empty()) return;
    auto menu = std::make_shared<Menu>(screen.game, "Choose a link to open it in your browser.", false, true, false,
                                       true, &screen);
    std::vector<MenuItem> items;
    items.reserve(links.size() + 1);
    for (const buffer::UrlRecord& link : links) {
        // Only web addresses reach the browser; the opener refuses everything else with a log line.
        items.push_back({buffer::format_url(link, false), [url = link.url] { web_browser::open(url); }});
    }
    // The last item closes the menu and does nothing else.
    items.push_back({std::string("Close menu"), [] {}});
    menu->add_items(std::move(items));
    menus::set_default_sounds(*menu);
    screen.add_substate(menu);
}

}  // namespace

// ---- status reports and server requests -------------------------------------------------------------

void Gameplay::speak_location(Uint16) {
    // The camera's focus, while it still exists, is reported instead of the player.
    std::shared_ptr<Entity> target = camera->focus_object.lock();
    if (!target) target = player;
    const Json setting = options::get("location_template", consts::DEFAULT_LOCATION_TEMPLATE);
    const std::string balanced =
        target->bfacing < -lean_limit || target->bfacing > lean_limit ? "unbalanced" : "balanced";
    std::string text;
    try {
        // A setting that is not text is handled like a broken template.
        if (!setting.is_string()) throw text_format::Error("the template setting is not text");
        text = filled_location(*target, setting.get<std::string>(), balanced);
    } catch (const std::exception& error) {
        logging::line("location template refused: " + std::string(error.what()));
        speech::speak(location_error);
        return;
    }
    speech::speak(text);
}

void Gameplay::speak_zone(Uint16) {
    std::shared_ptr<Entity> target = camera->focus_object.lock();
    // The zone is looked up at the camera's position, on the focused entity's map when it has one,
    // otherwise on the screen's own map.
    Map* where = target && target->map ? target->map : map.get();
    speech::speak(where->get_zone_at(camera->x, camera->y, camera->z));
}

void Gameplay::speak_fps(Uint16) { speech::speak(std::to_string(game.last_fps) + " FPS"); }

void Gameplay::ping(Uint16) {
    // Only one ping at a time. The flag and the send time are set only after a send goes out, so
    // with no connection the next press tries again.
    if (pingging) return;
    if (!send_request(*this, consts::CHANNEL_PING, "ping", Json::object())) return;
    pingging = true;
    last_ping_time = wall_clock_seconds();
}

void Gameplay::who_online(Uint16) { send_request(*this, consts::CHANNEL_MISC, "who_online", Json::object()); }

void Gameplay::online_server_list(Uint16) { send_request(*this, consts::CHANNEL_MISC, "who_online_m"); }

void Gameplay::server_message(Uint16) { send_request(*this, consts::CHANNEL_MISC, "server_message"); }

void Gameplay::open_inventory(Uint16) {
    // A dead player cannot open the inventory.
    if (player->dead) return;
    send_request(*this, consts::CHANNEL_MISC, "open_inventory");
}

void Gameplay::get_hp(Uint16) {
    // Nothing is asked while lock_weapon is set.
    if (player->lock_weapon) return;
    send_request(*this, consts::CHANNEL_MISC, "get_hp");
}

void Gameplay::player_radar(Uint16 mod) {
    // The drop menu is the one thing a dead player may still ask for here.
    if (mod & KMOD_ALT) {
        send_request(*this, consts::CHANNEL_MENUS, "open_drop_menu", Json::object());
        return;
    }
    if (player->dead) return;
    send_request(*this, consts::CHANNEL_MAP, "player_radar", Json{{"radius", radar_radius}});
}

void Gameplay::interact(Uint16) {
    // Sends the player's current horizontal and vertical facings with the request.
    send_request(*this, consts::CHANNEL_MISC, "interact",
                 Json{{"angle", values::number_json(player->hfacing)}, {"pitch", values::number_json(player->vfacing)}});
}

// ---- chat -----------------------------------------------------------------------------------------------

void Gameplay::chat(Uint16) {
    // The prompt takes the place of the last substate, and the entered text comes back through
    // chat2.
    replace_last_substate(game.input->run("Enter a chat message or a slash command", false, "",
                                          [this](const std::string& message) { chat2(message); }));
}

void Gameplay::map_chat(Uint16) {
    replace_last_substate(game.input->run("Enter a map chat message or slash command", false, "",
                                          [this](const std::string& message) { map_chat2(message); }));
}

void Gameplay::chat2(const std::string& message) { send_chat(*this, message, ""); }

void Gameplay::map_chat2(const std::string& message) { send_chat(*this, message, map_chat_prefix); }

// ---- message buffers --------------------------------------------------------------------------------------

void Gameplay::buffer_move_l(Uint16 mod) { buffer::cycle_item(mod & KMOD_SHIFT ? 3 : 1); }
void Gameplay::buffer_move_r(Uint16 mod) { buffer::cycle_item(mod & KMOD_SHIFT ? 4 : 2); }
void Gameplay::buffer_cycle_l(Uint16 mod) { buffer::cycle(mod & KMOD_SHIFT ? 3 : 1); }
void Gameplay::buffer_cycle_r(Uint16 mod) { buffer::cycle(mod & KMOD_SHIFT ? 4 : 2); }

void Gameplay::buffer_options(Uint16 mod) {
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool alt = (mod & KMOD_ALT) != 0;
    // Ctrl alone opens the search prompt and Alt alone opens the link menu; both together, or
    // neither, do nothing.
    if (ctrl && !alt) {
        replace_last_substate(game.input->run("Enter some text you would like to search for in your current buffer",
                                              false, "", [this](const std::string& message) { buffer_find(message); }));
        return;
    }
    if (alt && !ctrl) open_link_menu(*this);
}

void Gameplay::buffer_find(const std::string& message) {
    // An empty search closes the prompt without speaking.
    if (message.empty()) {
        cancel();
        return;
    }
    speech::speak("Searching for " + message);
    buffer::buffer& current = buffer::current_buffer();
    const auto size = static_cast<std::int64_t>(current.items.size());
    // Only the items after the current one, and no wrap to the start: the same search pressed
    // again walks on through the later matches.
    std::int64_t start = current.index + 1;
    // Reached only when index is below -1, and then counted from the end: with 10 items and index
    // -3, start is -2 and becomes 8.
    if (start < 0) start = std::max<std::int64_t>(0, size + start);
    // Both sides are lowered, so the search ignores case.
    const std::string needle = utf8_lower(message);
    for (std::int64_t position = start; position < size; ++position) {
        if (utf8_lower(current.items[static_cast<std::size_t>(position)]->text).find(needle) ==
            std::string::npos)
            continue;
        // The first match becomes current and is spoken; with no match the index stays put and
        // nothing more is said.
        current.index = position;
        current.speak_item();
        break;
    }
    // The search prompt closes whether or not a match was found.
    pop_last_substate();
}
