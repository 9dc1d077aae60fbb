/*
 * Drives the ticket screens frame by frame on a game whose stack starts with one base State, and
 * checks menu titles, item labels and spoken texts. TicketsTest adds that base screen and a
 * Tickets object, and moves through menus as a player would, with Home, Down and Enter.
 * TicketsServerTest also connects a polling client to a test GameServer, so the screens can be
 * opened by server events on the network thread. Its tests check the exact JSON bytes written back
 * on the menus channel.
 */
#include "tickets.h"

#include "consts.h"
#include "game.h"
#include "menu.h"
#include "networking.h"
#include "platform/json.h"
#include "speech.h"
#include "state.h"
#include "support/game_driver.h"
#include "support/game_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The tests pass only well-formed JSON text here.
Json record(const std::string& text) { return *json_text::parse(text); }

// id 12, author player7, status open, category bug, "door stuck" and one reply "thanks"; with
// a key of the server's own before and after the ones the screens read.
const char* kWorkedExample =
    R"({"priority": 3, "id": 12, "author": "player7", "status": "open", "category": "bug",)"
    R"( "message_list": ["door stuck", "thanks"], "z_note": {"b": 1, "a": 2}})";

class TicketsTest : public test_support::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // The screen that every ticket chain must return to; back_at_base() compares the stack
        // against it.
        base = std::make_shared<State>(game());
        game().append(base);
        // Tickets is created after the base screen, so the menus it opens stack above base.
        tickets = std::make_unique<Tickets>(game());
    }

    // One frame in which `key` goes down and up again.
    void press(SDL_Keycode key, const std::string& text = {}) {
        // Both the press and the release fall in the same frame.
        frame({test_support::press(key, text), test_support::release(key)});
    }
    // Types `text` into the prompt on top as one key that types it.
    void type(const std::string& text) { press(SDLK_UNKNOWN, text); }

    Menu& top_menu() {
        // The cast gives null when the top screen is a prompt rather than a menu; throwing fails
        // the test.
        auto menu = std::dynamic_pointer_cast<Menu>(game().top());
        if (!menu) throw std::runtime_error("the top screen is not a menu");
        return *menu;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& item : top_menu().items) out.push_back(label_text(item.label));
        return out;
    }
    // Walks down to the item and presses Enter, as a player would.
    void choose(const std::string& label) {
        auto all = labels();
        // The item's position in the labels is the number of Down presses after Home.
        auto found = std::find(all.begin(), all.end(), label);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_NE(found, all.end()) << "no item " << label;
        press(SDLK_HOME);
        for (auto i = found - all.begin(); i > 0; --i) press(SDLK_DOWN);
        press(SDLK_RETURN);
    }
    bool said(const std::string& text) {
        auto all = spoken();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // True only when nothing but the base screen is left on the stack.
    bool back_at_base() { return game().stack.size() == 1 && game().top() == base; }

    void open_view(const Json& ticket) {
        tickets->view_tickets(Json::array({ticket}));
        choose("view your tickets");
        // The first item of a one-ticket list is that ticket.
        choose(labels().front());
    }

    StackEntry base;
    std::unique_ptr<Tickets> tickets;
};

// A list label is built as category, id, author, status, first message and a reply count one less
// than the message count, so two messages give "1 replies" and one gives "0".
TEST_F(TicketsTest, WorkedExampleListAndView) {
    Json one_message = record(R"({"id": "a7", "author": "x", "status": "closed", "category": "report",)"
                              R"( "message_list": ["lag"]})");
    tickets->view_tickets(Json::array({record(kWorkedExample), one_message}));
    ASSERT_EQ(game().stack.size(), 2u);
    EXPECT_EQ(top_menu().title, "tickets");
    EXPECT_EQ(labels(), (std::vector<std::string>{"submit a new ticket", "view your tickets", "close"}));
    EXPECT_TRUE(said("tickets"));

    choose("view your tickets");
    // The stack stays at 2: the list takes the menu's place instead of stacking above it.
    ASSERT_EQ(game().stack.size(), 2u);
    EXPECT_EQ(top_menu().title, "your tickets");
    EXPECT_EQ(labels(), (std::vector<std::string>{"bug 12 - player7 (open): door stuck. 1 replies. ",
                                                  "report a7 - x (closed): lag. 0 replies. ", "close"}));

    choose("bug 12 - player7 (open): door stuck. 1 replies. ");
    ASSERT_EQ(game().stack.size(), 2u);
    EXPECT_EQ(top_menu().title, "your tickets");
    // Every message after the first appears as its own item, between the original message and the
    // send item.
    EXPECT_EQ(labels(),
              (std::vector<std::string>{"ticket id: 12", "Author: player7", "Status: open", "category: bug",
                                        "original message: door stuck", "thanks", "send a message to this ticket",
                                        "exit"}));

    // An item without an action leaves the view as it was.
    const State* view = game().top().get();
    // "Status: open" has no action, so choosing it changes neither the top screen nor the stack
    // size.
    choose("Status: open");
    EXPECT_EQ(game().top().get(), view);
    EXPECT_EQ(game().stack.size(), 2u);
}

