// Login, account setting and account creation, against the scripted game server and a local
// web host: from the main menu into the game and back.
#include "buffer.h"
#include "consts.h"
#include "event_handeler.h"
#include "gameplay.h"
#include "menu.h"
#include "menus.h"
#include "networking.h"
#include "options.h"
#include "platform/clipboard.h"
#include "speech.h"
#include "support/fake_browser.h"
#include "support/game_driver.h"
#include "support/game_server.h"
#include "support/http_server.h"
#include "virtual_input.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using test_support::GameServer;
using test_support::HttpServer;
using test_support::press;
using test_support::release;
using namespace std::chrono_literals;

namespace {

// Each test gets a scripted GameServer and an HttpServer. SetUp points the game at them through
// the web URL environment variable and the host and port options. It also serves a latest version
// equal to the client's own, so a login passes the version check unless a test replaces that
// reply.
class LoginTest : public test_support::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // Buffers are reset both before and after a test so that chat lines from one test never
        // show up in the next.
        buffer::reset_for_tests();
        web.serve("/latest_version.txt", {.body = "0.33.5\n"});
        // The last argument 1 overwrites any value already in the environment.
        setenv("QUORVANE_WEB_URL", web.base_url().c_str(), 1);
        options::set("host", "127.0.0.1", false);
        options::set("port", server.port(), false);
    }
    void TearDown() override {
        // Unset so that later tests do not reach a web server that has already stopped.
        unsetenv("QUORVANE_WEB_URL");
        GameTest::TearDown();
        buffer::reset_for_tests();
    }

    // Frames of 1 ms of frame time (the connection time-out stays far) until `done` holds.
    bool frames_until(const std::function<bool()>& done) {
        // The real-time deadline of 5 s bounds the loop even if `done` never holds, while each
        // frame passes only 1 ms of frame time.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            frame({}, 1);
            // The sleep gives the servers and the network thread real time to act between frames.
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    void keys(std::initializer_list<SDL_Keycode> presses) {
        // Press and release go into a single frame for each key.
        for (SDL_Keycode key : presses) frame({press(key), release(key)});
    }
    void type_and_enter(const std::string& text) {
        // SDLK_UNKNOWN with a text delivers the text as typed characters rather than as a key.
        frame({press(SDLK_UNKNOWN, text)});
        keys({SDLK_RETURN});
    }
    std::string top_menu_title() {
        // The stack is read under the game lock because the network thread may change it.
        std::lock_guard lock(game().lock);
        auto menu = std::dynamic_pointer_cast<Menu>(game().top());
        // An empty title means the top screen is not a Menu.
        return menu ? menu->title : "";
    }
    std::shared_ptr<Gameplay> top_gameplay() {
        std::lock_guard lock(game().lock);
        return std::dynamic_pointer_cast<Gameplay>(game().top());
    }

    GameServer server;
    HttpServer web;
};

