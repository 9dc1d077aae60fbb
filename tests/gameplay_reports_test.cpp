// The in-world report, request, chat and buffer keys: what they speak, and the exact messages a
// scripted server on 127.0.0.1 receives from them.
#include "gameplay.h"

#include "buffer.h"
#include "camera.h"
#include "consts.h"
#include "event_handeler.h"
#include "game.h"
#include "map.h"
#include "menu.h"
#include "networking.h"
#include "objects/player.h"
#include "options.h"
#include "speech.h"
#include "support/fake_browser.h"
#include "support/game_driver.h"
#include "support/game_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using test_support::eventually;
using test_support::GameServer;
using test_support::press;

// The exact line speak_location speaks when a template cannot be formatted. The tests compare the
// whole spoken text against it.
const std::string kTemplateError =
    "This location template causes an error. Check that brackets are valid and or variable names";

// A screen with no connection: enough for everything that only speaks.
class ReportsTest : public test_support::GameTest {
protected:
    // The Gameplay screen is built without any client, so only speaking paths work. Buffers are
    // reset before items are added, so indexes start from a known state. buffer_timing is set to 3
    // before any test runs.
    void SetUp() override {
        GameTest::SetUp();
        screen = std::make_shared<Gameplay>(game());
        buffer::reset_for_tests();
        options::set("buffer_timing", 3, false);
    }
    // Teardown runs in the reverse order of SetUp: the screen is released first, then buffer
    // state, then the base fixture.
    void TearDown() override {
        screen.reset();
        buffer::reset_for_tests();
        GameTest::TearDown();
    }
    Player& player() { return *screen->player; }
    // Writes position and the three facings straight onto the player. The facings default to zero,
    // so a call like place(12, 3, 0) faces north with no pitch or lean.
    void place(double x, double y, double z, double h = 0, double v = 0, double b = 0) {
        player().x = x;
        player().y = y;
        player().z = z;
        player().hfacing = h;
        player().vfacing = v;
        player().bfacing = b;
    }
    // Sets the template, speaks once and returns the last spoken line. Each case therefore reads
    // exactly what one speak_location call produced.
    std::string location(const std::string& tmpl) {
        options::set("location_template", tmpl, false);
        screen->speak_location(KMOD_NONE);
        return last_spoken();
    }

    std::shared_ptr<Gameplay> screen;
};

// Default template: each coordinate has one decimal and sits on its own CRLF line, then the
// platform type under the player, the compass name with the angle, then lean and balance.
TEST_F(ReportsTest, TheDefaultLocationLine) {
    screen->map->spawn_platform(
        Json{{"minx", 0}, {"maxx", 20}, {"miny", 0}, {"maxy", 20}, {"minz", 0}, {"maxz", 0}, {"type", "underwater"}, {"id", 1}});
    place(12, 3.5, 0, 90);
    screen->speak_location(KMOD_NONE);
    EXPECT_EQ(last_spoken(),
              "12.0, \r\n3.5, \r\n0.0, \r\nOn underwater \r\n"
              "Facing East at 90 degrees with a pitch of 0 degrees. \r\n"
              "You are leaning by 0 degrees and you are balanced. ");
    // An x of 30 lies past the platform's maxx of 20, so no platform is found and the "On" field
    // is left empty between its two spaces.
    place(30, 3.5, 0, 90);
    screen->speak_location(KMOD_NONE);
    EXPECT_NE(last_spoken().find("\r\nOn  \r\n"), std::string::npos) << last_spoken();
}

