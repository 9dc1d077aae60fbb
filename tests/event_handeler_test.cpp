/*
 * Tests how the client handles server events. Each test builds a screen stack through the fixture,
 * calls one EventHandeler member with JSON data through `call`, and then checks the stack, the
 * spoken text, the buffers and what the test GameServer received. Replies to the server (menu
 * choices, prompt answers, logout) are read back with `wait_for` and `events()`. Keyboard input is
 * fed in as frames of press and release events. A malformed payload is expected to throw
 * BadEventData, and several tests check which side effects have already happened by then.
 */
#include "event_handeler.h"

#include "audio/soundgroup.h"
#include "buffer.h"
#include "consts.h"
#include "game.h"
#include "gameplay.h"
#include "map.h"
#include "menu.h"
#include "networking.h"
#include "objects/player.h"
#include "options.h"
#include "platform/clipboard.h"
#include "speech.h"
#include "support/fake_browser.h"
#include "support/game_driver.h"
#include "support/handler_fixture.h"
#include "support/game_server.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <regex>

using test_support::eventually;
using test_support::GameServer;
using test_support::press;
using test_support::release;
using namespace std::chrono_literals;

namespace {

// Buffer state is not owned by the fixture, so it is cleared before the base setup and again after
// the base teardown. Without this, items from one test would show up in the next.
class EventHandelerTest : public test_support::HandlerTest {
protected:
    void SetUp() override {
        buffer::reset_for_tests();
        HandlerTest::SetUp();
    }
    void TearDown() override {
        HandlerTest::TearDown();
        buffer::reset_for_tests();
    }

