#include "tickets.h"

#include "consts.h"
#include "game.h"
#include "log.h"
#include "menu.h"
#include "menus.h"
#include "networking.h"
#include "speech.h"
#include "values.h"
#include "virtual_input.h"

#include <utf8proc.h>

#include <memory>
#include <utility>

namespace {

// The one way the ticket screens reach the server. Only queues the message: no result or
// failure of the write comes back to the screens.
void send_ticket_event(Game& game, const std::string& event, const Json& data) {
    if (!game.network) {
        logging::line("Tickets: no connection, \"" + event + "\" not sent");
        return;
    }
    game.network->send(consts::CHANNEL_MENUS, event, data);
}

// Blank as the server's own rule has it: nothing left once white space (in the full Unicode
// sense, no-break space included) is stripped from both ends.
bool is_blank(const std::string& text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &c);
        if (used <= 0) return false;  // not UTF-8: some byte is not white space
        const utf8proc_property_t* property = utf8proc_get_property(c);
        const auto bidi = property->bidi_class;
        const bool space = property->category == UTF8PROC_CATEGORY_ZS || bidi == UTF8PROC_BIDI_CLASS_WS ||
                           bidi == UTF8PROC_BIDI_CLASS_B || bidi == UTF8PROC_BIDI_CLASS_S;
        if (!space) return false;
        bytes += used;
        left -= used;
    }
    return true;
}

bool is_shown_field(const Json* value) { return value && (value->is_string() || value->is_number()); }

// A field in its plain text form: a text unchanged, a number in decimal.
std::string field_text(const Json& ticket, const char* key) { return values::to_text(ticket.at(key)); }

const Json& message_list(const Json& ticket) { return ticket.at("message_list"); }

// A prompt hands its text over on Enter and the empty text on Escape; several keys of one
// frame could hand it over twice before the handler's own removal takes effect. Only the
// first answer counts.
std::function<void(const std::string&)> once(std::function<void(const std::string&)> handeler) {
    auto answered = std::make_shared<bool>(false);
    return [answered, handeler = std::move(handeler)](const std::string& text) {
        if (*answered) return;
        *answered = true;
        handeler(text);
    };
}

// An action of a ticket screen acts only while that screen is on top: keys of the same frame
// that reach a screen which an earlier key already closed must not close what lies beneath.
std::function<void()> while_on_top(Game& game, const State* screen, std::function<void()> action) {
    return [&game, screen, action = std::move(action)] {
        if (game.top().get() == screen) action();
    };
}

std::shared_ptr<Menu> make_menu(Game& game, const std::string& title, bool left_right = false) {
    auto menu = std::make_shared<Menu>(game, title, false, true, left_right, false);
    menus::set_default_sounds(*menu);
    return menu;
}

}  // namespace

// The screens hold copies of this object rather than pointers to it: it is nothing but the
// game, and a screen may outlive the connection whose handler made the original.
Tickets::Tickets(Game& game_) : game(game_) {}

bool Tickets::is_valid_record(const Json& ticket) {
    auto reject = [](const std::string& why) {
        logging::line("Tickets: a ticket record " + why + "; left out");
        return false;
    };
    if (!ticket.is_object()) return reject("is not an object");
    for (const char* key : {"id", "author", "status", "category"}) {
        if (!is_shown_field(values::get_member(ticket, key)))
            return reject(std::string("has no text or number under \"") + key + "\"");
    }
    const Json* messages = values::get_member(ticket, "message_list");
    if (!messages || !messages->is_array() || messages->empty())
        return reject("has no non-empty \"message_list\"");
    if (messages->size() > consts::MAX_SERVER_MENU_ITEMS)
        return reject("holds " + std::to_string(messages->size()) + " messages, more than a view may show");
    for (const Json& message : *messages) {
        if (!message.is_string()) return reject("holds a message that is not text");
        if (message.get_ref<const std::string&>().size() > consts::MAX_SERVER_TEXT_BYTES)
            return reject("holds a message longer than a view may show");
    }
    for (const char* key : {"id", "author", "status", "category"}) {
        if (values::to_text(ticket.at(key)).size() > consts::MAX_SERVER_TEXT_BYTES)
            return reject(std::string("has a \"") + key + "\" longer than a view may show");
    }
    return true;
}

void Tickets::view_tickets(const Json& tickets) {
    if (!tickets.is_array()) {
        logging::line("Tickets: the ticket list is not a list; ignored");
        return;
    }
    if (tickets.size() > consts::MAX_SERVER_MENU_ITEMS) {
        logging::line("Tickets: a ticket list of " + std::to_string(tickets.size()) + " records, more than the " +
                      std::to_string(consts::MAX_SERVER_MENU_ITEMS) + " a list may show; ignored");
        return;
    }
    // Only records the screens can show travel on; the list belongs to "view your tickets".
    Json records = Json::array();
    for (const Json& ticket : tickets) {
        if (is_valid_record(ticket)) records.push_back(ticket);
    }
    auto menu = make_menu(game, "tickets", true);
    const State* screen = menu.get();
    menu->add_items({
        {"submit a new ticket", while_on_top(game, screen, [self = *this]() mutable { self.create_ticket(); })},
        {"view your tickets",
         while_on_top(game, screen, [self = *this, records]() mutable { self.list_tickets(records); })},
        {"close", while_on_top(game, screen, [&game = game] { game.pop(); })},
    });
    game.append(menu);
}

