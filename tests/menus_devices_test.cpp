/*
 * Tests the device, HRTF and speech settings menus from menus.h, using a fixture that replaces the
 * Linux speech settings with a fake that records calls and refuses values outside its range.
 * way_back records each call and leaves "(back)" in the speech history, so tests can check the
 * order of storing, going back and speaking. Output and capture menus are checked for their labels
 * and for what is stored in the options. set_input_device is checked against a fake recorder for
 * when it releases and reopens the capture device. Speech number prompts are driven by typing into
 * the top prompt and pressing Enter.
 */
#include "menus.h"

#include "audio/al_handles.h"
#include "audio/capture.h"
#include "audio_manager.h"
#include "game.h"
#include "gameplay.h"
#include "menu.h"
#include "options.h"
#include "platform/speech_output.h"
#include "speech.h"
#include "support/game_driver.h"
#include "virtual_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using test_support::GameTest;
using test_support::press;

namespace {

using Texts = std::vector<std::string>;

// Gets the text of each item's label, in menu order.
Texts labels(const Menu& menu) {
    Texts texts;
    for (const auto& item : menu.items) texts.push_back(label_text(item.label));
    return texts;
}

// Null when the top of the stack is not a Menu.
std::shared_ptr<Menu> top_menu(Game& game) { return std::dynamic_pointer_cast<Menu>(game.top()); }

// A voice recorder that holds a capture device by name only.
class FakeRecorder : public VoiceInput {
public:
    std::optional<std::string> audio_input_name() const override { return input; }
    // Logs the call and drops the held device name.
    void release_audio_input() override {
        calls.push_back("release");
        input.reset();
    }
    void open_audio_input(const std::string& name) override {
        calls.push_back("open " + name);
        // The throw comes before input is set, so a failed open after a release leaves no device
        // held.
        if (fails) throw al::InvalidDeviceError("no such input");
        input = name;
    }

    std::optional<std::string> input;
    bool fails = false;
    Texts calls;
};

// The speech service's settings: lists two modules and takes -100 to 100.
class FakeSpeaker : public SpeechSettings {
public:
    std::vector<std::string> list_output_modules() override { return modules; }
    // Every module name is accepted and logged.
    bool set_output_module(const std::string& name) override {
        calls.push_back("module " + name);
        return true;
    }
    bool set_rate(std::int64_t value) override { return take("rate", value); }
    bool set_pitch(std::int64_t value) override { return take("pitch", value); }
    bool set_volume(std::int64_t value) override { return take("volume", value); }

    // Values outside the range are refused and not logged, so calls lists only values that were
    // accepted.
    bool take(const std::string& what, std::int64_t value) {
        if (value < kLowest || value > kHighest) return false;
        calls.push_back(what + " " + std::to_string(value));
        return true;
    }

    std::vector<std::string> modules{"espeak-ng", "festival"};
    Texts calls;
};

class MenusDevicesTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // Installed before any test body runs and removed in TearDown before the base teardown, so
        // the speech code reaches only this fixture's fake.
        speech::set_linux_speaker_for_tests(&speaker);
    }
    void TearDown() override {
        speech::set_linux_speaker_for_tests(nullptr);
        GameTest::TearDown();
    }

    // The way back: counts its calls and marks the speech history, so that a test can tell
    // what was spoken before it and what after.
    menus::WayBack way_back() {
        return [this] {
            ++back_calls;
            speech::speak("(back)");
        };
    }
    // The last key of the settings, or "absent".
    static Json stored(const std::string& key) { return options::get(key, "absent"); }

    // Types `answer` into the prompt on the top of the stack and presses Enter.
    void answer_prompt(const std::string& answer) {
        // The text goes in first, and then one frame delivers Enter.
        game().input->insert_character(answer);
        frame({press(SDLK_RETURN)});
    }

    int back_calls = 0;
    FakeSpeaker speaker;
};

}  // namespace

// Fourteen characters, not bytes, are dropped: a name of 14 "é" (28 bytes) loses exactly those. A
// name of 14 characters or fewer gives an empty label.
TEST(DeviceLabel, DropsTheFirstFourteenCharacters) {
    struct Case {
        std::string name, label;
    };
    for (const Case& c : std::vector<Case>{{"", ""},
                                           {"No Output", ""},
                                           {"12345678901234", ""},
                                           {"OpenAL Soft on Speakers", " Speakers"},
                                           {"ééééééééééééééMic é", "Mic é"}})
        EXPECT_EQ(menus::device_label(c.name), c.label) << c.name;
}

