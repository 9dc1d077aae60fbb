/*
 * Exercises the text editor model and the input prompt built on it, checking what each edit does
 * to the text, cursor and selection and what is spoken for it. The first fixture drives a bare
 * Text_model directly and captures speech per call. The second builds a whole Game, puts the
 * prompt on its screen stack and feeds key and text events one frame at a time. That way key
 * repeat, history recall, key-up forwarding and the typing indicator go through the real frame
 * loop. Both fixtures reset options and speech history and hold SDL video open for the length of
 * each test.
 */
#include "virtual_input.h"

#include "game.h"
#include "options.h"
#include "platform/window.h"
#include "platform/clipboard.h"
#include "speech.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <SDL.h>

#include <sstream>

namespace {

using Lines = std::vector<std::string>;

// What reached speech output (standard output here), one text per line.
template <typename F>
Lines spoken(F&& calls) {
    return test_support::printed_speech(std::forward<F>(calls));
}

std::string text_entry_record() {
    for (const auto& entry : speech::history()) {
        if (entry.id == "text_entry") return entry.text;
    }
    return "<none>";
}

class VirtualInputModel : public ::testing::Test {
protected:
    VirtualInputModel() {
        // Options and speech history are global, so each test starts from defaults and an empty
        // history rather than whatever the previous test left.
        options::reset_for_tests();
        speech::clear_history_for_tests();
        SDL_InitSubSystem(SDL_INIT_VIDEO);
    }
    ~VirtualInputModel() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    // An editor holding `text` with the cursor at `cursor` and no selection.
    void load(const std::string& text, int cursor) {
        (void)spoken([&] { editor.insert_character(text); });
        // insert_character leaves the cursor after the inserted text, so place then moves it to
        // the requested code-point offset. The insertion's echo was captured and dropped above so
        // it does not appear in the test's own speech.
        editor.place(cursor);
    }