void Tickets::list_tickets(const Json& tickets) {
    auto menu = make_menu(game, "your tickets");
    const State* screen = menu.get();
    if (tickets.is_array()) {
        for (const Json& ticket : tickets) {
            if (!is_valid_record(ticket)) continue;
            const std::size_t replies = message_list(ticket).size() - 1;
            std::string label = field_text(ticket, "category") + " " + field_text(ticket, "id") + " - " +
                                field_text(ticket, "author") + " (" + field_text(ticket, "status") +
                                "): " + message_list(ticket)[0].get<std::string>() + ". " +
                                std::to_string(replies) + " replies. ";
            menu->add_items({{std::move(label), while_on_top(game, screen, [self = *this, ticket]() mutable {
                                  self.view_ticket(ticket);
                              })}});
        }
    } else {
        logging::line("Tickets: the ticket list is not a list; shown empty");
    }
    menu->add_items({{"close", while_on_top(game, screen, [&game = game] { game.pop(); })}});
    game.replace(menu);
}

void Tickets::view_ticket(const Json& ticket) {
    if (!is_valid_record(ticket)) return;
    auto menu = make_menu(game, "your tickets");
    const State* screen = menu.get();
    const Json& messages = message_list(ticket);
    auto nothing = [] {};
    menu->add_items({
        {"ticket id: " + field_text(ticket, "id"), nothing},
        {"Author: " + field_text(ticket, "author"), nothing},
        {"Status: " + field_text(ticket, "status"), nothing},
        {"category: " + field_text(ticket, "category"), nothing},
        {"original message: " + messages[0].get<std::string>(),
         while_on_top(game, screen, [self = *this, ticket]() mutable { self.edit_ticket(ticket); })},
    });
    for (std::size_t i = 1; i < messages.size(); ++i) menu->add_items({{messages[i].get<std::string>(), nothing}});
    menu->add_items({
        {"send a message to this ticket",
         while_on_top(game, screen, [self = *this, ticket]() mutable { self.reply_ticket(ticket); })},
        {"exit", while_on_top(game, screen, [&game = game] { game.pop(); })},
    });
    game.replace(menu);
}

void Tickets::create_ticket() {
    game.replace(game.input->run("Enter your ticket content", false, "",
                                 once([self = *this](const std::string& message) mutable {
                                     self.create_ticket2(message);
                                 })));
}

void Tickets::create_ticket2(const std::string& message) {
    if (is_blank(message)) {
        speech::speak("canceled");
        game.pop();
        return;
    }
    // The category menu lies over the prompt, and every way out of it takes both away. They
    // are removed by identity, so that nothing under the prompt can be taken by mistake.
    std::weak_ptr<State> prompt = game.top();
    auto menu = make_menu(game, "select the appropriate category for your ticket");
    const State* screen = menu.get();
    auto close_both = [&game = game, screen, prompt] {
        game.remove(screen);
        if (auto entry = prompt.lock()) game.remove(entry.get());
    };
    for (const char* category : {"feedback", "report", "bug", "building"}) {
        Json ticket = {{"message", message}, {"category", category}};
        menu->add_items({{category, while_on_top(game, screen, [self = *this, ticket, close_both]() mutable {
                              self.create_ticket3(ticket);
                              close_both();
                          })}});
    }
    menu->add_items({{"close", while_on_top(game, screen, close_both)}});
    game.append(menu);
}

void Tickets::create_ticket3(const Json& ticket) { send_ticket_event(game, "submit_ticket", ticket); }

void Tickets::edit_ticket(const Json& ticket) {
    if (!is_valid_record(ticket)) return;
    game.replace(game.input->run("edit your original message", false, message_list(ticket)[0].get<std::string>(),
                                 once([self = *this, ticket](const std::string& message) mutable {
                                     self.edit_ticket2(ticket, message);
                                 })));
}

void Tickets::edit_ticket2(Json ticket, const std::string& message) {
    if (is_blank(message)) {
        game.cancel();
        return;
    }
    if (!is_valid_record(ticket)) {
        game.pop();
        return;
    }
    ticket["message_list"][0] = message;
    send_ticket_event(game, "edit_ticket", Json{{"ticket", std::move(ticket)}});
    game.pop();
}

void Tickets::reply_ticket(const Json& ticket) {
    if (!is_valid_record(ticket)) return;
    const Json& status = ticket.at("status");
    if (status.is_string() && status.get<std::string>() == "closed") {
        speech::speak("You can't reply to closed tickets");
        return;
    }
    game.replace(game.input->run("enter your reply", false, "",
                                 once([self = *this, ticket](const std::string& message) mutable {
                                     self.reply_ticket2(ticket, message);
                                 })));
}

void Tickets::reply_ticket2(const Json& ticket, const std::string& message) {
    if (is_blank(message)) {
        game.cancel();
        return;
    }
    if (!is_valid_record(ticket)) {
        game.pop();
        return;
    }
    Json data = Json::object();
    for (const char* key : {"id", "author", "status", "category", "message_list"}) data[key] = ticket.at(key);
    data["message"] = message;
    send_ticket_event(game, "send_ticket_message", data);
    game.pop();
}