TEST_F(ReportsTest, LocationPlaceholders) {
    struct Case {
        std::string tmpl;
        double x, y, z, h, v, b;
        std::string expected;
    };
    // Halves round to the even neighbour: 2.5 gives 2, -2.5 gives -2 and 3.5 gives 4. North begins
    // exactly at 348.75, half of a 22.5 degree sector before 360. A lean between -30 and 30
    // inclusive is balanced. Doubled braces escape, and format specs apply to the fields. A plain
    // {x} prints a whole number as 7.0, but 0.00001 prints as 1e-05.
    const std::vector<Case> cases = {
        {"{x_rounded} {y_rounded} {z_rounded}", 2.5, -2.5, 3.5, 0, 0, 0, "2 -2 4"},
        {"{x_rounded} {x}", 7, 0, 0, 0, 0, 0, "7 7.0"},
        {"{direction}", 0, 0, 0, 348.75, 0, 0, "North"},
        {"{direction}", 0, 0, 0, 348.74, 0, 0, "NorthNorthWest"},
        {"{angle} {pitch} {lean}", 0, 0, 0, 91.5, -12, 4.5, "91.5 -12 4.5"},
        {"{balanced} {lean}", 0, 0, 0, 0, 0, -30, "balanced -30"},
        {"{balanced}", 0, 0, 0, 0, 0, 30, "balanced"},
        {"{balanced}", 0, 0, 0, 0, 0, -31, "unbalanced"},
        {"{balanced}", 0, 0, 0, 0, 0, 30.5, "unbalanced"},
        {"{{x}}", 12, 0, 0, 0, 0, 0, "{x}"},
        {"{x:.1f}", 12, 0, 0, 0, 0, 0, "12.0"},
        {"{x_rounded:03d}", 12, 0, 0, 0, 0, 0, "012"},
        {"no fields }} {{", 0, 0, 0, 0, 0, 0, "no fields } {"},
        {"{x}", 0.00001, 0, 0, 0, 0, 0, "1e-05"},
    };
    // Every case repositions the player first, so no case inherits an earlier case's facing or
    // lean.
    for (const Case& c : cases) {
        place(c.x, c.y, c.z, c.h, c.v, c.b);
        EXPECT_EQ(location(c.tmpl), c.expected) << c.tmpl;
    }
}

TEST_F(ReportsTest, ABadTemplateSpeaksOnlyTheError) {
    place(12, 3, 0);
    // These cases cover an unknown name, an empty or positional field, unmatched braces, a type
    // spec that does not fit, a name in the wrong case, an oversized width and a conversion flag.
    // Each one must give only the error. The history is cleared every time, so a count of one
    // proves nothing else was spoken.
    for (const char* tmpl : {"{height}", "{}", "{0}", "at {", "at }", "{tile:d}", "{X}", "{x:2000}", "{x!r}"}) {
        speech::clear_history_for_tests();
        EXPECT_EQ(location(tmpl), kTemplateError) << tmpl;
        EXPECT_EQ(spoken().size(), 1u) << tmpl;
    }
    // A template option that is not a string at all gives the same error.
    options::set("location_template", 5, false);
    screen->speak_location(KMOD_NONE);
    EXPECT_EQ(last_spoken(), kTemplateError);
    // A place past every whole number cannot be rounded: the error, not a crash.
    options::set("location_template", "{x_rounded}", false);
    place(1e300, 0, 0);
    screen->speak_location(KMOD_NONE);
    EXPECT_EQ(last_spoken(), kTemplateError);
}

// With no zone around the player, a single empty string is spoken rather than nothing.
TEST_F(ReportsTest, ZoneAndFrameRate) {
    speech::clear_history_for_tests();
    screen->speak_zone(KMOD_NONE);
    EXPECT_EQ(spoken(), std::vector<std::string>{""});
    screen->map->spawn_zone(
        Json{{"minx", 0}, {"maxx", 5}, {"miny", 0}, {"maxy", 5}, {"minz", 0}, {"maxz", 5}, {"innerText", "hall"}, {"id", 1}});
    screen->speak_zone(KMOD_NONE);
    EXPECT_EQ(last_spoken(), "hall");
    // The FPS line is built from last_fps on the game, followed by " FPS".
    game().last_fps = 60;
    screen->speak_fps(KMOD_NONE);
    EXPECT_EQ(last_spoken(), "60 FPS");
}

// Ctrl steps the buffer index by one, from 1 to 0. Either shift key, or both, jumps to the last or
// first item and speaks it. Shift on cycle likewise jumps to the last buffer (3) or the first (0),
// while Alt steps back by one.
TEST_F(ReportsTest, BufferKeysTakeShiftForTheEnds) {
    for (const char* text : {"a", "b", "c"}) buffer::add_item(game(), "main", text, false);
    buffer::buffer& main = buffer::current_buffer();
    main.index = 1;
    screen->buffer_move_l(KMOD_CTRL);
    EXPECT_EQ(main.index, 0);
    screen->buffer_move_r(KMOD_LSHIFT);
    EXPECT_EQ(main.index, 2);
    EXPECT_EQ(last_spoken(), "c");
    screen->buffer_move_l(KMOD_RSHIFT);
    EXPECT_EQ(main.index, 0);
    screen->buffer_cycle_r(KMOD_SHIFT);
    EXPECT_EQ(buffer::bufferindex(), 3);
    screen->buffer_cycle_l(KMOD_ALT);
    EXPECT_EQ(buffer::bufferindex(), 2);
    screen->buffer_cycle_l(KMOD_SHIFT);
    EXPECT_EQ(buffer::bufferindex(), 0);
}