    // Writing _cursor directly moves the cursor without any speech, and collapse_selection then
    // brings the selection to it, giving an editor with no selection.
    struct Editor : Text_model {
        void place(int at) {
            _cursor = at;
            collapse_selection();
        }
    } editor;
};

TEST_F(VirtualInputModel, NewEditorAndInitialText) {
    EXPECT_EQ(editor.current_text(), "");
    EXPECT_EQ(editor.cursor(), 0);
    EXPECT_EQ(editor.start_selection, 0);
    EXPECT_EQ(editor.end_selection, 0);
    EXPECT_EQ(editor.line_list, std::vector<std::u32string>{U""});
    EXPECT_EQ(editor.initial_key_repeating_time, 500);
    EXPECT_EQ(editor.repeating_increment, 50);
    EXPECT_FALSE(editor.typing);

    Text_model hello(Json{{"initial_msg", "hello"}, {"msg_length", "three"}});
    EXPECT_EQ(hello.cursor(), 4);
    EXPECT_EQ(hello.selection_text(), "hello");
    EXPECT_EQ(hello.maximum_message_length, -1);  // a wrong kind keeps the default
}

TEST_F(VirtualInputModel, EditsByCodePointAndEchoes) {
    // Cursor 2 counts code points, so it sits before b even though ñ takes two bytes in UTF-8.
    load("añb", 2);
    EXPECT_EQ(editor.get_character(), "b");
    // An upper-case letter is echoed with the cap prefix, the cursor advances one code point to 3,
    // and the text_entry history record follows the edit.
    EXPECT_EQ(spoken([&] { editor.type_text("É"); }), Lines{"cap É"});
    EXPECT_EQ(editor.current_text(), "añÉb");
    EXPECT_EQ(editor.cursor(), 3);
    EXPECT_EQ(text_entry_record(), "añÉb");
    // With no selection, delete_selection acts as Backspace: it removes the code point before the
    // cursor and speaks it followed by deleted.
    EXPECT_EQ(spoken([&] { editor.delete_selection(); }), Lines{"É deleted. "});
    EXPECT_EQ(spoken([&] { editor.cursor_left(); }), Lines{"ñ"});
    EXPECT_EQ(spoken([&] { editor.delete_selection(); }), Lines{"a deleted. "});
    EXPECT_EQ(editor.current_text(), "ñb");

    struct Case {
        const char* typed;
        const char* said;
    };
    // speak_character names a space and prefixes cap when the input is upper case; digits and ß
    // pass through unchanged.
    for (const Case& c : {Case{" ", "space"}, Case{"a", "a"}, Case{"AB", "cap AB"}, Case{"1", "1"}, Case{"ß", "ß"}}) {
        EXPECT_EQ(spoken([&] { editor.speak_character(c.typed); }), Lines{c.said}) << c.typed;
    }
    // With repeating_characters off, typing is silent, but the edit and its history record still
    // happen: x goes in at cursor 0, giving xñb.
    editor.repeating_characters = false;
    EXPECT_EQ(spoken([&] { editor.type_text("x"); }), Lines{});
    EXPECT_EQ(text_entry_record(), "xñb");
}

TEST_F(VirtualInputModel, WordMovesOnOneLine) {
    // Moving left from 13 speaks each word with its leading space and stops at word starts; a
    // further move at 0 repeats the first word. Moving right stops at 3, 7 and 13, and at the end
    // it keeps repeating the last word.
    load("one two three", 13);
    Lines said = spoken([&] {
        for (int i = 0; i < 4; ++i) editor.move_word_left();
    });
    EXPECT_EQ(said, (Lines{" three", " two", "one", "one"}));
    EXPECT_EQ(editor.cursor(), 0);
    std::vector<int> stops;
    said = spoken([&] {
        for (int i = 0; i < 4; ++i) {
            editor.move_word_right();
            stops.push_back(editor.cursor());
        }
    });
    EXPECT_EQ(said, (Lines{"one", " two", " three", " three"}));
    EXPECT_EQ(stops, (std::vector<int>{3, 7, 13, 13}));
}

TEST_F(VirtualInputModel, WordMovesAndDeletionAcrossLineBreaks) {
    // Cursor offsets count both bytes of CR LF, so the break spans 2 to 4. Word moves treat the
    // break as a stop of its own, spoken as blank, and crossing it changes line_num.
    load("ab\r\ncd ef", 0);
    std::vector<int> stops;
    Lines said = spoken([&] {
        for (int i = 0; i < 4; ++i) {
            editor.move_word_right();
            stops.push_back(editor.cursor());
        }
    });
    EXPECT_EQ(said, (Lines{"ab", "blank", " cd", " ef"}));
    EXPECT_EQ(stops, (std::vector<int>{2, 4, 6, 9}));
    EXPECT_EQ(editor.line_num, 1);

    stops.clear();
    said = spoken([&] {
        for (int i = 0; i < 4; ++i) {
            editor.move_word_left();
            stops.push_back(editor.cursor());
        }
    });
    EXPECT_EQ(said, (Lines{" ef", " cd", "blank", "ab"}));
    EXPECT_EQ(stops, (std::vector<int>{6, 4, 2, 0}));
    EXPECT_EQ(editor.line_num, 0);

    (void)spoken([&] { editor.go_end(); });
    // From the end, delete_word removes ef and cd, each spoken after deleted with its leading
    // space, then the line break as a separate step, then ab, leaving nothing.
    said = spoken([&] {
        for (int i = 0; i < 4; ++i) editor.delete_word();
    });
    EXPECT_EQ(said, (Lines{"deleted  ef", "deleted  cd", "New line deleted", "deleted ab"}));
    EXPECT_EQ(editor.current_text(), "");
    EXPECT_EQ(editor.line_num, 0);
}

TEST_F(VirtualInputModel, ShiftRightSelectsOnlyTheCharacterPassed) {
    load("abcdef", 3);
    // Shift+Right from 3 selects only d, from 3 to 4. Shift+Left straight after takes it back
    // rather than selecting c. Later Shift+Lefts extend leftward, leaving the cursor at the
    // selection's left end, 1.
    EXPECT_EQ(spoken([&] { editor.select_right(); }), Lines{"d selected. "});
    EXPECT_EQ(editor.start_selection, 3);
    EXPECT_EQ(editor.end_selection, 4);
    EXPECT_EQ(editor.selection_text(), "d");
    EXPECT_EQ(spoken([&] { editor.select_left(); }), Lines{"d unselected. "});
    EXPECT_EQ(editor.selection_text(), "");
    Lines said = spoken([&] {
        editor.select_left();
        editor.select_left();
    });
    EXPECT_EQ(said, (Lines{"c selected. ", "b selected. "}));
    EXPECT_EQ(editor.selection_text(), "bc");
    EXPECT_EQ(editor.cursor(), 1);
}

TEST_F(VirtualInputModel, DeletingASelectionLeavesTheCursorWhereItBegan) {
    // Five Shift+Lefts from the end select world. Deleting it leaves the cursor at the selection's
    // start, 6, not at the cursor's old place at 11.
    load("hello world", 11);
    (void)spoken([&] {
        for (int i = 0; i < 5; ++i) editor.select_left();
    });
    EXPECT_EQ(spoken([&] { editor.delete_selection(); }), Lines{"world deleted. "});
    EXPECT_EQ(editor.current_text(), "hello ");
    EXPECT_EQ(editor.cursor(), 6);

    (void)spoken([&] {
        // select_word_right from home selects hello without the trailing space, so deleting leaves
        // a single space with the cursor at 0.
        editor.go_home();
        editor.select_word_right();
    });
    (void)spoken([&] { editor.delete_selection(); });
    EXPECT_EQ(editor.current_text(), " ");
    EXPECT_EQ(editor.cursor(), 0);
}

TEST_F(VirtualInputModel, SelectionAtCursorZeroIsDeletable) {
    load("abc", 3);
    // select_home puts the cursor at 0, and the selection must still be deleted from there, while
    // the same Backspace with no selection at 0 does nothing.
    EXPECT_EQ(spoken([&] { editor.select_home(); }), Lines{"selected abc"});
    EXPECT_EQ(editor.cursor(), 0);
    EXPECT_EQ(spoken([&] { editor.delete_selection(); }), Lines{"abc deleted. "});
    EXPECT_EQ(editor.current_text(), "");
    // Without a selection there is nothing before the cursor to remove.
    load("abc", 3);
    (void)spoken([&] { editor.go_home(); });
    EXPECT_EQ(spoken([&] { editor.delete_selection(); }), Lines{});
    EXPECT_EQ(editor.current_text(), "abc");
}

TEST_F(VirtualInputModel, EndThenBackspaceRemovesTheLastCharacter) {
    load("abc", 1);
    (void)spoken([&] { editor.go_end(); });
    // go_end from cursor 1 must leave end_selection inside the three-character text, so the
    // Backspace that follows removes c.
    EXPECT_LE(editor.end_selection, 3);
    EXPECT_EQ(spoken([&] { editor.delete_selection(); }), Lines{"c deleted. "});
    EXPECT_EQ(editor.current_text(), "ab");
}

TEST_F(VirtualInputModel, LineStepsDropAStaleSelection) {
    // Home then Shift+Right selects a. Stepping down must drop that selection, and a second step
    // on the last line stays put and repeats cd.
    load("ab\r\ncd", 0);
    (void)spoken([&] {
        editor.go_home();
        editor.select_right();
    });
    EXPECT_EQ(spoken([&] { editor.line_step(false); }), Lines{"cd"});
    EXPECT_EQ(editor.cursor(), 4);
    EXPECT_EQ(spoken([&] { editor.line_step(false); }), Lines{"cd"});
    // Backspace now removes the line break before the cursor, not the "a" selected earlier.
    EXPECT_EQ(spoken([&] { editor.delete_selection(); }), Lines{" blank  deleted. "});
    EXPECT_EQ(editor.current_text(), "abcd");
    EXPECT_EQ(editor.line_num, 0);
    // After the break is removed there is one line, so stepping up speaks abcd and returns the
    // cursor to 0.
    EXPECT_EQ(spoken([&] { editor.line_step(true); }), Lines{"abcd"});
    EXPECT_EQ(editor.cursor(), 0);
}

TEST_F(VirtualInputModel, LongSelectionsAreReportedByCount) {
    const std::string long_text = std::string(500, 'a') + std::string(501, 'b');
    // A 1001-character selection is spoken as a count with excerpts from its two ends rather than
    // in full: 30 leading characters when selected and 31 when deleted, and 30 trailing ones in
    // both.
    load(long_text, 1001);
    EXPECT_EQ(spoken([&] { editor.select_all(); }),
              Lines{"selected 1001 characters from: " + std::string(30, 'a') + ", to: " + std::string(30, 'b')});
    EXPECT_EQ(spoken([&] { editor.delete_selection(); }),
              Lines{"1001 characters deleted from: " + std::string(31, 'a') + ", to: " + std::string(30, 'b')});
    EXPECT_EQ(editor.current_text(), "");
}

TEST_F(VirtualInputModel, CopyPasteAndWordEcho) {
    load("ab", 1);
    // Paste inserts at cursor 1 and leaves the cursor after the pasted text at 1 + 3 = 4, speaking
    // a notice and then the text. Copying a full selection puts the whole text on the clipboard.
    clipboard::put("xyz");
    EXPECT_EQ(spoken([&] { editor.paste(); }), (Lines{"text pasted from clipboard", "xyz"}));
    EXPECT_EQ(editor.current_text(), "axyzb");
    EXPECT_EQ(editor.cursor(), 4);
    (void)spoken([&] { editor.select_all(); });
    EXPECT_EQ(spoken([&] { editor.copy(); }), Lines{"coppied: axyzb"});
    EXPECT_EQ(clipboard::get(), "axyzb");

    // A fresh model echoes each letter and says space for a space, then speaks the word just
    // finished: hi after the first space, and " yo " with its spaces after the second.
    Text_model words;
    Lines said = spoken([&] {
        for (const char* key : {"h", "i", " ", "y", "o", " "}) words.type_text(key);
    });
    EXPECT_EQ(said, (Lines{"h", "i", "space", "hi", "y", "o", "space", " yo "}));
}

TEST_F(VirtualInputModel, HiddenTextIsNeverRevealed) {
    // With the password option, every echo, selection, copy and deletion speaks * in place of the
    // text. Copy leaves the clipboard as it was, and no text_entry record is made.
    Text_model password(Json{{"password", true}});
    clipboard::put("before");
    Lines said = spoken([&] {
        password.type_text("P");
        password.type_text("w");
        password.cursor_left();
        password.select_all();
        password.copy();
        password.delete_selection();
    });
    EXPECT_EQ(said, (Lines{"*", "*", "*", "selected *", "coppied: *", "* deleted. "}));
    EXPECT_EQ(clipboard::get(), "before");
    EXPECT_EQ(text_entry_record(), "<none>");
}

TEST_F(VirtualInputModel, SelectAllThenShiftLeftUnselectsOneCharacter) {
    // select_all leaves the cursor at the end, 5, so Shift+Left unselects the last character, o,
    // keeping hell selected with the cursor at 4.
    load("hello", 2);
    EXPECT_EQ(spoken([&] { editor.select_all(); }), Lines{"selected hello"});
    EXPECT_EQ(spoken([&] { editor.select_left(); }), Lines{"o unselected. "});
    EXPECT_EQ(editor.selection_text(), "hell");
    EXPECT_EQ(editor.cursor(), 4);
}

// A CR LF pair is one character to the cursor, so no edit leaves one half of it behind.
TEST_F(VirtualInputModel, EditsNeverSplitALineBreak) {
    struct Case {
        const char* what;
        std::function<void(Text_model&)> edits;
        const char* text;
    };
    // Each case starts from ab CR LF cd with the cursor at 6, the end. Three Lefts pass d, c and
    // the whole break, so x lands after b. The other cases step onto or select across the break
    // and must remove both its bytes together.
    const std::vector<Case> cases = {
        {"type after three Lefts", [](Text_model& e) {
             for (int i = 0; i < 3; ++i) e.cursor_left();
             e.type_text("x");
         }, "abx\r\ncd"},
        {"Shift+Left over the break, Backspace", [](Text_model& e) {
             e.cursor_left();
             e.cursor_left();
             e.select_left();
             e.delete_selection();
         }, "abcd"},
        {"three Rights, Backspace", [](Text_model& e) {
             e.go_home();
             for (int i = 0; i < 3; ++i) e.cursor_right();
             e.delete_selection();
         }, "abcd"},
        {"Shift+Right over the break, Delete", [](Text_model& e) {
             e.go_home();
             e.cursor_right();
             e.cursor_right();
             e.select_right();
             e.delete_selection();
         }, "abcd"},
    };
    for (const Case& c : cases) {
        // clear empties the editor between cases, because load inserts at the cursor rather than
        // replacing the text.
        editor.clear();
        load("ab\r\ncd", 6);
        (void)spoken([&] { c.edits(editor); });
        EXPECT_EQ(editor.current_text(), c.text) << c.what;
    }
}

// ---- the prompt ------------------------------------------------------------------------------

class Recording_input : public Virtual_input {
public:
    using Virtual_input::Virtual_input;
    // Holds each value send_typing was given, in call order, so the indicator test can check
    // raises and drops instead of having them passed on.
    std::vector<bool> sent;

protected:
    void send_typing(bool value) override { sent.push_back(value); }
};

class VirtualInputPrompt : public ::testing::Test {
protected:
    VirtualInputPrompt() {
        options::reset_for_tests();
        speech::clear_history_for_tests();
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        // The program's entry makes the per-user folder before it builds the game.
        std::filesystem::create_directories(options::config_dirs().user_config_dir);
        game = std::make_unique<Game>();
        // Fixing each frame at 16 ms makes key-repeat timing land in predictable frames.
        game->clock.fixed_frame_ms = 16;
        game->delta = 16;
    }
    ~VirtualInputPrompt() override {
        // The game is destroyed while SDL video is still up, because it was built after video
        // started.
        game.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Puts the prompt on the stack; the handler records what it is given and pops it.
    void ask(Virtual_input& input, const std::string& default_text = "") {
        (void)spoken([&] {
            // run returns a stack entry that the game shows on top. The handler records each
            // accepted answer and pops the entry, so each ask leaves one prompt on the stack.
            game->append(input.run("Say it", false, default_text, [this](const std::string& text) {
                answers.push_back(text);
                game->pop();
            }));
        });
    }
    void frame(Events events = {}) {
        // All injected events are handled by the single loop iteration that follows, so a list
        // given here behaves as one frame's input.
        game->inject_events(std::move(events));
        game->loop_function();
    }
    static InputEvent key(SDL_Keycode code, const std::string& text = "", Uint16 mod = KMOD_NONE) {
        // Key-downs default to no modifier and no text; passing text makes the key also type that
        // text.
        return InputEvent::key_down(code, mod, text);
    }

    std::unique_ptr<Game> game;
    Lines answers;
};

TEST_F(VirtualInputPrompt, HistoryRecallAndHiddenAccept) {
    Virtual_input& input = *game->input;
    for (const char* word : {"a", "b"}) {
        ask(input);
        (void)spoken([&] { frame({key(SDLK_UNKNOWN, word), key(SDLK_RETURN)}); });
    }
    EXPECT_EQ(answers, (Lines{"a", "b"}));
    // A hidden answer is stored in input_history as an empty string rather than its text.
    input.hidden = true;
    ask(input);
    (void)spoken([&] { frame({key(SDLK_UNKNOWN, "secret"), key(SDLK_RETURN)}); });
    input.hidden = false;
    EXPECT_EQ(game->input_history, (std::vector<std::string>{"a", "b", ""}));

    ask(input);
    Lines said = spoken([&] {
        // Three Alt+Ups speak b, a, then a again at the oldest entry. Two Alt+Downs come back
        // through b to the empty entry left by the hidden answer.
        for (int i = 0; i < 3; ++i) frame({key(SDLK_UP, "", KMOD_LALT)});
        for (int i = 0; i < 2; ++i) frame({key(SDLK_DOWN, "", KMOD_LALT)});
    });
    EXPECT_EQ(said, (Lines{"b", "a", "a", "b", ""}));
    // The recalled text stands selected with the cursor at 0 and still goes with one Backspace.
    (void)spoken([&] { frame({key(SDLK_UP, "", KMOD_LALT), key(SDLK_BACKSPACE)}); });
    EXPECT_EQ(input.current_text(), "");
}

TEST_F(VirtualInputPrompt, EnterShiftEnterAndForeignKeyUp) {
    Virtual_input& input = *game->input;
    ask(input);
    (void)spoken([&] { frame({key(SDLK_UNKNOWN, "a"), key(SDLK_RETURN, "", KMOD_LSHIFT), key(SDLK_UNKNOWN, "b")}); });
    EXPECT_EQ(input.current_text(), "a\r\nb");
    EXPECT_EQ(input.line_num, 1);
    EXPECT_TRUE(answers.empty());

    // Key-ups of keys pressed before the prompt go back to the screen that holds it; the rest
    // of the frame is still the prompt's.
    StackEntry prompt;
    (void)spoken([&] {
        // This entry is driven by calling update directly rather than through the loop, so its
        // returned result can be inspected.
        prompt = input.run("Again", false, "", [this](const std::string& text) { answers.push_back(text); });
    });
    // F5 and F6 were pressed before this prompt existed, so their key-ups come back in the result,
    // in order, while the z between them is typed into the prompt.
    game->events = {InputEvent::key_up(SDLK_F5), key(SDLK_UNKNOWN, "z"), InputEvent::key_up(SDLK_F6)};
    ScreenResult result;
    (void)spoken([&] { result = prompt->update(game->events); });
    const Events* returned = result_events(result);
    ASSERT_NE(returned, nullptr);
    ASSERT_EQ(returned->size(), 2u);
    EXPECT_EQ(returned->front().key(), SDLK_F5);
    EXPECT_EQ(returned->back().key(), SDLK_F6);
    EXPECT_EQ(input.current_text(), "z");

    // Enter accepts z and the update reports true, but the q later in the same list is still
    // typed, giving zq. This handler does not pop the prompt.
    game->events = {key(SDLK_RETURN), key(SDLK_UNKNOWN, "q")};
    (void)spoken([&] { result = prompt->update(game->events); });
    EXPECT_TRUE(result_is_true(result));
    EXPECT_EQ(answers, Lines{"z"});
    EXPECT_EQ(input.current_text(), "zq");
}

TEST_F(VirtualInputPrompt, AHeldKeyStopsAtItsKeyUpWhateverCameBefore) {
    Virtual_input& input = *game->input;
    ask(input);
    (void)spoken([&] {
        // x is pressed in the first frame; the next frame carries the leftover Enter key-up before
        // x's own. Sixty idle frames, 960 ms at 16 ms each and well past the 500 ms delay, must
        // add no further x.
        frame({key(SDLK_x, "x")});
        // The Enter that opened the prompt is let go in the same frame as the x.
        frame({InputEvent::key_up(SDLK_RETURN), InputEvent::key_up(SDLK_x)});
        for (int n = 0; n < 60; ++n) frame();
    });
    EXPECT_EQ(input.current_text(), "x");
}

// Text that no key-down announced (an input method, a compose key, pasted or emoji text) is
// typed as if one key produced it; the text of a repeat that the window sends is not.
TEST_F(VirtualInputPrompt, TextWithoutAKeyDownIsTyped) {
    Virtual_input& input = *game->input;
    // Builds a bare text-input event, copying at most the buffer size less one byte so the zeroed
    // last byte ends the string.
    const auto text = [](const std::string& typed) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        typed.copy(event.text.text, sizeof event.text.text - 1);
        return event;
    };
    // These raw events are pushed onto SDL's own queue below, and frame() then runs with no
    // injected events.
    const auto key_event = [](Uint32 type, SDL_Keycode code, bool repeat = false) {
        SDL_Event event{};
        event.type = type;
        event.key.keysym.sym = code;
        event.key.repeat = repeat ? 1 : 0;
        return event;
    };
    // SDL cuts a long text into pieces of at most 31 bytes.
    const std::string long_word = "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\u3088\u3002";
    // Cutting at byte 30 gives two pieces that each fit the 31-byte limit, sent as consecutive
    // text events with no key-down.
    const std::string first_piece = long_word.substr(0, 30);
    const std::string second_piece = long_word.substr(30);
    struct Case {
        const char* what;
        std::vector<SDL_Event> events;
        std::string typed;
    };
    // The key-up case checks that text arriving after the key is released is still typed. The
    // repeat case checks that text following a key-down flagged as a repeat is not, so only one a
    // appears.
    const std::vector<Case> cases = {
        {"compose key", {text("\u00e9")}, "\u00e9"},
        {"emoji", {text("\U0001F600")}, "\U0001F600"},
        {"input method, two pieces", {text(first_piece), text(second_piece)}, long_word},
        {"after a key-up",
         {key_event(SDL_KEYDOWN, SDLK_a), text("a"), key_event(SDL_KEYUP, SDLK_a), text("b")}, "ab"},
        {"window repeat",
         {key_event(SDL_KEYDOWN, SDLK_a), text("a"), key_event(SDL_KEYDOWN, SDLK_a, true), text("a"),
          key_event(SDL_KEYUP, SDLK_a)},
         "a"},
    };
    for (const Case& c : cases) {
        ask(input);
        (void)spoken([&] {
            // SDL_PushEvent takes a non-const pointer, hence the copy per event. The forty 16 ms
            // frames that follow, 640 ms, pass the 500 ms delay, so a key wrongly left held would
            // add characters.
            for (SDL_Event event : c.events) SDL_PushEvent(&event);
            frame();
            // Long enough for a key left registered to repeat.
            for (int n = 0; n < 40; ++n) frame();
        });
        EXPECT_EQ(input.current_text(), c.typed) << c.what;
    }
}

TEST_F(VirtualInputPrompt, HeldKeyRepeatsAfter500ThenEvery50) {
    Virtual_input& input = *game->input;
    ask(input);
    std::vector<int> typed_in_frame;
    (void)spoken([&] {
        frame({key(SDLK_x, "x")});
        typed_in_frame.push_back(1);
        // Frames 2 to 40 run idle; a frame number is recorded only when the text grew in it,
        // showing which frames the repeats landed in.
        for (int n = 2; n <= 40; ++n) {
            const auto before = input.current_text().size();
            frame();
            if (input.current_text().size() > before) typed_in_frame.push_back(n);
        }
        frame({InputEvent::key_up(SDLK_x)});
        for (int n = 0; n < 40; ++n) frame();
    });
    // Pressed in frame 1 at 16 ms: due at 516 ms (frame 33) and posted then, read the frame
    // after; then due every 50 ms on that schedule (566 ms: frame 36, 616 ms: frame 39).
    EXPECT_EQ(typed_in_frame, (std::vector<int>{1, 34, 37, 40}));
    EXPECT_EQ(input.current_text(), "xxxx");

    ask(input);
    (void)spoken([&] {
        // y is released 21 frames after its press, 336 ms at 16 ms each and before the 500 ms
        // delay, so it must not repeat at all.
        frame({key(SDLK_y, "y")});
        for (int n = 0; n < 20; ++n) frame();
        frame({InputEvent::key_up(SDLK_y)});
        for (int n = 0; n < 40; ++n) frame();
    });
    EXPECT_EQ(input.current_text(), "y");
}

TEST_F(VirtualInputPrompt, TypingIndicatorTimesOutAfter50Seconds) {
    // Built on the same game instead of taken from game->input, so its send_typing calls are
    // recorded.
    Recording_input input(*game);
    ask(input);
    // Frames now last one second, so frame counts read as seconds.
    game->clock.fixed_frame_ms = 1000;
    game->delta = 1000;
    (void)spoken([&] {
        // The first typed keys raise the indicator once; keys typed every second after that send
        // nothing while it is up.
        frame({key(SDLK_h, "h"), key(SDLK_i, "i"), InputEvent::key_up(SDLK_h), InputEvent::key_up(SDLK_i)});
        EXPECT_EQ(input.sent, std::vector<bool>{true});
        for (int n = 0; n < 48; ++n) frame({key(SDLK_j, "j"), InputEvent::key_up(SDLK_j)});
        EXPECT_EQ(input.sent, std::vector<bool>{true});
        // Keys were typed in each of the first 49 frames, yet false goes out within two idle
        // frames, so typing does not restart the 50-second limit. Idle frames then send nothing,
        // and the next key raises the indicator again.
        frame();
        frame();
        EXPECT_EQ(input.sent, (std::vector<bool>{true, false}));
        EXPECT_FALSE(input.typing);
        for (int n = 0; n < 60; ++n) frame();
        EXPECT_EQ(input.sent, (std::vector<bool>{true, false}));
        frame({key(SDLK_k, "k")});
    });
    EXPECT_EQ(input.sent, (std::vector<bool>{true, false, true}));

    // A chat command never raises the indicator.
    input.sent.clear();
    // Escape cancels with an empty answer to the handler and still sends false once, though the
    // indicator was never raised for the command.
    ask(input);
    (void)spoken([&] { frame({key(SDLK_SLASH, "/"), key(SDLK_m, "m"), key(SDLK_ESCAPE)}); });
    EXPECT_EQ(input.sent, std::vector<bool>{false});
    EXPECT_EQ(answers.back(), "");
}

}  // namespace
