/*
 * Tests the options menu, its value prompts and its key binding menu by driving the game through
 * the shared test fixture. The tests press keys frame by frame, then check the spoken text, the
 * options store and which menu or substate is on top. Every flow is run in two placements: opened
 * from the main menu, where each step replaces the top of the stack and leaving builds a new menu,
 * and opened in game, where menus and prompts are pushed as Gameplay substates and closing one
 * uncovers the same object. The prompt tests call the answer handlers directly with typed text and
 * a counting way-back callback.
 */
#include "audio_manager.h"
#include "consts.h"
#include "game.h"
#include "gameplay.h"
#include "keyconfig.h"
#include "menu.h"
#include "menus.h"
#include "options.h"
#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using test_support::GameTest;
using test_support::press;
using test_support::release;

namespace {

// Collects each item's label text in menu order, so a whole menu can be compared in one assertion.
std::vector<std::string> labels(const Menu& menu) {
    std::vector<std::string> texts;
    for (const auto& item : menu.items) texts.push_back(label_text(item.label));
    return texts;
}

// dynamic_pointer_cast gives null when the entry is not a Menu, which lets tests assert that a
// text prompt, rather than a menu, is showing.
std::shared_ptr<Menu> as_menu(const StackEntry& entry) { return std::dynamic_pointer_cast<Menu>(entry); }

// The toggle label is this text followed by ". on" or ". off".
const std::string kStreamAmbience =
    "Stream ambience: turning this off might introduce more memory usage and map loading time, but better "
    "performance and less CPU usage";

class OptionsMenuTest : public GameTest {
protected:
    std::shared_ptr<Menu> top_menu() { return as_menu(game().top()); }

    // The options menu as the main menu's "options" opens it.
    std::shared_ptr<Menu> open_from_main_menu() {
        // Index 3 is "options" in the main menu's five items (Login, Set account, Create account,
        // options, Exit), so the options menu replaces the main menu on top.
        menus::main_menu(game());
        top_menu()->items[3].action();
        return top_menu();
    }

    void keys(std::initializer_list<SDL_Keycode> presses) {
        // Each key gets its own frame holding a press and then a release, so one call can answer a
        // prompt and then act on whatever is uncovered.
        for (SDL_Keycode key : presses) frame({press(key), release(key)});
    }

    std::string hrtf_in_use() {
        auto model = game().audio_mngr->hrtf.current_model();
        // Falls back to "None" when no model is active, matching the text the HRTF label uses.
        return model ? *model : "None";
    }
};

// With fresh settings every device shows the system default, the jitter buffer reads 60, and the
// HRTF and template labels follow the current model and the built-in template.
TEST_F(OptionsMenuTest, FreshSettingsGiveTheseEighteenLabels) {
    auto menu = open_from_main_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "Options menu");
    EXPECT_EQ(menu->click, "menu/move.ogg");
    EXPECT_EQ(labels(*menu),
              (std::vector<std::string>{
                  "Select output device - currently set to system default",
                  "Select input device - currently set to system default",
                  "Voice Chat Jitter Buffer: 60",
                  "Voice Chat. on",
                  "microphone. on",
                  "Player beacons. on",
                  "play intro at start up. off",
                  kStreamAmbience + ". on",
                  "Mute audio when the game window does not have focus. off",
                  "Mute speech when out of the game window. off",
                  "speak your direction when finished turning. on",
                  "receive typing indicators. off",
                  "Set how you would like timestamps in the end of buffer items to be displayed",
                  "Set which HRTF Model you would like to use. Currently set to " + hrtf_in_use(),
                  "edit location template. Currently set to: " + consts::DEFAULT_LOCATION_TEMPLATE,
                  "reset your location template to default",
                  "Configure key bindings.",
                  "Back",
              }));
}