TEST_F(MenusDevicesTest, OutputMenuListsTheDefaultFirstThenEveryDeviceThenGoBack) {
    menus::output_menu(game(), way_back());
    auto menu = top_menu(game());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "select audio output");
    Texts expected{"system default: " + menus::device_label(al::get_default_all_device_specifier())};
    for (const auto& name : al::get_all_device_specifiers()) expected.push_back(menus::device_label(name));
    expected.push_back("go back");
    EXPECT_EQ(labels(*menu), expected);
    EXPECT_EQ(menu->click, "menu/move.ogg");

    // Escape runs the way back and stores no device.
    frame({press(SDLK_ESCAPE)});
    EXPECT_EQ(back_calls, 1);
    EXPECT_EQ(stored("audio_device"), "absent");
}

TEST_F(MenusDevicesTest, SystemDefaultIsStoredAsThatText) {
    menus::output_menu(game(), way_back());
    // Down lands on the first item, the system default.
    frame({press(SDLK_DOWN)});
    frame({press(SDLK_RETURN)});
    // The choice is stored as the text "system default", not as a device name, and the default
    // device is opened.
    EXPECT_EQ(stored("audio_device"), "system default");
    EXPECT_EQ(back_calls, 1);
    EXPECT_EQ(game().audio_mngr->context.device().output_name(), al::get_default_all_device_specifier());
    EXPECT_EQ(last_spoken(), "(back)");
}

// The output cannot move: the choice stays stored for the device watch, the way back runs,
// and the failure is spoken after it; the engine goes on.
TEST_F(MenusDevicesTest, AnOutputThatCannotBeOpenedIsStoredAndSpokenAfterTheWayBack) {
    // Stores HRTF as off before the failure, so the check below can see that off is applied again.
    options::set("hrtf_model", nullptr);
    menus::set_device(game(), "Headphones that went away", way_back());
    EXPECT_EQ(stored("audio_device"), "Headphones that went away");
    EXPECT_EQ(back_calls, 1);
    Texts said = spoken();
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[said.size() - 2], "(back)");
    EXPECT_EQ(said.back(), "Failed to load audio device: Headphones that went away");
    // The HRTF choice is applied again: off stays off.
    EXPECT_EQ(game().audio_mngr->hrtf.current_model(), std::nullopt);
    // The context can still make a source after the failed switch.
    EXPECT_NE(game().audio_mngr->context.gen_source(), nullptr);
}

TEST_F(MenusDevicesTest, CaptureMenuWithoutDevicesHoldsSystemDefaultAndGoBack) {
    menus::input_menu(game(), way_back());
    auto menu = top_menu(game());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "select audio input");
    al::CaptureExtension capture;
    // The expected labels assume a backend without capture devices, so only the default entry and
    // "go back" are listed.
    ASSERT_TRUE(capture.devices.empty()) << "the null backend has no capture device";
    EXPECT_EQ(labels(*menu), (Texts{"system default: " + menus::device_label(capture.default_device), "go back"}));
    frame({press(SDLK_DOWN)});
    frame({press(SDLK_RETURN)});
    EXPECT_EQ(stored("audio_input_device"), "system default");
    EXPECT_EQ(back_calls, 1);
}