// The search is case-insensitive and starts at the item after the current one. A miss leaves the
// index alone and speaks only the "Searching for" line.
TEST_F(ReportsTest, SearchLooksOnlyAfterTheCurrentItemAndNeverWraps) {
    for (const char* text : {"alpha one", "beta", "ALPHA two", "gamma alpha", "  "}) buffer::add_item(game(), "main", text, false);
    buffer::buffer& main = buffer::current_buffer();
    main.index = 0;

    // Ctrl+Shift opens the search prompt as the screen's one substate. buffer_find closes the
    // prompt again.
    screen->buffer_options(KMOD_CTRL | KMOD_SHIFT);
    ASSERT_EQ(screen->substates.size(), 1u);
    EXPECT_EQ(last_spoken(), "Enter some text you would like to search for in your current buffer");
    screen->buffer_find("Alpha");
    EXPECT_TRUE(screen->substates.empty());
    EXPECT_EQ(main.index, 2);
    EXPECT_EQ(last_spoken(), "ALPHA two");
    screen->buffer_find("ALPHA");
    EXPECT_EQ(main.index, 3);
    speech::clear_history_for_tests();
    screen->buffer_find("alpha");
    EXPECT_EQ(main.index, 3) << "no wrap to the first item";
    EXPECT_EQ(spoken(), std::vector<std::string>{"Searching for alpha"});
    screen->buffer_find("  ");
    EXPECT_EQ(main.index, 4) << "blanks are searched for like any text";

    // An index of -1 sits before the first item, so item 0 is included in the search.
    main.index = -1;
    screen->buffer_find("alpha");
    EXPECT_EQ(main.index, 0);

    // An empty search text cancels, closes the prompt and keeps the index.
    screen->buffer_options(KMOD_CTRL);
    screen->buffer_find("");
    EXPECT_EQ(last_spoken(), "Canceled.");
    EXPECT_TRUE(screen->substates.empty());
    EXPECT_EQ(main.index, 0);
}

// None of these modifier combinations opens the link menu; only Alt+Shift does.
TEST_F(ReportsTest, TheLinkMenuOpensOnlyWebAddresses) {
    test_support::FakeBrowser browser;
    buffer::add_item(game(), "main", "see https://example.com/a now", false);
    buffer::current_buffer().index = 0;
    // Adds a second, non-web link by hand after the one found in the item's text, so the menu
    // lists it second.
    buffer::current_buffer().items[0]->urls.push_back({"", "", "file:///etc/passwd", "file:///etc/passwd"});

    for (int mod : {int(KMOD_NONE), int(KMOD_SHIFT), KMOD_CTRL | KMOD_ALT}) screen->buffer_options(static_cast<Uint16>(mod));
    EXPECT_TRUE(screen->substates.empty());

    // The menu's cursor starts before the first entry, so one Down selects the first link, two the
    // second and three "Close menu". Each label carries a trailing space.
    auto open_and_choose = [&](int downs) {
        screen->buffer_options(KMOD_ALT | KMOD_SHIFT);
        auto menu = std::dynamic_pointer_cast<Menu>(screen->substates.back());
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->title, "Choose a link to open it in your browser.");
        std::vector<std::string> labels;
        for (const MenuItem& item : menu->items) labels.push_back(label_text(item.label));
        EXPECT_EQ(labels, (std::vector<std::string>{"https://example.com/a ", "file:///etc/passwd ", "Close menu"}));
        // Builds the frame's events as `downs` copies of Down followed by one Return.
        Events keys(downs, press(SDLK_DOWN));
        keys.push_back(press(SDLK_RETURN));
        screen->update(keys);
        EXPECT_TRUE(screen->substates.empty()) << "the menu closes after the choice";
    };
    open_and_choose(2);  // refused, yet the menu closes
    open_and_choose(3);  // "Close menu"
    open_and_choose(1);
    EXPECT_EQ(browser.opened(1), std::vector<std::string>{"https://example.com/a"});

    // An item without links opens nothing.
    buffer::add_item(game(), "main", "plain words", false);
    buffer::current_buffer().index = 1;
    // With no links in the current item, no menu is opened.
    screen->buffer_options(KMOD_ALT);
    EXPECT_TRUE(screen->substates.empty());
}

// ---- what reaches the server ----------------------------------------------------------------------------

