// What the prompt's editing keys do to the text: moves, ends, select all, copy and paste,
// the echo switches, typed text, deletion and the line keys.
#include "virtual_input_model.h"

#include "platform/clipboard.h"
#include "speech.h"
#include "virtual_input_words.h"

#include <algorithm>

using virtual_input::encode;

namespace {

int count_line_breaks(const std::u32string& text) { return static_cast<int>(std::count(text.begin(), text.end(), U'\n')); }

// Spoken form of a removed text: every line break (CR LF or LF) says " blank ".
std::string with_breaks_spoken(const std::u32string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
        if (text[i] == U'\n') {
            out += " blank ";
        } else {
            out += encode(std::u32string(1, text[i]));
        }
    }
    return out;
}

}  // namespace

// One character step of the cursor; a CR LF pair counts as one character, so that the cursor
// never stands between its two halves, where typing or deleting would leave a stray CR.
// True when a line feed was passed.
bool Text_model::step_cursor(int direction) {
    const int from = _cursor;
    move_in_string(direction);
    if (splits_line_break(_cursor)) move_in_string(direction);
    const std::u32string passed = direction < 0 ? slice(_cursor, from) : slice(from, _cursor);
    return passed.find(U'\n') != std::u32string::npos;
}

bool Text_model::splits_line_break(int position) const {
    return position > 0 && position < length() && current_string[static_cast<std::size_t>(position - 1)] == U'\r' &&
           current_string[static_cast<std::size_t>(position)] == U'\n';
}

void Text_model::cursor_left() {
    const bool passed_line_feed = step_cursor(-1);
    speak_character(get_character());
    collapse_selection();
    if (passed_line_feed) --line_num;
}

void Text_model::cursor_right() {
    const bool passed_line_feed = step_cursor(1);
    speak_character(get_character());
    collapse_selection();
    if (passed_line_feed) ++line_num;
}

void Text_model::go_home() {
    snap_to_top();
    selection = virtual_input::decode(get_character());
    start_selection = 0;
    end_selection = std::min(1, length());
    selecting = false;
    line_num = 0;
}

void Text_model::go_end() {
    snap_to_bottom();
    // Nothing lies after the end, so nothing is selected there; Backspace then removes the
    // last character.
    selection.clear();
    start_selection = length();
    end_selection = length();
    selecting = false;
    line_num = static_cast<int>(line_list.size()) - 1;
}

void Text_model::select_home() {
    select_to_top();
    line_num = 0;
}

void Text_model::select_end() {
    select_to_bottom();
    line_num = static_cast<int>(line_list.size()) - 1;
}

void Text_model::select_all() {
    selection = current_string;
    start_selection = 0;
    end_selection = length();
    selecting = true;
    // The cursor goes to the selection's end, as after Shift+End from the start: a cursor left
    // inside the selection would make the next Shift+Left or Shift+Right cut the selection
    // at the cursor instead of moving one of its ends by one character.
    _cursor = length();
    // Select-all previews 30 characters at the head, where a selection report takes 31.
    speak_selected(current_string, 30);
    line_num = static_cast<int>(line_list.size()) - 1;
}

void Text_model::copy() {
    speech::speak("coppied: " + reveal(selection));
    // A password never reaches the clipboard, where any program could read it.
    if (!hidden) clipboard::put(encode(selection));
}

void Text_model::paste() {
    speech::speak("text pasted from clipboard");
    insert_character(clipboard::get());
}

void Text_model::switch_word_echo() {
    speech::speak(toggle_word_repetition() == true ? "Word echo on" : "word echo off");
}

void Text_model::switch_character_echo() {
    speech::speak(toggle_character_repetition() == true ? "Character repeat on" : "Character repeat off");
}

void Text_model::type_text(const std::string& text) {
    insert_character(text);
    if (text != " " || !repeating_words) return;
    const int typed_at = _cursor;
    int blank = -1;
    for (int p = std::min(typed_at - 1, length()) - 1; p >= 0; --p) {
        if (current_string[static_cast<std::size_t>(p)] == U' ') {
            blank = p;
            break;
        }
    }
    speech::speak(reveal(blank >= 0 ? slice(blank, typed_at) : slice(0, typed_at - 1)));
}

void Text_model::show_recalled(const std::u32string& text, bool replace_text) {
    if (replace_text) {
        current_string = text;
        _cursor = 0;
        rebuild_lines();
        line_num = 0;
    }
    speech::speak(reveal(current_string));
    selection = current_string;
    start_selection = 0;
    end_selection = length();
    selecting = true;
}

void Text_model::delete_selection() {
    int from;
    int to;
    const int start = std::clamp(start_selection, 0, length());
    const int end = std::clamp(end_selection, 0, length());
    if (selecting && start < end) {
        from = start;
        to = end;
    } else {
        if (_cursor <= 0) return;
        to = std::min(_cursor, length());
        from = to - 1;
    }
    // A CR LF pair is one line break: never leave half of it behind.
    if (splits_line_break(from)) --from;
    if (splits_line_break(to)) ++to;
    const std::u32string removed = slice(from, to);
    selection = removed;
    if (hidden) {
        speech::speak(password_message + " deleted. ");
    } else if (removed.size() <= 1000) {
        speech::speak(with_breaks_spoken(removed) + " deleted. ");
    } else {
        speech::speak(std::to_string(removed.size()) + " characters deleted from: " + encode(removed.substr(0, 31)) +
                      ", to: " + encode(removed.substr(removed.size() - 30)));
    }
    line_num -= count_line_breaks(removed);
    current_string.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    rebuild_lines();
    // The cursor stands where the removed text began, wherever it stood in the selection.
    _cursor = from;
    collapse_selection();
}

void Text_model::delete_word() {
    if (current_string.empty()) return;
    const virtual_input::Word_string words(current_string);
    const int to = std::clamp(_cursor, 0, length());
    const int end_w = words.lo(to);
    const std::optional<int> blank = words.last_blank_before(end_w);
    const int start_w = blank.value_or(0);
    const int from = std::min(words.text_position(start_w), to);
    const std::u32string word = words.part(start_w, end_w);

    _cursor = from;
    collapse_selection();
    if (virtual_input::is_line_break_word(word)) {
        speech::speak(blank ? "New line deleted" : " new line deleted. ");
    } else {
        speech::speak("deleted " + (hidden ? password_message : encode(word)));
    }
    const std::u32string removed = slice(from, to);
    current_string.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    rebuild_lines();
    // Removing a line break removes a line, so the counter must still name one that exists.
    line_num = std::clamp(line_num - count_line_breaks(removed), 0, static_cast<int>(line_list.size()) - 1);
}

void Text_model::line_step(bool up) {
    const int last = static_cast<int>(line_list.size()) - 1;
    if (up && line_num > 0) --line_num;
    if (!up && line_num < last) ++line_num;
    line_num = std::clamp(line_num, 0, last);
    if (hidden) {
        // Not even the mask is kept where the window shows the text being edited.
        speech::speak(password_message, true, false);
    } else {
        speech::speak(encode(line_list[static_cast<std::size_t>(line_num)]), true, true, "text_entry");
    }

    // The cursor goes to the first character of the line: count the lines and breaks before it.
    int position = 0;
    int line = 0;
    const int size = length();
    while (line < line_num && position < size) {
        if (current_string[static_cast<std::size_t>(position)] == U'\n') ++line;
        ++position;
    }
    _cursor = position;
    // A selection made on another line no longer applies where the cursor now stands.
    collapse_selection();
}