// The device, jitter, HRTF and template labels are formatted once, when the menu is built. The
// toggles rewrite their labels each time they are used.
TEST_F(OptionsMenuTest, FixedLabelsAreReadAtBuildTimeAndTogglesLive) {
    options::set("audio_device", "OpenAL Soft on Speakers é");
    options::set("audio_input_device", "short");
    options::set("jitter_buffer", 45);
    options::set("hrtf_model", nullptr);
    options::set("location_template", "{x}\r\n{y}");
    auto menu = open_from_main_menu();
    auto label = [&](int index) { return label_text(menu->items[index].label); };
    // The expected labels show the device name with its leading part dropped: "OpenAL Soft on
    // Speakers é" keeps only " Speakers é", and "short" leaves an empty name.
    EXPECT_EQ(label(0), "Select output device - currently set to  Speakers é");
    EXPECT_EQ(label(1), "Select input device - currently set to ");
    EXPECT_EQ(label(2), "Voice Chat Jitter Buffer: 45");
    EXPECT_EQ(label(13), "Set which HRTF Model you would like to use. Currently set to None");
    EXPECT_EQ(label(14), "edit location template. Currently set to: {x}\r\n{y}");

    // Changing the store after the build leaves the label at 45, which shows that the label is not
    // read again.
    options::set("jitter_buffer", 80);
    EXPECT_EQ(label(2), "Voice Chat Jitter Buffer: 45");

    // The beacons toggle on fresh settings reads the store's own default.
    menu->items[5].action();
    EXPECT_EQ(last_spoken(), "off");
    EXPECT_EQ(options::get("beacons"), false);
    EXPECT_EQ(label(5), "Player beacons. off");
    // speak_on_turn is not stored yet: it reads on, as the turning treats it.
    EXPECT_EQ(label(10), "speak your direction when finished turning. on");
    menu->items[10].action();
    EXPECT_EQ(last_spoken(), "off");
    EXPECT_EQ(options::get("speak_on_turn"), false);
    menu->items[10].action();
    EXPECT_EQ(last_spoken(), "on");
    EXPECT_EQ(options::get("speak_on_turn"), true);
    // Using a toggle keeps the same options menu on top; it is not rebuilt.
    EXPECT_EQ(game().top(), menu);
}

// Reset writes the built-in template to the store, but item 14's label was formatted at build time
// and still shows "mine".
TEST_F(OptionsMenuTest, ResetStoresTheBuiltInTemplateAndKeepsTheOldLabel) {
    options::set("location_template", "mine");
    auto menu = open_from_main_menu();
    menu->items[15].action();
    EXPECT_EQ(options::get("location_template"), consts::DEFAULT_LOCATION_TEMPLATE);
    EXPECT_EQ(label_text(menu->items[14].label), "edit location template. Currently set to: mine");
    EXPECT_EQ(game().top(), menu);
}

// Escape builds a fresh main menu. A stack size of 1 shows that it replaced the options menu
// instead of being pushed above it.
TEST_F(OptionsMenuTest, FromTheMainMenuEscapeBuildsANewMainMenu) {
    auto menu = open_from_main_menu();
    EXPECT_EQ(last_spoken(), "Options menu");
    keys({SDLK_ESCAPE});
    ASSERT_NE(top_menu(), nullptr);
    EXPECT_EQ(top_menu()->title, "Main menu.");
    EXPECT_EQ(game().stack.size(), 1u);
}

TEST_F(OptionsMenuTest, FromTheMainMenuTheJitterPromptEndsInTheMainMenu) {
    // Enter accepts the prompt's initial text and Escape cancels it. Both paths must end in a
    // rebuilt main menu.
    for (SDL_Keycode answer : {SDLK_RETURN, SDLK_ESCAPE}) {
        auto menu = open_from_main_menu();
        menu->items[2].action();
        // A null top menu means the jitter prompt, which is not a Menu, has replaced the options
        // menu.
        EXPECT_EQ(top_menu(), nullptr);
        keys({answer});
        ASSERT_NE(top_menu(), nullptr);
        EXPECT_EQ(top_menu()->title, "Main menu.");
        EXPECT_EQ(game().stack.size(), 1u);
    }
    // Only the last round, Escape, says "canceled". The Enter round stored 60 again, so the value
    // is unchanged.
    EXPECT_EQ(last_spoken(), "canceled");
    EXPECT_EQ(options::get("jitter_buffer"), 60);
}

