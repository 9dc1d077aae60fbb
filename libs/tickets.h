#pragma once
// The support ticket screens. The server keeps the player's tickets and sends them with its
// "tickets_menu" and "view_closed_tickets" events; the client keeps none between events. From
// the tickets menu the player files a new ticket or walks the list into one ticket's view,
// from where the original message can be rewritten or an answer sent.
//
// A ticket record is held as the JSON object that arrived, every key in its order, because an
// edit sends the whole record back: keys this client never reads travel back unchanged.
#include "platform/json.h"

#include <string>

class Game;

class Tickets {
public:
    explicit Tickets(Game& game);

    Game& game;

    // Pushes the tickets menu over the top screen. `tickets` is the list of one event; a value
    // that is not a list, or a list longer than consts::MAX_SERVER_MENU_ITEMS, opens nothing,
    // and a record of the wrong shape is left out of it (one log line each). Called by the
    // event handlers with the game lock held.
    void view_tickets(const Json& tickets);
    // The list of those records, in place of the top screen.
    void list_tickets(const Json& tickets);
    // One record's view, in place of the top screen.
    void view_ticket(const Json& ticket);

    // Filing: the text prompt, its handler, and the send once a category is chosen.
    void create_ticket();
    void create_ticket2(const std::string& message);
    void create_ticket3(const Json& ticket);

    // Rewriting the original message (entry 0 of `message_list`); a closed ticket may be edited.
    void edit_ticket(const Json& ticket);
    void edit_ticket2(Json ticket, const std::string& message);

    // Answering; refused for a ticket whose status is exactly "closed".
    void reply_ticket(const Json& ticket);
    void reply_ticket2(const Json& ticket, const std::string& message);

    // True when `ticket` has the shape the screens read: an object whose `id` is a text or a
    // number, whose `author`, `status` and `category` are texts or numbers, and whose
    // `message_list` is a non-empty list of texts; none of them more than a view may show (the
    // limits in consts). Otherwise logs why and returns false.
    static bool is_valid_record(const Json& ticket);
};