TEST_F(MenusDevicesTest, CaptureChoiceInGameActsOnTheRecorderOnlyWhenItMust) {
    auto capture = std::make_shared<al::CaptureExtension>();
    struct Case {
        const char* what;
        std::optional<std::string> held;
        bool in_game;
        bool fails;
        Texts calls;
        std::optional<std::string> held_after;
        bool failure_spoken;
    };
    // Per the rows: the same device is left alone, a different device or none is released and then
    // "Mic A" is opened, a failed open leaves nothing held and speaks the failure last, and
    // outside the game the recorder is not touched. The choice is stored in every row.
    const std::vector<Case> cases{
        {"same device: nothing reopened", "Mic A", true, false, {}, "Mic A", false},
        {"other device: released, then opened", "Mic B", true, false, {"release", "open Mic A"}, "Mic A", false},
        {"no device held: opened", std::nullopt, true, false, {"release", "open Mic A"}, "Mic A", false},
        {"cannot open: holds none and says so", "Mic B", true, true, {"release", "open Mic A"}, std::nullopt, true},
        {"outside the game: untouched", "Mic B", false, false, {}, "Mic B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the history makes last_spoken refer to this row only.
        speech::clear_history_for_tests();
        Gameplay gameplay(game());
        auto recorder = std::make_shared<FakeRecorder>();
        recorder->input = c.held;
        recorder->fails = c.fails;
        gameplay.voice_chat = recorder;
        menus::set_input_device(game(), "Mic A", way_back(), &gameplay, capture, c.in_game);
        EXPECT_EQ(stored("audio_input_device"), "Mic A");
        EXPECT_EQ(recorder->calls, c.calls);
        EXPECT_EQ(recorder->input, c.held_after);
        EXPECT_EQ(last_spoken(), c.failure_spoken ? "Failed to load audio device: Mic A" : "(back)");
    }
}

// In game the menu is a sub-state of the in-game screen; a screen without a recorder only
// stores the choice, and the way back uncovers what lay beneath.
TEST_F(MenusDevicesTest, CaptureMenuInGameWithoutARecorderOnlyStores) {
    auto gameplay = std::make_shared<Gameplay>(game());
    State* screen = gameplay.get();
    // The installer adds the menu as a substate of the screen, and the way back pops it.
    menus::input_menu(
        game(), [screen] { screen->pop_last_substate(); }, [screen](StackEntry s) { screen->add_substate(s); }, screen,
        true);
    ASSERT_EQ(gameplay->substates.size(), 1u);
    auto menu = std::dynamic_pointer_cast<Menu>(gameplay->substates.back());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parrent, screen);
    // Moving down from -1 selects the system default, which is stored although the screen has no
    // recorder.
    menu->move_down();
    menu->select_current_item();
    EXPECT_EQ(stored("audio_input_device"), "system default");
    // The way back removed the menu from the screen's substates.
    EXPECT_TRUE(gameplay->substates.empty());
}

TEST_F(MenusDevicesTest, HrtfMenuListsTheModelsThenDisableAndGoBack) {
    menus::hrtf_model_menu(game(), way_back());
    auto menu = top_menu(game());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "Select your HRTF model");
    Texts expected = game().audio_mngr->hrtf.models();
    expected.push_back("Disable HRTF");
    expected.push_back("go back");
    EXPECT_EQ(labels(*menu), expected);
    frame({press(SDLK_ESCAPE)});
    EXPECT_EQ(back_calls, 1);
    EXPECT_EQ(stored("hrtf_model"), "absent");
}

// use, store, way back, speak: the setting is stored when the way back runs, and the choice is
// spoken after it. A listed model that this device cannot take (one made for another output
// rate) counts as refused: nothing is stored and the model in use is named.
TEST_F(MenusDevicesTest, HrtfChoiceIsAppliedStoredThenSpokenAfterTheWayBack) {
    auto& hrtf = game().audio_mngr->hrtf;
    // The first choice is None (HRTF off), followed by every listed model.
    std::vector<std::optional<std::string>> choices{std::nullopt};
    for (const auto& model : hrtf.models()) choices.push_back(model);
    int taken = 0;
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.value_or("None"));
        const Json before = stored("hrtf_model");
        Json stored_at_back;
        menus::set_hrtf_model(choice, game(), [&] {
            stored_at_back = stored("hrtf_model");
            speech::speak("(back)");
        });
        const std::optional<std::string> in_use = hrtf.current_model();
        // A choice counts as taken when the model in use then equals it. Then the value stored
        // when the way back ran is that choice, or null for off. Otherwise it is whatever was
        // stored before.
        if (in_use == choice) {
            ++taken;
            EXPECT_EQ(stored_at_back, choice ? Json(*choice) : Json(nullptr));
        } else {
            EXPECT_EQ(stored_at_back, before);
        }
        Texts said = spoken();
        ASSERT_GE(said.size(), 2u);
        EXPECT_EQ(said[said.size() - 2], "(back)");
        // The model in use is spoken after "(back)", and "None" stands for off.
        EXPECT_EQ(said.back(), "using HRTF model " + in_use.value_or("None"));
    }
    // At least two choices must be taken: off, and one model or more.
    EXPECT_GE(taken, 2) << "turning HRTF off and at least one model";
}

TEST_F(MenusDevicesTest, RefusedHrtfModelStoresNothingAndNamesTheModelInUse) {
    auto& hrtf = game().audio_mngr->hrtf;
    menus::set_hrtf_model("A model this device lacks", game(), way_back());
    EXPECT_EQ(stored("hrtf_model"), "absent");
    EXPECT_EQ(back_calls, 1);
    EXPECT_EQ(last_spoken(), "using HRTF model " + hrtf.current_model().value_or("None"));
}