// The timestamp menu's Back item stores nothing and leaves buffer_timing at 2. Items 0 to 2 store
// 1 to 3, for example item 1 stores 2. After each choice a newly built options menu replaces the
// timing menu and speaks its title, so the original menu is never on top again.
TEST_F(OptionsMenuTest, FromTheMainMenuTheTimestampMenuComesBackToANewOptionsMenu) {
    auto menu = open_from_main_menu();
    menu->items[12].action();
    auto timing = top_menu();
    EXPECT_EQ(timing->title, "How would you like timestamps to be displayed in buffer items?");
    EXPECT_EQ(labels(*timing), (std::vector<std::string>{"Absolute time", "Relative time",
                                                         "Don't display timestamps", "Back"}));
    timing->items[3].action();
    EXPECT_EQ(top_menu()->title, "Options menu");
    EXPECT_EQ(options::get("buffer_timing"), 2);
    for (int option : {1, 2, 3}) {
        top_menu()->items[12].action();
        top_menu()->items[option - 1].action();
        EXPECT_EQ(options::get("buffer_timing"), option);
        EXPECT_EQ(last_spoken(), "Options menu");
    }
    EXPECT_NE(top_menu(), menu);
    EXPECT_EQ(game().stack.size(), 1u);
}

// The in-game placement, as the game's Alt+O installs it.
class InGameOptionsTest : public OptionsMenuTest {
protected:
    // Builds the in-game options menu with callbacks that pop and push Gameplay substates. The
    // callbacks hold a raw screen pointer, which stays valid because the fixture and the game
    // stack both keep the Gameplay alive.
    void SetUp() override {
        OptionsMenuTest::SetUp();
        gameplay = std::make_shared<Gameplay>(game());
        game().append(gameplay);
        Gameplay* screen = gameplay.get();
        menus::options_menu(
            game(), [screen] { screen->pop_last_substate(); },
            [screen](StackEntry s) { screen->add_substate(std::move(s)); }, screen, true);
        ASSERT_EQ(gameplay->substates.size(), 1u);
        menu = as_menu(gameplay->substates.back());
        ASSERT_NE(menu, nullptr);
    }

    // Returns null instead of indexing when no substate is open.
    StackEntry top_substate() { return gameplay->substates.empty() ? nullptr : gameplay->substates.back(); }

    std::shared_ptr<Gameplay> gameplay;
    std::shared_ptr<Menu> menu;
};

// The prompt is pushed as a second substate and, when answered, is popped to uncover the same menu
// object. The label therefore keeps showing 60 although the store holds 120. The silence buffer is
// 96 bytes per unit, so 120 gives 11520 bytes.
TEST_F(InGameOptionsTest, TheJitterPromptUncoversTheSameMenuWithItsOldLabel) {
    EXPECT_EQ(menu->parrent, gameplay.get());
    menu->items[2].action();
    ASSERT_EQ(gameplay->substates.size(), 2u);
    frame({press(SDLK_UNKNOWN, "5")});  // "60" becomes "605", clamped to 120
    const std::size_t said_before = spoken().size();
    keys({SDLK_RETURN});
    EXPECT_EQ(options::get("jitter_buffer"), 120);
    EXPECT_EQ(game().audio_mngr->silent_buf.size(), 96u * 120);
    EXPECT_EQ(top_substate(), menu);
    EXPECT_EQ(label_text(menu->items[2].label), "Voice Chat Jitter Buffer: 60");
    // Uncovered, not entered again: the title is not spoken anew.
    const auto said = spoken();
    // Counts only the speech made after Enter, so the title spoken when the menu first opened is
    // not counted.
    EXPECT_EQ(std::count(said.begin() + said_before, said.end(), "Options menu"), 0);

    menu->items[2].action();
    keys({SDLK_ESCAPE});
    EXPECT_EQ(top_substate(), menu);
    EXPECT_EQ(last_spoken(), "canceled");

    // With no prompt open, Escape closes the options menu itself and leaves the Gameplay screen on
    // top with no substates.
    keys({SDLK_ESCAPE});
    EXPECT_TRUE(gameplay->substates.empty());
    EXPECT_EQ(game().top(), gameplay);
}