TEST_F(TicketsTest, OneMessageViewHasNoReplyItems) {
    // A numeric id keeps its JSON form, so 3.0 shows as "3.0".
    open_view(record(R"({"id": 3.0, "author": "a", "status": "open", "category": "bug", "message_list": ["m"]})"));
    EXPECT_EQ(labels(), (std::vector<std::string>{"ticket id: 3.0", "Author: a", "Status: open", "category: bug",
                                                  "original message: m", "send a message to this ticket", "exit"}));
}

// Escape runs the last item of each ticket screen and always leads back under the chain.
TEST_F(TicketsTest, EscapeFromAnyScreenReturnsUnderTheChain) {
    // Depth 0 is the tickets menu, 1 the list and 2 the view; Escape from each one must return to
    // base.
    for (int depth = 0; depth < 3; ++depth) {
        SCOPED_TRACE(depth);
        tickets->view_tickets(Json::array({record(kWorkedExample)}));
        if (depth >= 1) choose("view your tickets");
        if (depth >= 2) choose(labels().front());
        press(SDLK_ESCAPE);
        EXPECT_TRUE(back_at_base());
    }
}

TEST_F(TicketsTest, EmptyListShowsOnlyClose) {
    tickets->view_tickets(Json::array());
    choose("view your tickets");
    EXPECT_EQ(labels(), (std::vector<std::string>{"close"}));
    choose("close");
    EXPECT_TRUE(back_at_base());
}

// A second event while a ticket screen is open stacks a second tickets menu; keys of one frame
// that reach a menu after it closed must not close what lay beneath it.
TEST_F(TicketsTest, SecondMenuAndRepeatedEscapeInOneFrame) {
    tickets->view_tickets(Json::array());
    tickets->view_tickets(Json::array());
    ASSERT_EQ(game().stack.size(), 3u);
    // The stack goes from 3 to 2: the first Escape closes the top menu, and the later ones in that
    // frame must not close the menu beneath it.
    frame({test_support::press(SDLK_ESCAPE), test_support::press(SDLK_ESCAPE), test_support::press(SDLK_ESCAPE)});
    ASSERT_EQ(game().stack.size(), 2u);
    EXPECT_EQ(top_menu().title, "tickets");
    // A fresh frame is needed to close the second menu.
    press(SDLK_ESCAPE);
    EXPECT_TRUE(back_at_base());
}

TEST_F(TicketsTest, ListOfTheWrongShapeOpensNothing) {
    // A list that is not a JSON array opens no screen.
    for (const char* text : {"null", "{}", R"("tickets")", "7"}) {
        SCOPED_TRACE(text);
        tickets->view_tickets(record(text));
        EXPECT_TRUE(back_at_base());
    }
}

TEST_F(TicketsTest, RecordsOfTheWrongShapeAreLeftOut) {
    Json list = Json::array();
    // Each record here lacks an id, has a field of the wrong type, or has a missing, empty,
    // non-array or non-string message_list; only the valid worked example remains in the list.
    for (const char* text : {
             R"("a ticket")",
             R"([1, 2])",
             R"({"author": "a", "status": "open", "category": "bug", "message_list": ["m"]})",
             R"({"id": true, "author": "a", "status": "open", "category": "bug", "message_list": ["m"]})",
             R"({"id": 1, "author": null, "status": "open", "category": "bug", "message_list": ["m"]})",
             R"({"id": 1, "author": "a", "status": "open", "category": ["bug"], "message_list": ["m"]})",
             R"({"id": 1, "author": "a", "status": "open", "category": "bug", "message_list": []})",
             R"({"id": 1, "author": "a", "status": "open", "category": "bug", "message_list": "m"})",
             R"({"id": 1, "author": "a", "status": "open", "category": "bug", "message_list": ["m", 2]})",
             R"({"id": 1, "author": "a", "status": "open", "category": "bug"})",
         })
        list.push_back(record(text));
    list.push_back(record(kWorkedExample));
    tickets->view_tickets(list);
    choose("view your tickets");
    EXPECT_EQ(labels(), (std::vector<std::string>{"bug 12 - player7 (open): door stuck. 1 replies. ", "close"}));
    // Called directly with a bad record, the screens open nothing.
    tickets->view_ticket(record("{}"));
    tickets->edit_ticket(record(R"({"id": 1})"));
    tickets->reply_ticket(Json());
    EXPECT_EQ(top_menu().title, "your tickets");
}