TEST_F(LoginTest, TheWholeRoadFromTheMainMenuIntoTheGameAndBack) {
    menus::main_menu(game());
    keys({SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});  // "Set account"
    type_and_enter("road tester");
    type_and_enter("pass word");
    // The space in the typed name is stored as a hyphen, while the password keeps its space.
    EXPECT_EQ(options::get("username"), "road-tester");
    EXPECT_EQ(options::get("password"), "pass word");

    // A zero wait only polls, so frames keep running until the login message has arrived.
    ASSERT_TRUE(frames_until([&] { return server.wait_for("login", 0ms).has_value(); }));
    auto login = server.wait_for("login");
    // The bytes are compared exactly, including member order and the spacing after colons and
    // commas.
    EXPECT_EQ(login->bytes, R"({"event": "login", "data": {"username": "road-tester", "password": "pass word"}})");
    EXPECT_EQ(login->channel, consts::CHANNEL_MISC);
    const auto said = spoken();
    const std::vector<std::string> expected = {"Checking version...", "Connecting to the server. Please wait...",
                                               "done.", "Logging in. Please wait..."};
    ASSERT_GE(said.size(), expected.size());
    // Only the last four speeches are compared, because menu speech comes before them.
    EXPECT_EQ(std::vector<std::string>(said.end() - 4, said.end()), expected);

    // The server's "connected" event must replace the waiting screen with Gameplay on top.
    server.send("connected", {{"username", "road-tester"}});
    ASSERT_TRUE(frames_until([&] { return top_gameplay() != nullptr; }));
    auto gameplay = top_gameplay();
    EXPECT_EQ(gameplay->player_name, "road-tester");
    EXPECT_EQ(last_spoken(), "Welcome. You are now online");
    auto client = game().network;
    ASSERT_TRUE(client);
    // The network thread sets these flags on its own, so the test waits for them rather than
    // reading them once.
    ASSERT_TRUE(test_support::eventually([&] { return client->should_poll && client->connected.load(); }));

    // From here the network thread handles the server's events, frames or not.
    server.send("speak", {{"buffer", "chat"}, {"text", "hello road"}, {"sound", ""}}, consts::CHANNEL_CHAT);
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard lock(game().lock);
        for (auto& b : buffer::buffers())
            if (b->name == "chat" && !b->items.empty()) return b->items.back()->text == "hello road";
        return false;
    }));

    // A one-option menu whose choice closes it; the chosen value must come back under the menu's
    // event name.
    server.send("make_menu", {{"title", "Vote"},
                              {"event", "vote"},
                              {"options", {{{"title", "yes"}, {"value", "y"}, {"close", true}}}}});
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard lock(game().lock);
        // The menu arrives as a substate of the gameplay screen, not as a new stack entry.
        return gameplay->substates.size() == 1;
    }));
    keys({SDLK_DOWN, SDLK_RETURN});
    auto vote = server.wait_for("vote");
    ASSERT_TRUE(vote);
    EXPECT_EQ(vote->bytes, R"({"event": "vote", "data": {"value": "y"}})");
    EXPECT_EQ(vote->channel, consts::CHANNEL_MENUS);

    server.disconnect();
    // After the disconnect, only the main menu may remain, the game drops its client, and the old
    // client must have been asked to stop.
    ASSERT_TRUE(frames_until([&] { return top_menu_title() == "Main menu."; }));
    EXPECT_EQ(game().stack.size(), 1u);
    EXPECT_EQ(game().network, nullptr);
    EXPECT_TRUE(client->stop_requested());
}

TEST_F(LoginTest, AccountCreationSendsTheExactCreateMessage) {
    // The fake browser records the URLs opened, so the agreement page can be checked without a
    // real browser.
    test_support::FakeBrowser browser;
    menus::main_menu(game());
    game().create_account();
    EXPECT_EQ(top_menu_title(), "Do you agree with this game's agreement?");
    EXPECT_EQ(browser.opened(1), std::vector<std::string>{web.base_url() + "/agreement"});
    keys({SDLK_DOWN, SDLK_RETURN});  // "Yes, I have read, ..."
    type_and_enter("Zo\xC3\xAB Q");
    // Leading and trailing spaces in a password are kept exactly.
    type_and_enter(" pw \xC3\xA9 ");
    ASSERT_TRUE(frames_until([&] { return server.wait_for("create", 0ms).has_value(); }));
    auto create = server.wait_for("create");
    EXPECT_EQ(create->bytes, R"({"event": "create", "data": {"username": "Zo\u00eb-Q", "password": " pw \u00e9 "}})");
    EXPECT_EQ(last_spoken(), "Please wait. Creating your account...");

    server.send("create_done");
    ASSERT_TRUE(frames_until([&] { return top_menu_title() == "Main menu."; }));
    EXPECT_EQ(last_spoken(), "Account creation finished. You can now login using the given information");
}

TEST_F(LoginTest, AccountNameAndPasswordLimits) {
    struct Case {
        std::string name;
        bool accepted;
    };
    // Names must have 4 to 25 characters, counting characters, not bytes: four two-byte characters
    // (8 bytes) pass. "a b" has only 3 characters and fails, while " a b" has 4 and passes.
    for (const auto& c : std::vector<Case>{{"abc", false},
                                           {"abcd", true},
                                           {std::string(25, 'n'), true},
                                           {std::string(26, 'n'), false},
                                           {"a b", false},
                                           {" a b", true},
                                           {"", false},
                                           {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true}}) {
        // A plain State on a fresh stack makes the result readable from the top: a rejected name
        // returns to the main menu.
        game().stack.clear();
        game().append(std::make_shared<State>(game()));
        // "before" is a marker; it changes only if the name was accepted and stored.
        options::set("username", "before", false);
        game().create_account2(c.name);
        EXPECT_EQ(options::get("username") != "before", c.accepted) << c.name;
        EXPECT_EQ(top_menu_title() == "Main menu.", !c.accepted) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(last_spoken(), "Error. Make sure your username is in the range of 4-25 characters.");
        }
    }
    for (auto [password, accepted] : std::vector<std::pair<std::string, bool>>{
             {std::string(69, 'p'), true}, {std::string(70, 'p'), false}, {"   ", false}}) {
        game().stack.clear();
        game().append(std::make_shared<State>(game()));
        game().create_account3(password);
        EXPECT_EQ(top_menu_title() == "Main menu.", !accepted) << password.size();
        // An accepted password starts a network client for account creation, and the test drops it
        // again before the next case.
        EXPECT_EQ(game().network != nullptr, accepted) << password.size();
        if (password.size() == 70) {
            EXPECT_EQ(last_spoken(), "Your password must be less than 70 characters.");
        }
        if (password == "   ") {
            EXPECT_EQ(last_spoken(), "Canceled.");
        }
        game().network.reset();
    }
}