class ReportsServerTest : public test_support::GameTest {
protected:
    // Connects a polling client to the scripted server. screen points at the client's own
    // Gameplay, which the client keeps alive.
    void SetUp() override {
        GameTest::SetUp();
        client = test_support::connect_polling_client(game(), server);
        screen = client->event_handeler->gameplay.get();
    }
    // The client is released before the base teardown so that its networking stops first.
    void TearDown() override {
        client.reset();
        GameTest::TearDown();
    }
    // Holds the game lock around the action, because the network thread touches the same game
    // state.
    void act(const std::function<void()>& action) {
        std::lock_guard lock(game().lock);
        action();
    }
    // Every message named `event` once `marker` (sent after them on the same channel order) arrived.
    std::vector<GameServer::Message> named(const std::string& event) {
        // Collects every message received so far whose event matches, in arrival order.
        std::vector<GameServer::Message> found;
        for (auto& message : server.messages())
            if (message.event() == event) found.push_back(message);
        return found;
    }
    // Sends a last request and waits for it, so that anything the actions before it queued
    // has arrived too.
    void settle() {
        // who_online is sent last; the wait relies on messages arriving in the order they were
        // sent.
        act([&] { screen->who_online(KMOD_NONE); });
        ASSERT_TRUE(eventually([&] { return !named("who_online").empty(); }));
    }
    Player& player() { return *screen->player; }

    GameServer server;
    std::shared_ptr<Client> client;
    Gameplay* screen = nullptr;
};

TEST_F(ReportsServerTest, ExactBytesOfEachRequest) {
    struct Case {
        std::function<void()> action;
        std::string event;
        int channel;
        std::string bytes;
    };
    // Shift on the radar key adds a radius of 5. Right Alt with Ctrl opens the drop menu on the
    // menus channel instead. interact carries the player's angle and pitch. get_hp is sent only
    // once lock_weapon is false. A slash command given to chat2 goes out as plain chat text.
    const std::vector<Case> cases = {
        {[&] { screen->ping(KMOD_NONE); }, "ping", consts::CHANNEL_PING, R"({"event": "ping", "data": {}})"},
        {[&] { screen->online_server_list(KMOD_NONE); }, "who_online_m", consts::CHANNEL_MISC,
         R"({"event": "who_online_m", "data": {}})"},
        {[&] { screen->server_message(KMOD_NONE); }, "server_message", consts::CHANNEL_MISC,
         R"({"event": "server_message", "data": {}})"},
        {[&] { screen->open_inventory(KMOD_NONE); }, "open_inventory", consts::CHANNEL_MISC,
         R"({"event": "open_inventory", "data": {}})"},
        {[&] { screen->player_radar(KMOD_SHIFT); }, "player_radar", consts::CHANNEL_MAP,
         R"({"event": "player_radar", "data": {"radius": 5}})"},
        {[&] { screen->player_radar(KMOD_RALT | KMOD_CTRL); }, "open_drop_menu", consts::CHANNEL_MENUS,
         R"({"event": "open_drop_menu", "data": {}})"},
        {[&] {
             player().hfacing = 91.5;
             player().vfacing = -10;
             screen->interact(KMOD_NONE);
         },
         "interact", consts::CHANNEL_MISC, R"({"event": "interact", "data": {"angle": 91.5, "pitch": -10}})"},
        {[&] {
             player().lock_weapon = false;
             screen->get_hp(KMOD_NONE);
         },
         "get_hp", consts::CHANNEL_MISC, R"({"event": "get_hp", "data": {}})"},
        {[&] { screen->chat2("/mainmenu"); }, "chat", consts::CHANNEL_CHAT,
         R"({"event": "chat", "data": {"message": "/mainmenu"}})"},
        {[&] { screen->who_online(KMOD_NONE); }, "who_online", consts::CHANNEL_MISC,
         R"({"event": "who_online", "data": {}})"},
    };
    // Cases run in order and each one waits for its own event. A missing message stops the test.
    for (const Case& c : cases) {
        act(c.action);
        auto message = server.wait_for(c.event);
        ASSERT_TRUE(message) << c.event;
        EXPECT_EQ(message->channel, c.channel) << c.event;
        EXPECT_EQ(message->bytes, c.bytes);
    }
}

// lock_weapon, which is set outside a match, holds back get_hp. Being dead holds back the
// inventory and the plain radar. The Left Alt radar still sends open_drop_menu, and interact is
// still sent while dead.
TEST_F(ReportsServerTest, RequestsHeldBackByThePlayersState) {
    act([&] {
        ASSERT_TRUE(player().lock_weapon);  // outside a match
        screen->get_hp(KMOD_NONE);
        player().dead = true;
        screen->open_inventory(KMOD_NONE);
        screen->player_radar(KMOD_NONE);
        screen->player_radar(KMOD_LALT);
        screen->interact(KMOD_NONE);
    });
    settle();
    for (const char* held : {"get_hp", "open_inventory", "player_radar"}) EXPECT_TRUE(named(held).empty()) << held;
    EXPECT_EQ(named("open_drop_menu").size(), 1u);
    EXPECT_EQ(named("interact").size(), 1u);
}

