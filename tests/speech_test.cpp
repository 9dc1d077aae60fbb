/*
 * Exercises the speech layer: its history, where an entry with an id takes the place of the
 * earlier entry with that id, and its output, one line per text on standard output. The fixture
 * resets options and history both before and after each test and clears the focus query hook, so
 * no test sees another's entries. `spoken` captures whatever the calls print.
 */
#include "speech.h"

#include "options.h"

#include <gtest/gtest.h>

namespace {

using Entries = std::vector<std::pair<std::string, std::optional<std::string>>>;

Entries entries() {
    Entries found;
    for (const auto& entry : speech::history()) found.emplace_back(entry.text, entry.id);
    return found;
}

class Speech : public ::testing::Test {
protected:
    Speech() {
        options::reset_for_tests();
        speech::clear_history_for_tests();
    }
    ~Speech() override {
        speech::set_focus_query_for_tests(nullptr);
        speech::clear_history_for_tests();
        options::reset_for_tests();
    }

    // What reached the output layer (standard output, in the test environment).
    template <typename F>
    std::string spoken(F&& calls) {
        testing::internal::CaptureStdout();
        calls();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Speech, IdentifiedEntryReplacesEarlierOneAtTheEnd) {
    // Each id keeps one entry: `Options` removes `Play` and goes to the end, and `60%` replaces
    // `50%`. `last_texts(2)` gives the newest two, oldest first, and asking for 9 gives all 4.
    speech::speak("Play", true, true, "menu_item");
    speech::speak("Welcome");
    speech::speak("Options", true, true, "menu_item");
    speech::speak("Welcome");
    speech::speak("50%", {.interupt = false, .id = "progress"});
    speech::speak("60%", {.interupt = false, .id = "progress"});
    EXPECT_EQ(entries(), (Entries{{"Welcome", std::nullopt},
                                  {"Options", "menu_item"},
                                  {"Welcome", std::nullopt},
                                  {"60%", "progress"}}));
    EXPECT_EQ(speech::last_texts(2), (std::vector<std::string>{"Welcome", "60%"}));
    EXPECT_EQ(speech::last_texts(9).size(), 4u);
}

TEST_F(Speech, IdentifierWithoutStoringOnlyRemoves) {
    speech::speak("Old title", true, true, "menu_title");
    // An id with storing turned off still removes the old `menu_title` entry but adds nothing,
    // which leaves the history empty.
    speech::speak("New title", {.store_in_history = false, .id = "menu_title"});
    EXPECT_TRUE(entries().empty());
}

TEST_F(Speech, SilentRecordsWithoutSpeaking) {
    const std::string out = spoken([] {
        speech::speak("h", {.id = "text_entry", .silent = true});
        speech::speak("he", {.id = "text_entry", .silent = true});
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(entries(), (Entries{{"he", "text_entry"}}));
}

// Each text is one line of output, a cut-off (empty text) included; history is unchanged text.
TEST_F(Speech, EachTextIsOneLineOfOutput) {
    // The newline prints as a space but stays in history. The empty text prints an empty line and
    // is stored. Passing false as the third argument keeps a text out of history, yet it is still
    // printed.
    const std::string out = spoken([] {
        speech::speak("Two\nlines");
        speech::speak("");
        speech::speak("kept out of history", true, false);
    });
    EXPECT_EQ(out, "Two lines\n\nkept out of history\n");
    EXPECT_EQ(entries(), (Entries{{"Two\nlines", std::nullopt}, {"", std::nullopt}}));
}

// A server's text cannot forge a line of the log: what would break a line there is escaped as
// the log writer escapes it, and other text passes unchanged.
TEST_F(Speech, PrintedTextCannotBreakALineOfTheLog) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\u2028b", "a\\u2028b"},
        {"a\u2029b", "a\\u2029b"},
        {"a\u0085b", "a\\u0085b"},
        {"a\u009bb", "a\\u009bb"},
        {"caf\u00e9 \u2027", "caf\u00e9 \u2027"},
    };
    for (const auto& [text, printed] : cases)
        EXPECT_EQ(spoken([&] { speech::speak(text); }), printed + "\n") << printed;
    EXPECT_EQ(speech::last_texts(1), std::vector<std::string>{"caf\u00e9 \u2027"}) << "history keeps the text";
}

// Muting stops only the output: all three texts reach history, the unfocused one included.
TEST_F(Speech, FocusLossMutesOnlyWhenTheSettingIsOn) {
    bool focused = false;
    speech::set_focus_query_for_tests([&] { return focused; });
    EXPECT_EQ(spoken([] { speech::speak("setting off"); }), "setting off\n");
    options::set("mute_speech_on_focus_loss", true, false);
    EXPECT_EQ(spoken([] { speech::speak("unfocused"); }), "");
    focused = true;
    EXPECT_EQ(spoken([] { speech::speak("focused again"); }), "focused again\n");
    EXPECT_EQ(speech::last_texts(3), (std::vector<std::string>{"setting off", "unfocused", "focused again"}));
}

// Without a window SDL reports no keyboard focus, so the muting setting silences speech.
TEST_F(Speech, NoWindowCountsAsNoFocus) {
    options::set("mute_speech_on_focus_loss", 1, false);
    EXPECT_EQ(spoken([] { speech::speak("muted"); }), "");
    EXPECT_EQ(speech::last_texts(1), std::vector<std::string>{"muted"});
}

}  // namespace