// The timestamp menu and the template prompt are both pushed onto the same Gameplay and, when
// finished, pop back to the original options menu.
TEST_F(InGameOptionsTest, SubMenusAreFurtherSubstatesThatPopBack) {
    menu->items[12].action();
    ASSERT_EQ(gameplay->substates.size(), 2u);
    auto timing = as_menu(top_substate());
    ASSERT_NE(timing, nullptr);
    EXPECT_EQ(timing->parrent, gameplay.get());
    timing->items[0].action();
    EXPECT_EQ(options::get("buffer_timing"), 1);
    EXPECT_EQ(top_substate(), menu);

    menu->items[14].action();
    ASSERT_EQ(gameplay->substates.size(), 2u);
    keys({SDLK_ESCAPE});
    EXPECT_EQ(top_substate(), menu);
    EXPECT_EQ(last_spoken(), "canceled");
}

// ---- value prompts ----------------------------------------------------------------------------

class PromptTest : public OptionsMenuTest {
protected:
    // Searches all speech so far, not just the last utterance, because a prompt may speak more
    // after its question.
    bool was_spoken(const std::string& text) {
        const auto said = spoken();
        return std::find(said.begin(), said.end(), text) != said.end();
    }
    // A way back that records how much had been spoken when it ran.
    menus::WayBack way_back() {
        // Recording the speech count lets a test check that exactly one utterance follows the way
        // back, and so that the way back runs first.
        return [this] {
            ++way_backs;
            spoken_at_way_back = spoken().size();
        };
    }
    int way_backs = 0;
    std::size_t spoken_at_way_back = 0;
};

TEST_F(PromptTest, JitterAnswersAreClampedAndResizeTheSilence) {
    struct Case {
        const char* typed;
        std::int64_t stored;
    };
    // Answers are trimmed and accept a leading "+". Values are clamped to 20..120, and numbers too
    // big for any integer clamp to the nearer bound instead of being refused.
    const Case cases[] = {{"5", 20},   {"-3", 20},   {"500", 120},  {" 45 ", 45},
                          {"20", 20},  {"120", 120}, {"+61", 61},   {"99999999999999999999999", 120},
                          {"-99999999999999999999999", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const int before = way_backs;
        menus::configure_jitter_buffer2(game(), c.typed, way_back());
        EXPECT_EQ(way_backs, before + 1);
        const Json stored = options::get("jitter_buffer");
        EXPECT_TRUE(stored.is_number_integer());
        EXPECT_EQ(stored, c.stored);
        const std::string& silence = game().audio_mngr->silent_buf;
        // The silence buffer is resized to 96 bytes per stored unit, all of them zero, so " 45 "
        // gives 4320 bytes.
        EXPECT_EQ(silence.size(), static_cast<std::size_t>(96 * c.stored));
        EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](char b) { return b == '\0'; }));
    }
}

TEST_F(PromptTest, BlankOrNonNumberAnswersRunTheWayBackThenSpeakCanceled) {
    using Handler = void (*)(Game&, const std::string&, menus::WayBack);
    // Whitespace-only, non-numeric and fractional answers such as "4.5" are treated the same way
    // by each handler listed.
    const std::pair<Handler, const char*> cases[] = {
        {menus::configure_jitter_buffer2, ""},      {menus::configure_jitter_buffer2, " \t "},
        {menus::configure_jitter_buffer2, "abc"},   {menus::configure_jitter_buffer2, "4.5"},
        {menus::configure_port2, ""},               {menus::configure_host2, "  "},
        {menus::configure_location_template2, "\r\n"},
    };
    // The result is discarded. Calling it before the snapshot keeps any setup it performs out of
    // the comparison.
    game();
    const Json before = options::snapshot();
    for (const auto& [handler, typed] : cases) {
        SCOPED_TRACE(typed);
        const int ways = way_backs;
        handler(game(), typed, way_back());
        EXPECT_EQ(way_backs, ways + 1);
        EXPECT_EQ(spoken().size(), spoken_at_way_back + 1);
        EXPECT_EQ(last_spoken(), "canceled");
    }
    // Cancelled answers must leave the whole store unchanged, and the silence buffer at its fresh
    // size of 96 * 60 = 5760 bytes.
    EXPECT_EQ(options::snapshot(), before);
    EXPECT_EQ(game().audio_mngr->silent_buf.size(), 96u * 60);
}