TEST_F(MenusDevicesTest, SpeechModuleMenuListsTheModulesAndStaysOpenOnAChoice) {
    menus::linux_change_speech_module(game(), way_back(), [this](StackEntry s) { game().replace(s); });
    auto menu = top_menu(game());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title, "Select your speech module");
    EXPECT_EQ(labels(*menu), (Texts{"espeak-ng", "festival", "back"}));
    // Two Downs go from -1 to item 1, "festival".
    frame({press(SDLK_DOWN)});
    frame({press(SDLK_DOWN)});
    frame({press(SDLK_RETURN)});
    EXPECT_EQ(speaker.calls, (Texts{"module festival"}));
    EXPECT_EQ(stored("linux_speech_module"), "festival");
    // Choosing a module keeps the menu open and does not run the way back.
    EXPECT_EQ(top_menu(game()), menu);
    EXPECT_EQ(back_calls, 0);

    speaker.modules.clear();
    // With no modules listed, only "back" remains.
    menus::linux_change_speech_module(game(), way_back());
    ASSERT_NE(top_menu(game()), nullptr);
    EXPECT_EQ(labels(*top_menu(game())), (Texts{"back"}));
}

TEST_F(MenusDevicesTest, SpeechNumberPromptsApplyStoreAndSpeakBeforeTheWayBack) {
    using Opener = void (*)(Game&, menus::WayBack, menus::Installer);
    struct Case {
        Opener open;
        const char* title;
        const char* answer;
        const char* setting;
        Json stored_value;  // "absent" when nothing is kept
        Texts calls;
        Texts said_after_title;  // the last texts, the way back's mark included
    };
    const std::string invalid = "Input a valid number please?";
    // Per the rows: surrounding spaces and a "+" sign are accepted, and only the rate prompt says
    // "Done!". A fraction, letters or an empty answer give the invalid-number message. A value the
    // fake speaker refuses, or a number far beyond the 64-bit range, stores nothing and says
    // nothing before "(back)".
    const std::vector<Case> cases{
        {menus::linux_change_rate, "Input the rate you want to set", "35", "linux_speech_rate", 35, {"rate 35"},
         {"Done!", "(back)"}},
        {menus::linux_change_pitch, "Input the pitch you want to set", " -20 ", "linux_speech_pitch", -20,
         {"pitch -20"}, {"(back)"}},
        {menus::linux_change_volume, "Input the volume you want to set", "+7", "linux_speech_volume", 7, {"volume 7"},
         {"(back)"}},
        {menus::linux_change_rate, "Input the rate you want to set", "4.5", "linux_speech_rate", "absent", {},
         {invalid, "(back)"}},
        {menus::linux_change_pitch, "Input the pitch you want to set", "abc", "linux_speech_pitch", "absent", {},
         {invalid, "(back)"}},
        {menus::linux_change_volume, "Input the volume you want to set", "", "linux_speech_volume", "absent", {},
         {invalid, "(back)"}},
        // Refused by the speech service: logged there, not kept, nothing said.
        {menus::linux_change_rate, "Input the rate you want to set", "500", "linux_speech_rate", "absent", {},
         {"(back)"}},
        {menus::linux_change_volume, "Input the volume you want to set", "-99999999999999999999999",
         "linux_speech_volume", "absent", {}, {"(back)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " <- '" + c.answer + "'");
        // Options are reset each row, so "absent" means that this row stored nothing.
        options::reset_for_tests();
        options::initialize();
        speaker.calls.clear();
        back_calls = 0;
        // nullptr is passed as the installer.
        c.open(game(), way_back(), nullptr);
        Texts said = spoken();
        ASSERT_FALSE(said.empty());
        // Opening the prompt speaks its title.
        EXPECT_EQ(said.back(), c.title);
        answer_prompt(c.answer);
        EXPECT_EQ(back_calls, 1);
        EXPECT_EQ(speaker.calls, c.calls);
        EXPECT_EQ(stored(c.setting), c.stored_value);
        said = spoken();
        ASSERT_GE(said.size(), c.said_after_title.size());
        // Only the tail of the history is compared: the texts from the answer up to and including
        // the way back's "(back)".
        EXPECT_EQ(Texts(said.end() - static_cast<std::ptrdiff_t>(c.said_after_title.size()), said.end()),
                  c.said_after_title);
    }
}