TEST_F(LoginTest, SetAccountReplacesWhitespaceAndCancelsBlankEntries) {
    auto menu = std::make_shared<State>(game());
    game().append(menu);
    game().set_account();
    // Each whitespace character, leading, inner tab and trailing, becomes one hyphen: " two\twords
    // " gives "-two-words-".
    game().set_account2(" two\twords ");
    EXPECT_EQ(options::get("username"), "-two-words-");
    // Finishing with only whitespace cancels and returns to the screen that was on top before.
    game().set_account_done(" \t ");
    EXPECT_EQ(game().top(), menu);
    EXPECT_EQ(last_spoken(), "Canceled.");
    game().set_account();
    game().set_account2("   ");
    EXPECT_EQ(game().top(), menu);
    EXPECT_EQ(last_spoken(), "Canceled.");
}

// Typed into the password prompts of both flows: every speech that could say the password
// (echo, word, line, selection, select-all, deletion, copy, history recall) says "*" instead;
// nothing of it reaches the window's text, the clipboard or the history of entered texts.
TEST_F(LoginTest, PasswordPromptsNeverRevealThePassword) {
    // The clipboard needs the video subsystem, which is shut down again at the end.
    SDL_InitSubSystem(SDL_INIT_VIDEO);  // the clipboard
    // No character of the password occurs in any of the editor's fixed words.
    const std::string secret_characters = "QZX9K8";
    const auto reveals = [&](const std::string& text) {
        return text.find_first_of(secret_characters) != std::string::npos;
    };
    const auto key = [](SDL_Keycode code, const std::string& text = "", Uint16 mod = KMOD_NONE) {
        return Events{press(code, text, mod), release(code)};
    };
    struct Step {
        const char* what;
        Events events;
        const char* said;  // the one speech of the step that stands for the password
    };
    // The steps type, move, select, copy and delete through the prompt, and must leave exactly
    // `password` (below) behind, which is checked after the last step.
    const std::vector<Step> steps = {
        {"recall", key(SDLK_UP, "", KMOD_LALT), "*"},
        {"recall back", key(SDLK_DOWN, "", KMOD_LALT), "*"},
        {"echo", key(SDLK_UNKNOWN, "QZ"), "*"},
        {"word", key(SDLK_SPACE, " "), "*"},
        {"echo", key(SDLK_UNKNOWN, "X9"), "*"},
        {"new line", key(SDLK_RETURN, "", KMOD_LSHIFT), "*"},
        {"echo", key(SDLK_UNKNOWN, "K8"), "*"},
        {"line", key(SDLK_UP), "*"},
        {"line", key(SDLK_DOWN), "*"},
        {"move word", key(SDLK_LEFT, "", KMOD_LCTRL), "*"},
        {"move word", key(SDLK_RIGHT, "", KMOD_LCTRL), "*"},
        {"character", key(SDLK_LEFT), "*"},
        {"select word", key(SDLK_LEFT, "", KMOD_LCTRL | KMOD_LSHIFT), "* selected. "},
        {"unselect", key(SDLK_RIGHT, "", KMOD_LSHIFT), "* unselected. "},
        {"select to top", key(SDLK_HOME, "", KMOD_LSHIFT), "selected *"},
        {"select to bottom", key(SDLK_END, "", KMOD_LSHIFT), "selected *"},
        {"select all", key(SDLK_a, "", KMOD_LCTRL), "selected *"},
        {"copy", key(SDLK_c, "", KMOD_LCTRL), "coppied: *"},
        {"end", key(SDLK_END), "*"},
        {"delete", key(SDLK_BACKSPACE), "* deleted. "},
        {"echo", key(SDLK_UNKNOWN, "8"), "*"},
        {"delete word", key(SDLK_BACKSPACE, "", KMOD_LCTRL), "deleted *"},
        {"echo", key(SDLK_UNKNOWN, " K8"), "*"},
    };
    // The shift-Return step is expected to leave "\r\n" in the text.
    const std::string password = "QZ X9\r\n K8";

    const std::vector<std::pair<const char*, std::function<void()>>> flows = {
        {"set account", [&] { game().set_account(); }},
        {"account creation", [&] { game().create_account2("road tester"); }},
    };
    for (const auto& [flow, open_name_prompt] : flows) {
        SCOPED_TRACE(flow);
        speech::clear_history_for_tests();
        clipboard::put("before");
        game().append(std::make_shared<State>(game()));
        open_name_prompt();
        // The set-account flow asks for the name first, while account creation starts at the
        // password prompt.
        if (std::string(flow) == "set account") type_and_enter("road tester");
        // `hidden` marks the prompt as a password prompt; every check below depends on it.
        ASSERT_TRUE(game().input->hidden);
        for (const Step& step : steps) {
            const auto said = test_support::printed_speech([&] { frame(step.events); });
            // Each step must produce its "*" form, and no spoken line may hold a password
            // character.
            EXPECT_NE(std::find(said.begin(), said.end(), step.said), said.end()) << step.what;
            for (const auto& line : said) EXPECT_FALSE(reveals(line)) << step.what << ": " << line;
        }
        EXPECT_EQ(game().input->current_text(), password);
        keys({SDLK_RETURN});

        EXPECT_EQ(options::get("password"), password);
        EXPECT_FALSE(game().input->hidden);
        // Copying while the text was hidden must leave the clipboard unchanged.
        EXPECT_EQ(clipboard::get(), "before");
        for (const auto& entry : speech::history()) EXPECT_FALSE(reveals(entry.text)) << entry.text;
        for (const auto& entry : game().input_history) EXPECT_FALSE(reveals(entry)) << entry;
        // The next prompt starts with nothing of the password, not even a selection to copy.
        game().append(game().input->run("Next", false, "", [](const std::string&) {}));
        EXPECT_FALSE(game().input->hidden);
        const auto said = test_support::printed_speech([&] { frame(key(SDLK_c, "", KMOD_LCTRL)); });
        for (const auto& line : said) EXPECT_FALSE(reveals(line)) << line;
        game().stack.clear();
        game().network.reset();
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST_F(LoginTest, LoginStopsWithoutAConnectionWhenTheVersionDiffersOrIsUnknown) {
    options::set("username", "someone", false);
    options::set("password", "secret", false);
    // Any differing version stops the login, an older one too; the trailing newline is trimmed
    // before comparing. An unreadable body or a 404 gives the "unable to check" message instead.
    for (const auto& [body, status, text] : std::vector<std::tuple<std::string, int, std::string>>{
             {"0.34.0", 200, "You are not on the latest version, you are on 0.33.5, you need to update to 0.34.0"},
             {"0.1.0\n", 200, "You are not on the latest version, you are on 0.33.5, you need to update to 0.1.0"},
             {"not a version", 200, "Unable to check for the latest version. Please try again later."},
             {"", 404, "Unable to check for the latest version. Please try again later."}}) {
        // Serving the path again replaces the earlier reply.
        web.serve("/latest_version.txt", {.status = status, .body = body});
        game().stack.clear();
        game().login();
        EXPECT_EQ(top_menu_title(), "Main menu.") << body;
        EXPECT_EQ(last_spoken(), text);
        EXPECT_EQ(game().network, nullptr);
    }
}

TEST_F(LoginTest, LoginWithoutStoredCredentialsOffersTheAccountMenu) {
    options::set("username", "someone", false);
    options::set("password", "", false);
    game().login();
    // An empty password counts as no credentials, even with a username set.
    EXPECT_EQ(last_spoken(), "No credentials menu");
    EXPECT_EQ(top_menu_title(), "you have no account set, would you like to set an account or create a new one? ");
    EXPECT_EQ(game().network, nullptr);
}

TEST_F(LoginTest, ATransportThatNeverConnectsTimesOutAndStopsItsClient) {
    options::set("username", "someone", false);
    options::set("password", "secret", false);
    options::set("port", web.port(), false);  // nothing answers ENet there
    menus::main_menu(game());
    game().login();
    // A weak pointer keeps the test from holding the client alive, so its expiry later shows that
    // nothing else holds it.
    std::weak_ptr<Client> client = game().network;
    ASSERT_FALSE(client.expired());
    // 49 frames of 100 ms make 4.9 s, still waiting; 2 more make 5.1 s and reach the main menu, so
    // the timeout falls between those two points.
    frames(49, 100);
    EXPECT_NE(top_menu_title(), "Main menu.");
    frames(2, 100);
    EXPECT_EQ(top_menu_title(), "Main menu.");
    const auto said = spoken();
    ASSERT_GE(said.size(), 2u);
    // The menu's title is spoken first, then the timeout error.
    EXPECT_EQ(said[said.size() - 2], "Main menu.");
    EXPECT_EQ(said.back(), "Connection error [timeout]");
    EXPECT_TRUE(client.expired()) << "no thread or host is left behind";
}

TEST_F(LoginTest, AClientThatCannotBeBuiltIsReportedAndTheMainMenuShown) {
    options::set("username", "someone", false);
    options::set("password", "secret", false);
    // Port 0 makes building the client fail at once.
    options::set("port", 0, false);
    game().append(std::make_shared<State>(game()));
    game().login();
    EXPECT_EQ(top_menu_title(), "Main menu.");
    // The message must start with this prefix; the reason follows it.
    EXPECT_EQ(last_spoken().rfind("Failed to connect. \r\n", 0), 0u) << last_spoken();
    EXPECT_EQ(game().network, nullptr);
}

// The game screen left under the main menu by a disconnect (a ticket screen lay over it) is
// taken off the stack by the next login: it must not stop the new client, and the login goes
// on to the server.
TEST_F(LoginTest, AfterADisconnectUnderATicketScreenSetAccountLogsInAgain) {
    // An earlier connected client whose gameplay screen is pushed, with a tickets screen placed
    // over it.
    auto earlier = test_support::connect_polling_client(game(), server);
    game().append(earlier->event_handeler->gameplay);
    server.send("tickets_menu", {{"tickets", Json::array()}}, consts::CHANNEL_MENUS);
    ASSERT_TRUE(frames_until([&] { return top_menu_title() == "tickets"; }));
    server.disconnect();
    ASSERT_TRUE(frames_until([&] { return top_menu_title() == "Main menu."; }));
    // The test drops its own reference, so only the stack can still point at the old gameplay.
    earlier.reset();

    keys({SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});  // "Set account"
    type_and_enter("second try");
    type_and_enter("secret");
    ASSERT_TRUE(frames_until([&] { return server.wait_for("login", 0ms).has_value(); }))
        << "the login waited for ever; last spoken: " << last_spoken();
    ASSERT_TRUE(game().network);
    // Removing the old gameplay must not stop the new client.
    EXPECT_FALSE(game().network->stop_requested());
}

// A wait for the transport whose client is gone (stopped or dropped by someone else) ends in
// the main menu instead of waiting for ever.
TEST_F(LoginTest, AWaitWhoseClientIsGoneEndsInTheMainMenu) {
    options::set("username", "someone", false);
    options::set("password", "secret", false);
    options::set("port", web.port(), false);  // nothing answers ENet there: the wait goes on
    // The client is lost in two ways: stopped while still owned by the game, or dropped from the
    // game entirely.
    for (const auto& lose : std::vector<std::function<void()>>{[&] { game().network->stop(); },
                                                               [&] { game().network.reset(); }}) {
        menus::main_menu(game());
        game().login();
        ASSERT_TRUE(game().network);
        // One frame starts the wait for the transport; after losing the client, one more frame
        // must be enough to reach the main menu.
        frame({}, 1);
        EXPECT_NE(top_menu_title(), "Main menu.");
        lose();
        frame({}, 1);
        EXPECT_EQ(top_menu_title(), "Main menu.");
        EXPECT_EQ(game().network, nullptr);
    }
}

TEST_F(LoginTest, AccountCreationStopsTheEarlierClientFirst) {
    auto earlier = test_support::connect_polling_client(game(), server);
    game().append(std::make_shared<State>(game()));
    // A valid password starts a new client, and the earlier one must be stopped first.
    game().create_account3("secret");
    EXPECT_TRUE(earlier->stop_requested());
    EXPECT_NE(game().network, earlier);
    EXPECT_NE(game().network, nullptr);
}

}  // namespace