TEST_F(TicketsTest, EscapeInNewTicketPromptCancels) {
    tickets->view_tickets(Json::array());
    choose("submit a new ticket");
    ASSERT_EQ(game().stack.size(), 2u);
    // This prompt speaks "canceled" in lower case, while the view's prompts say "Canceled.", so
    // the exact texts are checked.
    EXPECT_TRUE(said("Enter your ticket content"));
    press(SDLK_ESCAPE);
    EXPECT_TRUE(said("canceled"));
    EXPECT_TRUE(back_at_base());
}

TEST_F(TicketsTest, CategoryMenuOverPromptAndItsEscape) {
    tickets->view_tickets(Json::array());
    choose("submit a new ticket");
    type("the door is stuck");
    press(SDLK_RETURN);
    // The category menu stacks above the text prompt, giving 3 entries.
    ASSERT_EQ(game().stack.size(), 3u);
    EXPECT_EQ(top_menu().title, "select the appropriate category for your ticket");
    EXPECT_EQ(labels(), (std::vector<std::string>{"feedback", "report", "bug", "building", "close"}));
    // Escape from the category menu also drops the prompt beneath it.
    press(SDLK_ESCAPE);
    EXPECT_TRUE(back_at_base());
}

TEST_F(TicketsTest, ClosedTicketRefusesReplyButNotEdit) {
    open_view(record(R"({"id": 1, "author": "a", "status": "closed", "category": "bug", "message_list": ["m"]})"));
    const State* view = game().top().get();
    choose("send a message to this ticket");
    // A refused reply only speaks; the view stays on top.
    EXPECT_TRUE(said("You can't reply to closed tickets"));
    EXPECT_EQ(game().top().get(), view);

    choose("original message: m");
    EXPECT_TRUE(said("edit your original message"));
    // The edit screen is a text prompt, not a Menu.
    EXPECT_EQ(std::dynamic_pointer_cast<Menu>(game().top()), nullptr);
    // Backspace erases the one-letter message "m", leaving an empty prompt.
    press(SDLK_BACKSPACE);  // the prompt starts with the original message
    // Spaces, a tab and a no-break space all count as blank, so the edit is canceled.
    type(" \t\u00a0 ");
    press(SDLK_RETURN);
    EXPECT_TRUE(said("Canceled."));
    EXPECT_TRUE(back_at_base());

    // Case matters: only "closed" refuses.
    open_view(record(R"({"id": 1, "author": "a", "status": "Closed", "category": "bug", "message_list": ["m"]})"));
    choose("send a message to this ticket");
    EXPECT_TRUE(said("enter your reply"));
    press(SDLK_ESCAPE);
    EXPECT_TRUE(said("Canceled."));
    EXPECT_TRUE(back_at_base());
}

// The ticket screens opened by the server's own event on a live connection, and what they
// write back to it.
class TicketsServerTest : public TicketsTest {
protected:
    void SetUp() override {
        TicketsTest::SetUp();
        // The client polls the network for the game, so server events reach the screens from
        // another thread.
        client = test_support::connect_polling_client(game(), server);
        ASSERT_TRUE(server.wait_connected());
    }
    void TearDown() override {
        // The network client stops before the base fixture tears the game down.
        client->stop();
        TicketsTest::TearDown();
    }