TEST_F(PromptTest, PortsOutsideOneTo65535AreRefused) {
    // Zero, out-of-range, negative, non-numeric and overflowing answers each run the way back and
    // then speak exactly one refusal, leaving the default port stored.
    for (const char* typed : {"0", "65536", "-1", "abc", "99999999999999999999"}) {
        SCOPED_TRACE(typed);
        menus::configure_port2(game(), typed, way_back());
        EXPECT_EQ(spoken().size(), spoken_at_way_back + 1);
        EXPECT_EQ(last_spoken(), "Invalid port number");
        EXPECT_EQ(options::get("port"), consts::DEFAULT_PORT);
    }
    EXPECT_EQ(way_backs, 5);
    // The bounds 1 and 65535 are accepted, and " 80 " is trimmed; each value is stored as an
    // integer, not as text.
    for (const auto& [typed, port] : {std::pair{"1", 1}, std::pair{"65535", 65535}, std::pair{" 80 ", 80}}) {
        menus::configure_port2(game(), typed, way_back());
        EXPECT_TRUE(options::get("port").is_number_integer());
        EXPECT_EQ(options::get("port"), port);
    }
}

// Host and template answers are stored without trimming. No speech follows the way back, since the
// spoken count still equals the count recorded there.
TEST_F(PromptTest, HostAndTemplateAreStoredAsTyped) {
    menus::configure_host2(game(), " example.org ", way_back());
    EXPECT_EQ(options::get("host"), " example.org ");
    menus::configure_location_template2(game(), " {x}\r\n{y} ", way_back());
    EXPECT_EQ(options::get("location_template"), " {x}\r\n{y} ");
    EXPECT_EQ(way_backs, 2);
    EXPECT_EQ(spoken_at_way_back, spoken().size());
}

// Each prompt starts with the current value as its text, so pressing Enter alone stores that value
// again. For the host, the typed space is appended to the default value.
TEST_F(PromptTest, EnterOnTheInitialTextStoresTheCurrentValueAgain) {
    game().append(std::make_shared<State>(game()));
    menus::configure_location_template(game(), way_back());
    EXPECT_TRUE(was_spoken(
        "Enter a template. Surround variable names in braces. Variable names can be found in the documentation. "));
    keys({SDLK_RETURN});
    EXPECT_EQ(options::get("location_template"), consts::DEFAULT_LOCATION_TEMPLATE);

    menus::configure_port(game(), way_back());
    EXPECT_TRUE(was_spoken("Enter the UDP port of the server to connect to."));
    keys({SDLK_RETURN});
    EXPECT_EQ(options::get("port"), consts::DEFAULT_PORT);
    EXPECT_TRUE(options::get("port").is_number_integer());

    menus::configure_host(game(), way_back());
    EXPECT_TRUE(was_spoken("Enter the hostname of the server to connect to."));
    frame({press(SDLK_UNKNOWN, " ")});
    keys({SDLK_RETURN});
    EXPECT_EQ(options::get("host"), consts::DEFAULT_HOST + " ");
    EXPECT_EQ(way_backs, 3);
}

// ---- key bindings -------------------------------------------------------------------------------