// While pingging is set, a second ping is dropped. The server's ping reply clears the flag and
// speaks the round trip, after which a new ping is sent.
TEST_F(ReportsServerTest, APingIsPairedWithItsAnswer) {
    act([&] {
        screen->ping(KMOD_NONE);
        screen->ping(KMOD_NONE);
    });
    EXPECT_TRUE(screen->pingging);
    settle();
    EXPECT_EQ(named("ping").size(), 1u);
    server.send("ping");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(game().lock);
        return !screen->pingging;
    }));
    EXPECT_EQ(last_spoken().rfind("The ping took ", 0), 0u) << last_spoken();
    act([&] { screen->ping(KMOD_NONE); });
    ASSERT_TRUE(eventually([&] { return named("ping").size() == 2; }));
}

// Chat text may be at most 2000 characters, counted as characters rather than bytes. The
// setmapdata command is 11 + 1990 = 2001 characters and is still sent. A text one character long
// is too short, while " a" passes with its leading space kept.
TEST_F(ReportsServerTest, ChatLimits) {
    const std::string letters2000(2000, 'a');
    std::string accented;  // 2000 characters in 4000 bytes: the limit counts characters
    for (int i = 0; i < 2000; ++i) accented += "\xc3\xa9";
    const std::string setmapdata = "/setmapdata" + std::string(1990, 'x');

    act([&] {
        screen->chat(KMOD_NONE);
        EXPECT_EQ(last_spoken(), "Enter a chat message or a slash command");
        // A text that is too long keeps the prompt open for another try. One that is too short
        // closes it.
        screen->chat2(letters2000 + "a");
        EXPECT_EQ(last_spoken(), "message too long");
        EXPECT_EQ(screen->substates.size(), 1u) << "the prompt stays open";
        screen->chat2("x");
        EXPECT_EQ(last_spoken(), "Message is too short.");
        EXPECT_TRUE(screen->substates.empty());
        screen->chat(KMOD_NONE);
        screen->chat2(" \t ");
        EXPECT_EQ(last_spoken(), "Canceled.");
        screen->chat(KMOD_NONE);
        screen->chat2("");
        EXPECT_EQ(last_spoken(), "Canceled.");
        EXPECT_TRUE(screen->substates.empty());

        // Through the prompt itself: Escape cancels, Enter hands over the typed text.
        // The prompt reads the frame's events from the game.
        auto keys = [&](Events events) {
            game().events = std::move(events);
            screen->update(game().events);
        };
        screen->chat(KMOD_NONE);
        keys({press(SDLK_ESCAPE)});
        EXPECT_EQ(last_spoken(), "Canceled.");
        EXPECT_TRUE(screen->substates.empty());
        screen->chat(KMOD_NONE);
        keys({press(SDLK_h, "h"), press(SDLK_i, "i"), press(SDLK_RETURN)});
        EXPECT_TRUE(screen->substates.empty());
        // Empties game().events so the Return just used is not read again.
        keys({});

        screen->chat2(letters2000);
        screen->chat2(accented);
        screen->chat2(setmapdata);
        screen->chat2(" a");
        screen->map_chat(KMOD_NONE);
        EXPECT_EQ(last_spoken(), "Enter a map chat message or slash command");
        // The length check applies to the typed text, and "/mc " is added afterwards. So 2000
        // letters are sent as 2004 characters, while 2001 keep the prompt open.
        screen->map_chat2(letters2000 + "a");
        EXPECT_EQ(screen->substates.size(), 1u);
        screen->map_chat2("hello");
        EXPECT_TRUE(screen->substates.empty());
        screen->map_chat2(letters2000);
        screen->map_chat2(setmapdata);
    });
    settle();
    std::vector<std::string> sent;
    for (const auto& message : named("chat")) {
        EXPECT_EQ(message.channel, consts::CHANNEL_CHAT);
        sent.push_back(message.data().at("message").get<std::string>());
    }
    const std::vector<std::string> expected = {"hi", letters2000, accented, setmapdata, " a", "/mc hello",
                                               "/mc " + letters2000, "/mc " + setmapdata};
    ASSERT_EQ(sent.size(), expected.size());
    // The strings are compared with == so that a failure prints only the first 40 characters and
    // not 2000.
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(sent[i] == expected[i]) << i << ": " << sent[i].substr(0, 40) << "...";
    // Message 5 is the first map chat, "/mc hello", checked down to its exact bytes.
    EXPECT_EQ(named("chat")[5].bytes, R"({"event": "chat", "data": {"message": "/mc hello"}})");
}

}  // namespace