    // The server's event opens the tickets menu, from the network thread.
    void open_from_server(const char* event, const Json& list) {
        // The list travels as the "tickets" field of the event's data on the menus channel.
        server.send(event, {{"tickets", list}}, consts::CHANNEL_MENUS);
        ASSERT_TRUE(test_support::eventually([&] {
            // The network thread changes the stack, so it is read under the game's lock;
            // eventually() retries the check.
            std::lock_guard held(game().lock);
            return game().stack.size() == 2;
        }));
    }
    void open_view_from_server(const Json& ticket) {
        // This event name opens the same tickets menu as "tickets_menu".
        open_from_server("view_closed_tickets", Json::array({ticket}));
        choose("view your tickets");
        choose(labels().front());
    }
    // Every ticket message that reached the server, as its exact bytes.
    std::vector<std::string> ticket_messages() {
        std::vector<std::string> out;
        for (const auto& message : server.messages()) {
            if (message.channel == consts::CHANNEL_MENUS) out.push_back(message.bytes);
        }
        return out;
    }
    std::string expect_one(const std::string& event) {
        auto message = server.wait_for(event);
        // "nothing" makes the caller's EXPECT_EQ fail with a readable value.
        if (!message) return "nothing";
        EXPECT_EQ(message->channel, consts::CHANNEL_MENUS);
        return message->bytes;
    }

    test_support::GameServer server;
    std::shared_ptr<Client> client;
};

TEST_F(TicketsServerTest, FilingSendsTheTextAsTypedAndTheCategory) {
    open_from_server("tickets_menu", Json::array());
    choose("submit a new ticket");
    type("  caf\u00e9 door ");
    press(SDLK_RETURN);
    choose("bug");
    EXPECT_EQ(expect_one("submit_ticket"),
              R"({"event": "submit_ticket", "data": {"message": "  caf\u00e9 door ", "category": "bug"}})");
    EXPECT_TRUE(back_at_base());
}

TEST_F(TicketsServerTest, EditSendsTheWholeRecordInItsOrder) {
    // A closed ticket can still be edited; the unchanged text is sent like any other.
    Json closed = record(kWorkedExample);
    closed["status"] = "closed";
    open_view_from_server(closed);
    choose("original message: door stuck");
    // Enter with the text unchanged still sends an edit.
    press(SDLK_RETURN);
    EXPECT_TRUE(back_at_base());
    // Keys keep the record's own order, from priority first to z_note last, with its inner b
    // before a.
    Json expected = {{"event", "edit_ticket"}, {"data", {{"ticket", closed}}}};
    EXPECT_EQ(expect_one("edit_ticket"), json_text::dump(expected));

    open_view_from_server(record(kWorkedExample));
    choose("original message: door stuck");
    // The "!" is appended to the prefilled text, so only the first message changes.
    type("!");
    press(SDLK_RETURN);
    // The earlier edit and this one are the two menus-channel messages.
    ASSERT_TRUE(test_support::eventually([&] { return ticket_messages().size() == 2; }));
    EXPECT_EQ(ticket_messages().back(),
              R"({"event": "edit_ticket", "data": {"ticket": {"priority": 3, "id": 12, "author": "player7", )"
              R"("status": "open", "category": "bug", "message_list": ["door stuck!", "thanks"], )"
              R"("z_note": {"b": 1, "a": 2}}}})");
}

TEST_F(TicketsServerTest, ReplyCarriesTheListAsReceivedAndIsSentOnce) {
    open_view_from_server(record(kWorkedExample));
    choose("send a message to this ticket");
    // A blank reply is canceled and sends nothing.
    type("   ");
    press(SDLK_RETURN);
    EXPECT_TRUE(said("Canceled."));
    EXPECT_TRUE(back_at_base());

    open_view_from_server(record(kWorkedExample));
    choose("send a message to this ticket");
    type(" ok");
    // Two Enters in one frame answer the prompt once.
    frame({test_support::press(SDLK_RETURN), test_support::press(SDLK_RETURN)});
    EXPECT_TRUE(back_at_base());
    // The data holds the record's id, author, status, category and message_list plus the reply;
    // priority and z_note are not sent.
    EXPECT_EQ(expect_one("send_ticket_message"),
              R"({"event": "send_ticket_message", "data": {"id": 12, "author": "player7", "status": "open", )"
              R"("category": "bug", "message_list": ["door stuck", "thanks"], "message": " ok"}})");
    // A message queued after them arrives after them: nothing else was sent.
    client->send(consts::CHANNEL_MENUS, "marker", Json::object());
    ASSERT_TRUE(server.wait_for("marker"));
    // The reply and the marker make 2, so the blank reply and the second Enter sent nothing.
    EXPECT_EQ(ticket_messages().size(), 2u);
}

}  // namespace