class KeyBindingMenuTest : public OptionsMenuTest {
protected:
    // Moves into the fixture's home directory so the relative default_keyconfig.json that the
    // tests write there is the file the menu reads. TearDown restores the directory before the
    // base teardown runs.
    void SetUp() override {
        OptionsMenuTest::SetUp();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(home_->path());
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        OptionsMenuTest::TearDown();
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // any menu reads it.
    void write_defaults(const std::string& text) { std::ofstream(home_->path() / "default_keyconfig.json") << text; }

    std::filesystem::path previous_;
};

// Entries follow the file's order. move_forward, named twice in the file, is listed once;
// strafe_left and ping show the player's X. The "Bogus" key is dropped with a spoken warning, and
// a binding found only in the player's config gets no row.
TEST_F(KeyBindingMenuTest, ListsTheDefaultFileInOrderWithThePlayersKeys) {
    write_defaults(R"({"W": "move_forward", "Q": "strafe_left", "Bogus": "jump", "F3": "ping", "Up": "move_forward"})");
    game().keyconfig->set(SDLK_x, "strafe_left", false);
    game().keyconfig->set(SDLK_x, "ping", false);
    game().keyconfig->set(SDLK_z, "only_the_player_has_it", false);
    game().append(std::make_shared<State>(game()));
    menus::keyconfig_menu(game(), [] {});
    auto menu = top_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "Please select a function to bind a key to.");
    EXPECT_EQ(labels(*menu), (std::vector<std::string>{"move_forward: Up", "strafe_left: X", "ping: X", "Back"}));
    const auto said = spoken();
    EXPECT_NE(std::find(said.begin(), said.end(), "Invalid key string for jump: Bogus. Using default."), said.end());
}

// With no defaults file the menu holds only Back, and Escape runs the back callback exactly once.
TEST_F(KeyBindingMenuTest, WithoutADefaultFileOnlyBackIsOffered) {
    game().append(std::make_shared<State>(game()));
    int backs = 0;
    menus::keyconfig_menu(game(), [&backs] { ++backs; });
    EXPECT_EQ(labels(*top_menu()), (std::vector<std::string>{"Back"}));
    keys({SDLK_ESCAPE});
    EXPECT_EQ(backs, 1);
}

// In the main-menu placement, pressing the new key builds a new bindings menu that already shows
// F9. Escape then returns to a newly built options menu.
TEST_F(KeyBindingMenuTest, FromTheMainMenuSideTheMenuIsBuiltAgainWithTheNewKey) {
    write_defaults(R"({"W": "move_forward", "Q": "strafe_left"})");
    auto options = open_from_main_menu();
    options->items[16].action();
    auto first = top_menu();
    first->items[0].action();
    EXPECT_EQ(last_spoken(), "Please press the key you want for move_forward.");
    keys({SDLK_F9});
    auto rebuilt = top_menu();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(labels(*rebuilt), (std::vector<std::string>{"move_forward: F9", "strafe_left: Q", "Back"}));
    EXPECT_EQ(game().keyconfig->get("move_forward", SDLK_UNKNOWN), SDLK_F9);
    keys({SDLK_ESCAPE});
    EXPECT_EQ(top_menu()->title, "Options menu");
}

// In game, the key prompt is a third substate. After the key press it pops back to the same
// bindings object, whose label still reads Q although the binding is now F9, and "Done." is
// spoken.
TEST_F(KeyBindingMenuTest, InGameTheSameMenuComesBackWithItsOldLabels) {
    write_defaults(R"({"W": "move_forward", "Q": "strafe_left"})");
    auto gameplay = std::make_shared<Gameplay>(game());
    game().append(gameplay);
    Gameplay* screen = gameplay.get();
    menus::options_menu(
        game(), [screen] { screen->pop_last_substate(); }, [screen](StackEntry s) { screen->add_substate(s); },
        screen, true);
    auto options = as_menu(gameplay->substates.back());
    options->items[16].action();
    ASSERT_EQ(gameplay->substates.size(), 2u);
    auto bindings = as_menu(gameplay->substates.back());
    bindings->items[1].action();
    ASSERT_EQ(gameplay->substates.size(), 3u);
    keys({SDLK_F9});
    EXPECT_EQ(game().keyconfig->get("strafe_left", SDLK_UNKNOWN), SDLK_F9);
    ASSERT_EQ(gameplay->substates.size(), 2u);
    EXPECT_EQ(gameplay->substates.back(), bindings);
    EXPECT_EQ(label_text(bindings->items[1].label), "strafe_left: Q");
    EXPECT_EQ(last_spoken(), "Done.");
    keys({SDLK_ESCAPE});
    EXPECT_EQ(gameplay->substates.back(), options);
}

}  // namespace