    // The game screen on top of the stack, as after the login.
    void enter_game() {
        // `connected` swaps this placeholder state for the gameplay screen, leaving a stack of
        // one. Later menus and prompts then open as substates of gameplay.
        game().append(std::make_shared<State>(game()));
        call(&EventHandeler::connected, {{"username", "tester"}});
    }
    void keys(std::initializer_list<SDL_Keycode> presses) {
        // Each key gets its own frame holding its press and then its release, so a list of keys
        // acts like separate keystrokes.
        for (SDL_Keycode key : presses) frame({press(key), release(key)});
    }
    std::string menu_title_on_top() {
        // Returns an empty string when the top state is not a Menu, so a mismatch fails the
        // comparison instead of crashing.
        auto menu = std::dynamic_pointer_cast<Menu>(game().top());
        return menu ? menu->title : "";
    }
    static buffer::buffer* named(const std::string& name) {
        // Returns the first buffer with exactly this name, or nullptr when there is none.
        for (auto& b : buffer::buffers())
            if (b->name == name) return b.get();
        return nullptr;
    }
    static std::string newest_item(const std::string& name) {
        // An empty string covers both a missing buffer and an empty one.
        auto* b = named(name);
        return b && !b->items.empty() ? b->items.back()->text : "";
    }
};

// The lookup is exact and case-sensitive. "Speak", "speak " with a trailing space, the empty name,
// and names that are not events, such as "find", are all rejected.
TEST_F(EventHandelerTest, OnlyTheConnectionEventsOfThisClientAreInTheTable) {
    for (const char* name : {"create_fail", "create_done", "connected", "login_failed", "online", "offline", "kick",
                             "ping", "quit", "speak", "typing", "copy", "open_rules", "make_menu", "make_input",
                             "tickets_menu", "view_closed_tickets", "parse_map", "update_map", "rebuild_elements",
                             "open_door", "close_door"})
        EXPECT_TRUE(EventHandeler::find(name)) << name;
    for (const char* name : {"", "process_voice_data", "Speak", "speak ", "find"})
        EXPECT_FALSE(EventHandeler::find(name)) << name;
}

// A numeric username is stored as its text, so 7 becomes "7". The client connects and starts
// polling off the test thread, which is why that check waits with `eventually`.
TEST_F(EventHandelerTest, ConnectedPutsTheGameOnTopNamesThePlayerAndWelcomes) {
    game().append(std::make_shared<State>(game()));
    call(&EventHandeler::connected, {{"username", 7}});
    EXPECT_EQ(game().top(), handler->gameplay);
    EXPECT_EQ(game().stack.size(), 1u);
    EXPECT_EQ(gameplay().player_name, "7");
    EXPECT_EQ(last_spoken(), "Welcome. You are now online");
    EXPECT_TRUE(eventually([&] { return client->connected && client->should_poll; }));
}

// The gameplay screen is already on top when the missing username throws. The stack change comes
// before the name is read, and the welcome comes after it.
TEST_F(EventHandelerTest, ConnectedWithoutANameStillEntersTheGameButSaysNothing) {
    game().append(std::make_shared<State>(game()));
    EXPECT_THROW(call(&EventHandeler::connected, Json::object()), BadEventData);
    EXPECT_EQ(game().top(), handler->gameplay);
    EXPECT_EQ(gameplay().player_name, "");
    EXPECT_TRUE(spoken().empty());
}

// Data that is empty or falsy (an empty object, null, false, 0 or "") is ignored, and the login
// screen stays on top.
TEST_F(EventHandelerTest, LoginFailedWithEmptyDataKeepsWaiting) {
    auto waiting = std::make_shared<State>(game());
    game().append(waiting);
    for (const Json& data : {Json::object(), Json(), Json(false), Json(0), Json("")}) {
        call(&EventHandeler::login_failed, data);
        EXPECT_EQ(game().top(), waiting) << data.dump();
    }
    EXPECT_TRUE(spoken().empty());
}

// Both stacked states are replaced by the single main menu, whatever was open before.
TEST_F(EventHandelerTest, LoginFailedShowsTheMainMenuAndSpeaksTheReason) {
    game().append(std::make_shared<State>(game()));
    game().append(std::make_shared<State>(game()));
    call(&EventHandeler::login_failed, {{"message", "Wrong password."}});
    EXPECT_EQ(game().stack.size(), 1u);
    EXPECT_EQ(menu_title_on_top(), "Main menu.");
    EXPECT_EQ(last_spoken(), "Wrong password.");
}

// The payload, here "anything", is not read. Each result returns to the main menu with its own
// fixed message.
TEST_F(EventHandelerTest, AccountCreationResultsShowTheMainMenu) {
    const std::vector<std::pair<void (EventHandeler::*)(const Json&), std::string>> cases = {
        {&EventHandeler::create_done, "Account creation finished. You can now login using the given information"},
        {&EventHandeler::create_fail, "Account creation failed."},
    };
    for (const auto& [method, text] : cases) {
        game().append(std::make_shared<State>(game()));
        call(method, "anything");
        EXPECT_EQ(menu_title_on_top(), "Main menu.");
        EXPECT_EQ(last_spoken(), text);
    }
}

// A kick is logged twice, in "players" and in "main". Its text ends in a space, and the checks
// match it exactly.
TEST_F(EventHandelerTest, PresenceNoticesGoToThePlayersBuffer) {
    call(&EventHandeler::online, {{"username", 7}});
    EXPECT_EQ(newest_item("players"), "7 came online.");
    call(&EventHandeler::offline, {{"username", "ann"}});
    EXPECT_EQ(newest_item("players"), "ann went offline.");
    call(&EventHandeler::kick, {{"username", "bob"}});
    EXPECT_EQ(newest_item("players"), "bob was kicked by a moderator. ");
    EXPECT_EQ(newest_item("main"), "bob was kicked by a moderator. ");
}

// 0.0429 s before the call gives 42.9 ms, and whole milliseconds truncate that to 42. The regex
// allows up to 49 for time that passes before the handler reads the clock.
TEST_F(EventHandelerTest, PingSpeaksTheWholeMillisecondsAndAllowsTheNext) {
    gameplay().pingging = true;
    gameplay().last_ping_time = wall_clock_seconds() - 0.0429;
    call(&EventHandeler::ping, Json::object());
    EXPECT_TRUE(std::regex_match(last_spoken(), std::regex("The ping took 4[2-9]ms"))) << last_spoken();
    EXPECT_FALSE(gameplay().pingging);
}

// The quit event speaks at once but does not send the logout from this thread. The 100 ms wait
// shows nothing is sent until the next frame runs on the main loop.
TEST_F(EventHandelerTest, QuitSpeaksFirstThenLogsOutFromTheMainThread) {
    enter_game();
    call(&EventHandeler::quit, Json::object());
    EXPECT_EQ(last_spoken(), "your connection was closed.");
    EXPECT_FALSE(server.wait_for("logout", 100ms));
    frame();
    auto logout = server.wait_for("logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->bytes, R"({"event": "logout", "data": {"message": true}})");
    EXPECT_EQ(logout->channel, consts::CHANNEL_MISC);
}

// The loop runs once unmuted and once muted. The text always lands in the buffer and in speech
// history under the id "buffer_chat", while the sound source is added only when the buffer is not
// muted.
TEST_F(EventHandelerTest, SpeakIntoABufferKeepsThePlainTextInTheHistory) {
    for (bool muted : {false, true}) {
        buffer::reset_for_tests();
        speech::clear_history_for_tests();
        buffer::add_buffer("chat");
        named("chat")->muted = muted;
        const auto sounds_before = game().direct_soundgroup->unlabeled_sources.size();
        call(&EventHandeler::speak, {{"buffer", "chat"}, {"text", "hi there"}, {"sound", "ui/online.ogg"}});
        EXPECT_EQ(newest_item("chat"), "hi there");
        EXPECT_EQ(game().direct_soundgroup->unlabeled_sources.size(), sounds_before + (muted ? 0 : 1)) << muted;
        auto history = speech::history();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back().text, "hi there");
        EXPECT_EQ(history.back().id, std::optional<std::string>("buffer_chat"));
    }
    // A buffer name that does not exist yet is created on demand, and the text is added to it.
    call(&EventHandeler::speak, {{"buffer", "new one"}, {"text", "first"}});
    EXPECT_EQ(newest_item("new one"), "first");
}

// An empty string, null and false all count as "no buffer". The text is spoken directly and its
// history entry has no id.
TEST_F(EventHandelerTest, SpeakWithoutABufferIsSpokenDirectly) {
    for (const Json& no_buffer : {Json(""), Json(), Json(false)}) {
        speech::clear_history_for_tests();
        call(&EventHandeler::speak, {{"buffer", no_buffer}, {"text", "direct"}, {"interupt", false}, {"sound", ""}});
        EXPECT_EQ(spoken(), std::vector<std::string>{"direct"}) << no_buffer.dump();
        EXPECT_FALSE(speech::history().back().id);
    }
    // The missing "interupt" flag (spelled as in the protocol) throws before anything is spoken,
    // so the last spoken text is still the one from the loop.
    EXPECT_THROW(call(&EventHandeler::speak, {{"buffer", ""}, {"text", "no flag"}}), BadEventData);
    EXPECT_EQ(last_spoken(), "direct");
}

// An empty payload neither throws nor speaks, whatever the setting is.
TEST_F(EventHandelerTest, TypingIsSpokenOnlyWithTheSettingOn) {
    call(&EventHandeler::typing, Json::object());
    options::set("typing", false, false);
    call(&EventHandeler::typing, {{"message", "ann is typing"}});
    EXPECT_TRUE(spoken().empty());
    options::set("typing", true, false);
    call(&EventHandeler::typing, {{"message", "ann is typing"}});
    EXPECT_EQ(last_spoken(), "ann is typing");
}

TEST_F(EventHandelerTest, CopyPutsTheTextOnTheClipboard) {
    // The clipboard needs the SDL video subsystem, so it is started here and shut down at the end
    // of the test.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    call(&EventHandeler::copy, {{"data", "secret code"}});
    EXPECT_EQ(clipboard::get(), "secret code");
    // Without a "message" field the confirmation text is the fixed "Coppied", spelled as the
    // handler speaks it.
    EXPECT_EQ(last_spoken(), "Coppied");
    call(&EventHandeler::copy, {{"data", "x"}, {"message", "Link copied"}});
    EXPECT_EQ(last_spoken(), "Link copied");
    // A missing "data" field throws before the clipboard is written, so it still holds "x".
    EXPECT_THROW(call(&EventHandeler::copy, {{"message", "nothing"}}), BadEventData);
    EXPECT_EQ(clipboard::get(), "x");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// FakeBrowser records the URLs the handler opens. The web host comes from the environment
// variable, and "/agreement" is appended to it. The event data is never read.
TEST_F(EventHandelerTest, OpenRulesOpensTheAgreementPageOfTheWebHost) {
    test_support::FakeBrowser browser;
    setenv("QUORVANE_WEB_URL", "http://127.0.0.1:8123", 1);
    call(&EventHandeler::open_rules, "ignored");
    unsetenv("QUORVANE_WEB_URL");
    EXPECT_EQ(browser.opened(1), std::vector<std::string>{"http://127.0.0.1:8123/agreement"});
    EXPECT_TRUE(spoken().empty());
}

// The server's options are shown in order, followed by a "Close" item the client adds.
TEST_F(EventHandelerTest, ServerMenuAnswersOnTheMenuChannelUnderTheServersEventName) {
    enter_game();
    const Json data = {{"title", "Pick one"},
                       {"event", "shop answer"},
                       {"options",
                        {{{"title", "first"}, {"value", 1}, {"close", true}},
                         {{"title", "second"}, {"value", {{"id", 2}}}, {"close", false}}}}};
    call(&EventHandeler::make_menu, data);
    ASSERT_EQ(gameplay().substates.size(), 1u);
    auto menu = std::dynamic_pointer_cast<Menu>(gameplay().substates.back());
    ASSERT_TRUE(menu);
    std::vector<std::string> labels;
    for (const auto& item : menu->items) labels.push_back(label_text(item.label));
    EXPECT_EQ(labels, (std::vector<std::string>{"first", "second", "Close"}));

    // The cursor starts before the first item, so two downs select "second". Its reply wraps the
    // raw value as {"value": ...} and goes on the menus channel under the server's own event name.
    // Because "close" is false, the menu stays open.
    keys({SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});  // "second": answered, the menu stays
    auto answer = server.wait_for("shop answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, R"({"event": "shop answer", "data": {"value": {"id": 2}}})");
    EXPECT_EQ(answer->channel, consts::CHANNEL_MENUS);
    EXPECT_EQ(gameplay().substates.size(), 1u);

    // With "close" true, the menu is removed first and the reply is sent afterwards. The send is
    // asynchronous, hence the wait for a second event.
    keys({SDLK_UP, SDLK_RETURN});  // "first": the menu closes, then the answer goes
    ASSERT_TRUE(eventually([&] { return server.events().size() == 2; }));
    EXPECT_EQ(server.messages().back().data(), (Json{{"value", 1}}));
    EXPECT_TRUE(gameplay().substates.empty());

    call(&EventHandeler::make_menu, data);
    // Escape closes the menu without replying. The short sleep gives any stray reply time to
    // arrive before the event list is compared.
    keys({SDLK_ESCAPE});  // closes and sends nothing
    EXPECT_TRUE(gameplay().substates.empty());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.events(), (std::vector<std::string>{"shop answer", "shop answer"}));
}

// In order, the faulty payloads are: an option with no "close" flag, options that are not a list,
// a menu with no title, and an option that is not an object. Each one throws before a menu is
// pushed.
TEST_F(EventHandelerTest, FaultyServerMenusShowNothingAndUnanswerableOnesCloseQuietly) {
    enter_game();
    const std::vector<Json> faulty = {
        {{"title", "x"}, {"event", "e"}, {"options", {{{"title", "a"}, {"value", 1}, {"close", true}}, {{"title", "b"}, {"value", 2}}}}},
        {{"title", "x"}, {"event", "e"}, {"options", "not a list"}},
        {{"event", "e"}, {"options", Json::array()}},
        {{"title", "x"}, {"event", "e"}, {"options", {"not an object"}}},
    };
    for (const auto& data : faulty) {
        EXPECT_THROW(call(&EventHandeler::make_menu, data), BadEventData) << data.dump();
        EXPECT_TRUE(gameplay().substates.empty()) << data.dump();
    }
    // A missing "event" is accepted here, and an empty option list still gives a menu with only
    // the added "Close" item.
    call(&EventHandeler::make_menu, {{"title", "only close"}, {"options", Json::array()}});
    auto menu = std::dynamic_pointer_cast<Menu>(gameplay().substates.back());
    ASSERT_EQ(menu->items.size(), 1u);
    EXPECT_EQ(label_text(menu->items[0].label), "Close");

    // A menu without "event" is closed on a choice and answers nothing.
    call(&EventHandeler::make_menu, {{"title", "t"}, {"options", {{{"title", "a"}, {"value", 1}, {"close", true}}}}});
    // Down selects "a", which closes its menu. The count drops back to one because the "only
    // close" menu is still open underneath.
    keys({SDLK_DOWN, SDLK_RETURN});
    EXPECT_EQ(gameplay().substates.size(), 1u);
}

// A menu left open by a connection that has since been replaced answers nobody: the later
// connection's server never asked.
TEST_F(EventHandelerTest, AServerMenuOfAnEndedConnectionAnswersNobody) {
    enter_game();
    call(&EventHandeler::make_menu,
         {{"title", "old"}, {"event", "old answer"}, {"options", {{{"title", "a"}, {"value", 1}, {"close", false}}}}});
    // A second polling client takes over the connection while the old menu is still open.
    auto later = test_support::connect_polling_client(game(), server);
    ASSERT_NE(later, client);
    keys({SDLK_DOWN, SDLK_RETURN});
    // The marker is sent after the choice. Waiting for it gives any reply from the old menu time
    // to reach the server before the event list is scanned.
    later->send(0, "marker");
    ASSERT_TRUE(server.wait_for("marker"));
    for (const auto& event : server.events()) EXPECT_NE(event, "old answer");
    later->stop();
}

// The prompt text is spoken when the input opens. The answer sends the typed text as "value" and
// returns the server's "data" unchanged, so 42 comes back as 42.
TEST_F(EventHandelerTest, ServerPromptAnswersTheTextAndEchoesTheServersData) {
    enter_game();
    const Json data = {{"prompt", "Your name?"}, {"event", "name answer"}, {"data", 42}};
    call(&EventHandeler::make_input, data);
    EXPECT_EQ(last_spoken(), "Your name?");
    // A press carrying text types "Bo" in one frame. Typing is also what sends the set_typing
    // event checked below.
    frame({press(SDLK_UNKNOWN, "Bo")});
    keys({SDLK_RETURN});
    auto answer = server.wait_for("name answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, R"({"event": "name answer", "data": {"value": "Bo", "data": 42}})");
    EXPECT_EQ(answer->channel, consts::CHANNEL_MENUS);
    EXPECT_TRUE(gameplay().substates.empty());
    // Typing into it raised the typing indicator through the same client.
    auto typing = server.wait_for("set_typing");
    ASSERT_TRUE(typing);
    EXPECT_EQ(typing->bytes, R"({"event": "set_typing", "data": {"typing": true}})");

    // A "default" prefills the field, so Return with nothing typed answers "preset".
    Json with_default = data;
    with_default["default"] = "preset";
    with_default["event"] = "second";
    call(&EventHandeler::make_input, with_default);
    keys({SDLK_RETURN});
    auto second = server.wait_for("second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data(), (Json{{"value", "preset"}, {"data", 42}}));

    with_default["event"] = "third";
    call(&EventHandeler::make_input, with_default);
    // Escape still answers the prompt, but with an empty value instead of the default.
    keys({SDLK_ESCAPE});
    auto third = server.wait_for("third");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->data(), (Json{{"value", ""}, {"data", 42}}));
}

// One payload lacks "data" and the other lacks "event". Either way Return closes the input without
// sending anything, and the marker confirms the client was still sending.
TEST_F(EventHandelerTest, PromptWithoutEventOrDataClosesWithoutAnAnswer) {
    enter_game();
    for (const Json& data : {Json{{"prompt", "p"}, {"data", 1}}, Json{{"prompt", "p"}, {"event", "e"}}}) {
        call(&EventHandeler::make_input, data);
        keys({SDLK_RETURN});
        EXPECT_TRUE(gameplay().substates.empty()) << data.dump();
    }
    client->send(0, "marker");
    ASSERT_TRUE(server.wait_for("marker"));
    for (const auto& event : server.events()) EXPECT_NE(event, "e");
}

// An empty object or null does nothing for either ticket event. An object without "tickets"
// throws, but an empty ticket list still opens a menu. Each event pushes its own menu, so the
// stack holds the base state plus two.
TEST_F(EventHandelerTest, TicketEventsOpenTheTicketMenuOnlyWithTickets) {
    auto base = std::make_shared<State>(game());
    game().append(base);
    for (const Json& empty : {Json::object(), Json()}) {
        call(&EventHandeler::tickets_menu, empty);
        call(&EventHandeler::view_closed_tickets, empty);
    }
    EXPECT_EQ(game().top(), base);
    EXPECT_THROW(call(&EventHandeler::tickets_menu, {{"other", 1}}), BadEventData);
    call(&EventHandeler::tickets_menu, {{"tickets", Json::array()}});
    call(&EventHandeler::view_closed_tickets, {{"tickets", Json::array()}});
    EXPECT_EQ(game().stack.size(), 3u);
    EXPECT_EQ(menu_title_on_top(), "tickets");
}

// ---- the map and its doors --------------------------------------------------------------------------

Json map_record(Json elements, double max = 10) {
    return Json{{"minx", 0}, {"miny", 0}, {"minz", 0}, {"maxx", max}, {"maxy", max}, {"maxz", max},
                {"elements", std::move(elements)}};
}

// Wraps element data in the {"type", "data"} form used by the map events.
Json element(const std::string& type, Json data) { return Json{{"type", type}, {"data", std::move(data)}}; }

TEST_F(EventHandelerTest, AMapSentByTheServerIsLoadedAndTheCharacterPlacedAnywhere) {
    // DispatchLog records each dispatched event's name and channel. Here the event travels through
    // the real connection instead of being called directly.
    test_support::DispatchLog dispatched(*client);
    const Json elements = Json::array({
        element("platform", {{"minx", 0}, {"maxx", 10}, {"miny", 0}, {"maxy", 10}, {"type", "grass"}}),
        element("zone", {{"minx", 1e299}, {"maxx", 1e301}, {"miny", -50}, {"maxy", -30}, {"minz", 0}, {"maxz", 9},
                         {"innerText", "far field"}}),
        element("ambience", {{"minx", 0}, {"maxx", 1}}),
        element("entity", {{"name", "bob"}, {"x", 1}, {"y", 1}, {"z", 0}}),
    });
    // Far beyond the bounds, and beyond what the audio library can place a listener at.
    server.send("parse_map", {{"data", map_record(elements)}, {"x", 1e300}, {"y", -40.5}, {"z", 7}},
                consts::CHANNEL_MAP);
    ASSERT_TRUE(dispatched.wait_count(1));
    // Dispatch runs on another thread, so the game lock is held while its results are read.
    std::lock_guard lock(game().lock);
    EXPECT_EQ(dispatched.entries()[0], (std::pair<std::string, int>{"parse_map", consts::CHANNEL_MAP}));
    const Player& player = *gameplay().player;
    // The player is placed exactly where the server said, even though 1e300 lies far outside the
    // 0..10 bounds.
    EXPECT_EQ(player.x, 1e300);
    EXPECT_EQ(player.y, -40.5);
    EXPECT_EQ(player.z, 7);
    // The audio listener cannot take 1e300, so x is clamped to the largest float, while y and z
    // pass through unchanged.
    EXPECT_EQ(game().audio_mngr->position(), (al::Vec3{std::numeric_limits<float>::max(), -40.5, 7}));
    EXPECT_EQ(gameplay().map->get_tile_at(3, 3, 0), "grass");
    EXPECT_TRUE(gameplay().map->entities.find("bob"));
    // The ambience without "miny" is reported as an error but does not stop the load. The zone
    // around the far-off player is spoken after the error.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Map Error: ambience: missing field \"miny\"", "far field"}));
}

TEST_F(EventHandelerTest, AFullLoadDropsEveryAnimationAnUpdateOnlyTheCancelableOnes) {
    // The three animations differ only in their last argument, which the check below reads back as
    // `cancelable`.
    const auto start_animations = [&] {
        game().automations.clear();
        game().automate({}, 1, 60000, {}, 20, {}, 0.0, true);
        game().automate({}, 1, 60000, {}, 20, {}, 0.0, false);
        game().automate({}, 1, 60000, {}, 20, {}, 0.0, true);
    };
    const Json record = map_record(Json::array());
    start_animations();
    // An update drops the two cancelable animations and keeps the one that is not cancelable.
    call(&EventHandeler::update_map, {{"data", record}});
    ASSERT_EQ(game().automations.size(), 1u);
    EXPECT_FALSE(game().automations[0]->cancelable);

    start_animations();
    // A full load clears every animation, cancelable or not.
    call(&EventHandeler::parse_map, {{"data", record}, {"x", 1}, {"y", 1}, {"z", 0}});
    EXPECT_TRUE(game().automations.empty());
}

TEST_F(EventHandelerTest, AnUpdateKeepsTheEntitiesAndThePlaceOfTheCharacter) {
    call(&EventHandeler::parse_map,
         {{"data", map_record(Json::array({element("entity", {{"name", "bob"}, {"x", 1}, {"y", 1}, {"z", 0}})}))},
          {"x", 2},
          {"y", 3},
          {"z", 0}});
    const auto bob = gameplay().map->entities.find("bob");
    // Water state is set up here so the test can show that the update resets it.
    gameplay().player->in_water = true;
    game().ignore_others_water = true;
    game().exclude_water.push_back(bob->soundgroup);
    call(&EventHandeler::update_map,
         {{"data", map_record(Json::array({element("zone", {{"maxx", 5}, {"maxy", 5}, {"innerText", "yard"}})}))}});
    // The same entity object survives the update, while all water state is cleared. The player
    // keeps the position from the full load, since an update carries no x, y or z.
    EXPECT_EQ(gameplay().map->entities.find("bob"), bob);
    EXPECT_FALSE(gameplay().player->in_water);
    EXPECT_FALSE(game().ignore_others_water);
    EXPECT_TRUE(game().exclude_water.empty());
    EXPECT_EQ(gameplay().player->x, 2);
    EXPECT_EQ(gameplay().player->y, 3);
    EXPECT_EQ(last_spoken(), "yard") << "the camera heard the new elements";
}

TEST_F(EventHandelerTest, RebuiltElementsAreSpawnedOneByOneAndAFaultyOneIsReported) {
    // Elements are spawned one at a time. The second zone has id 1.0, which matches the first
    // zone's id 1 and replaces it. The unknown type "fountain" is skipped without any speech. The
    // entity with an extra field "a" is reported and not spawned.
    call(&EventHandeler::rebuild_elements,
         {{"elements", Json::array({
                           element("zone", {{"maxx", 5}, {"maxy", 5}, {"innerText", "yard"}, {"id", 1}}),
                           element("fountain", {{"maxx", 5}}),
                           element("entity", {{"name", "bob"}, {"x", 1}, {"y", 1}, {"z", 0}, {"hp", 5}, {"a", 1}}),
                           element("zone", {{"maxx", 5}, {"maxy", 5}, {"innerText", "garden"}, {"id", 1.0}}),
                       })}});
    EXPECT_EQ(gameplay().map->zone_list.size(), 1u);
    EXPECT_EQ(gameplay().map->get_zone_at(1, 1, 0), "garden");
    EXPECT_TRUE(gameplay().map->entities.empty());
    EXPECT_EQ(spoken(), (std::vector<std::string>{"Map Error: entity: unexpected field \"a\""}));

    // An element without data ends the event there.
    EXPECT_THROW(call(&EventHandeler::rebuild_elements,
                      {{"elements", Json::array({element("door", {{"maxx", 1}}), Json{{"type", "door"}},
                                                 element("door", {{"maxx", 1}})})}}),
                 BadEventData);
    EXPECT_EQ(gameplay().map->door_list.size(), 1u);
}

TEST_F(EventHandelerTest, DoorEventsSwitchTheDoorAtThePointOrSayThereIsNone) {
    // Door a covers x and y from 2 to 3. Door b covers only the point (3, 3), which also lies
    // inside door a's range.
    call(&EventHandeler::rebuild_elements,
         {{"elements", Json::array({element("door", {{"minx", 2}, {"maxx", 3}, {"miny", 2}, {"maxy", 3}, {"id", "a"}}),
                                    element("door", {{"minx", 3}, {"maxx", 3}, {"miny", 3}, {"maxy", 3}, {"id", "b"}})})}});
    const auto door_a = (*gameplay().map).door_list[0];
    const auto door_b = (*gameplay().map).door_list[1];
    // Each case names the door that should switch, or leaves it null and names the error that
    // should be spoken.
    const struct {
        void (EventHandeler::*event)(const Json&);
        Json data;
        std::shared_ptr<Door> switched;
        bool open;
        const char* spoken;
    } cases[] = {
        {&EventHandeler::open_door, {{"x", 2.5}, {"y", 2.9}, {"z", 0.4}, {"locked", 1}, {"silent", true}}, door_a,
         true, nullptr},
        {&EventHandeler::open_door, {{"x", 3}, {"y", 3}, {"z", 0}, {"locked", false}, {"silent", false}}, door_b,
         true, nullptr},
        {&EventHandeler::close_door, {{"x", 3.9}, {"y", 3}, {"z", 0}, {"locked", "yes"}}, door_b, false, nullptr},
        {&EventHandeler::open_door, {{"x", 4}, {"y", 2}, {"z", 0}}, nullptr, false, "error opening door"},
        {&EventHandeler::close_door, {{"x", 2}, {"y", 2}, {"z", 1}}, nullptr, false, "error closing door"},
    };
    for (const auto& c : cases) {
        speech::clear_history_for_tests();
        // Both doors start in the opposite of the expected state, so a switch is visible and a
        // missed door stays unchanged.
        door_a->is_open = door_b->is_open = !c.open;
        call(c.event, c.data);
        if (c.switched) {
            EXPECT_EQ(c.switched->is_open, c.open) << c.data.dump();
            EXPECT_EQ(c.switched->locked, c.data["locked"]) << c.data.dump();
            EXPECT_TRUE(spoken().empty()) << c.data.dump();
        } else {
            EXPECT_EQ(spoken(), (std::vector<std::string>{c.spoken})) << c.data.dump();
            EXPECT_EQ(door_a->is_open, !c.open);
        }
    }
    // A door found, but nothing to switch it with: dropped before it changes.
    door_a->is_open = false;
    // This data has no "silent" field. The close_door cases above worked without it, but open_door
    // needs it.
    EXPECT_THROW(call(&EventHandeler::open_door, {{"x", 2}, {"y", 2}, {"z", 0}, {"locked", true}}), BadEventData);
    EXPECT_FALSE(door_a->is_open);
}

}  // namespace
