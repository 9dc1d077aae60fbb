// Selection to either end, and moving and selecting by words.
#include "virtual_input_model.h"

#include "speech.h"
#include "virtual_input_words.h"

#include <algorithm>
#include <cstdlib>

using virtual_input::encode;

namespace virtual_input {

// Builds the word string and, for each of its positions plus the end, the text position it stands
// for, so `to_text` never decreases and can be binary-searched. A CR LF pair becomes " nl " mapped
// as {i, i+1, i+1, i+2} and a lone LF as {i, i, i, i+1}, while a lone CR is copied as an ordinary
// character. Example: "a\nb" gives text "a nl b" and to_text {0,1,1,1,2,2,3}.
Word_string::Word_string(const std::u32string& source) {
    const int size = static_cast<int>(source.size());
    for (int i = 0; i < size;) {
        if (source[i] == U'\r' && i + 1 < size && source[i + 1] == U'\n') {
            text += U" nl ";
            to_text.insert(to_text.end(), {i, i + 1, i + 1, i + 2});
            i += 2;
        } else if (source[i] == U'\n') {
            text += U" nl ";
            to_text.insert(to_text.end(), {i, i, i, i + 1});
            i += 1;
        } else {
            text += source[i];
            to_text.push_back(i);
            i += 1;
        }
    }
    to_text.push_back(size);
}

// Index of the first entry not below `t`: in the "a\nb" example lo(1) is 1, the blank before "nl".
// A `t` past the text gives length() + 1, which text_position clamps back.
int Word_string::lo(int t) const {
    return static_cast<int>(std::lower_bound(to_text.begin(), to_text.end(), t) - to_text.begin());
}

// Index of the last entry not above `t`: in the "a\nb" example hi(1) is 3, the "l", and a negative
// `t` gives -1.
int Word_string::hi(int t) const {
    return static_cast<int>(std::upper_bound(to_text.begin(), to_text.end(), t) - to_text.begin()) - 1;
}

// Clamping maps any out-of-range word position to the start or the end of the text.
int Word_string::text_position(int w) const { return to_text[static_cast<std::size_t>(std::clamp(w, 0, length()))]; }

std::optional<int> Word_string::next_blank(int from) const {
    for (int p = std::max(from, 0); p < length(); ++p) {
        if (text[static_cast<std::size_t>(p)] == U' ') return p;
    }
    return std::nullopt;
}

std::optional<int> Word_string::last_blank_before(int before) const {
    // Starts strictly below `before`, so a blank at `before` itself is never returned.
    for (int p = std::min(before, length()) - 1; p >= 0; --p) {
        if (text[static_cast<std::size_t>(p)] == U' ') return p;
    }
    return std::nullopt;
}

// Both ends are clamped; a reversed or empty range gives an empty string.
std::u32string Word_string::part(int from, int to) const {
    from = std::clamp(from, 0, length());
    to = std::clamp(to, 0, length());
    if (from >= to) return {};
    return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// The word comes from `part` and usually carries its leading blank, so surrounding blanks, ASCII
// controls from tab to CR, the separators 0x1C to 0x1F and the Unicode spaces listed are trimmed
// before the rest must be exactly "nl".
bool is_line_break_word(const std::u32string& word) {
    const auto space = [](char32_t c) {
        return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F ||
               c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
               c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    };
    std::size_t first = 0;
    std::size_t last = word.size();
    while (first < last && space(word[first])) ++first;
    while (last > first && space(word[last - 1])) --last;
    return word.compare(first, last - first, U"nl") == 0 && last - first == 2;
}

// The searches run on the word string, where a line break reads as " nl ". A text position
// covers a run of word-string positions (the blanks and letters of a break); moving right
// starts from the last of them and moving left from the first, so that the cursor never stays
// on the boundary it stands at and the positions found map back to the text exactly.
Word_step word_step_right(const std::u32string& text, int cursor) {
    const Word_string w(text);
    // Example on "a\nb", cursor 1: hi gives 3, the next blank after it is 4, the blank before 3 is
    // 1, so the word is " nl" (a line break) and the cursor lands on text position 2, past the LF.
    const int c = w.hi(cursor);
    const int p = c != w.length() ? w.next_blank(c + 1).value_or(w.length()) : w.length();
    // Searches below p - 1, so a blank just before `p` does not start the word; at the text start
    // `s` falls back to 0 and the word has no leading blank.
    const int s = w.last_blank_before(p - 1).value_or(0);
    Word_step step;
    step.cursor = w.text_position(p);
    step.word = w.part(s, p);
    step.line_break = is_line_break_word(step.word);
    return step;
}

Word_step word_step_left(const std::u32string& text, int cursor) {
    const Word_string w(text);
    // Example on "a\nb", cursor 2: lo gives 4, the last blank below 3 is 1, so the cursor goes to
    // text position 1, before the LF, and the word " nl" reports a line break.
    const int c = w.lo(cursor);
    const int p = c != 0 ? w.last_blank_before(c - 1).value_or(0) : 0;
    const int e = w.next_blank(p + 1).value_or(w.length());
    Word_step step;
    step.cursor = w.text_position(p);
    step.word = w.part(p, e);
    step.line_break = is_line_break_word(step.word);
    return step;
}

}  // namespace virtual_input

// Returns true when the move shrank the selection. Without an active selection, the selection
// starts collapsed at the old cursor.
bool Text_model::move_selection_end(int old_cursor, int new_cursor) {
    if (!selecting) {
        start_selection = old_cursor;
        end_selection = old_cursor;
    }
    const int start = std::clamp(start_selection, 0, length());
    const int end = std::clamp(end_selection, start, length());
    // The end the cursor stands at moves; the other stays put.
    int anchor;
    // When the old cursor is at neither end, the end farther from it becomes the anchor, so the
    // nearer end is the one that moves.
    if (old_cursor == end) {
        anchor = start;
    } else if (old_cursor == start) {
        anchor = end;
    } else {
        anchor = old_cursor - start <= end - old_cursor ? end : start;
    }
    start_selection = std::min(anchor, new_cursor);
    end_selection = std::max(anchor, new_cursor);
    selection = slice(start_selection, end_selection);
    selecting = true;
    // Shrinking means the new cursor stays on the old side of the anchor and comes closer to it.
    // Example: selection 2..8, cursor from 8 to 5 gives true. From 8 to 0 the cursor crosses the
    // anchor 2, so the call gives false and the selection becomes 0..2. Reaching the anchor itself
    // counts as shrinking to empty.
    const bool same_side = (new_cursor - anchor) * (old_cursor - anchor) >= 0;
    return new_cursor != old_cursor && same_side && std::abs(new_cursor - anchor) < std::abs(old_cursor - anchor);
}

void Text_model::speak_selection_report() { speak_selected(selection, 31); }

// A hidden field speaks only the password message. Up to 1000 characters are read whole; a longer
// text gives its length, its first `head_length` characters and its last 30.
void Text_model::speak_selected(const std::u32string& text, std::size_t head_length) {
    std::string report = "selected ";
    if (hidden) {
        report += password_message;
    } else if (text.size() <= 1000) {
        report += encode(text);
    } else {
        report += std::to_string(text.size()) + " characters from: " + encode(text.substr(0, head_length)) +
                  ", to: " + encode(text.substr(text.size() - 30));
    }
    speech::speak(report);
}

// Unlike the word and character selections, this replaces any earlier selection with the range
// from the text start to where the cursor stood, rather than moving one end of it.
void Text_model::select_to_top() {
    const int from = _cursor;
    _cursor = 0;
    selection = slice(0, from);
    start_selection = 0;
    end_selection = std::clamp(from, 0, length());
    selecting = true;
    speak_selection_report();
}

void Text_model::select_to_bottom() {
    const int from = std::clamp(_cursor, 0, length());
    _cursor = length();
    selection = slice(from, length());
    start_selection = from;
    end_selection = length();
    selecting = true;
    speak_selection_report();
}

// The cursor moves by the difference to the step's target. The passed line break is spoken as
// "blank" and counted into `line_num`.
void Text_model::move_word_right() {
    const auto step = virtual_input::word_step_right(current_string, _cursor);
    move_in_string(step.cursor - _cursor);
    speech::speak(hidden ? password_message : step.line_break ? "blank" : encode(step.word), true, false);
    if (step.line_break) ++line_num;
}

// Here the word spoken is the one now after the cursor, and a line break means the cursor stepped
// back before one, so `line_num` goes down.
void Text_model::move_word_left() {
    const auto step = virtual_input::word_step_left(current_string, _cursor);
    move_in_string(step.cursor - _cursor);
    speech::speak(hidden ? password_message : step.line_break ? "blank" : encode(step.word), true, false);
    if (step.line_break) --line_num;
}

void Text_model::select_word_right() {
    const int from = _cursor;
    const auto step = virtual_input::word_step_right(current_string, _cursor);
    move_in_string(step.cursor - _cursor);
    // Passes the cursor as it stands after `move_in_string`, not the step's target, together with
    // the position saved before the move.
    const bool shrank = move_selection_end(from, _cursor);
    const std::string word = hidden ? password_message : step.line_break ? "blank" : encode(step.word);
    speech::speak(word + (shrank ? " unselected" : " selected. "), true, false);
    if (step.line_break) ++line_num;
}

void Text_model::select_word_left() {
    const int from = _cursor;
    const auto step = virtual_input::word_step_left(current_string, _cursor);
    move_in_string(step.cursor - _cursor);
    const bool shrank = move_selection_end(from, _cursor);
    const std::string word = hidden ? password_message : step.line_break ? "blank" : encode(step.word);
    // After a line break, the left-hand suffixes have no trailing ". ".
    const char* suffix = step.line_break ? (shrank ? " unselected" : " selected") : (shrank ? " unselected. " : " selected. ");
    speech::speak(word + suffix, true, false);
    if (step.line_break) --line_num;
}

void Text_model::select_left() {
    const int from = _cursor;
    // `step_cursor` reports whether a line feed was passed, which adjusts `line_num` only after
    // the speech.
    const bool passed_line_feed = step_cursor(-1);
    const bool shrank = move_selection_end(from, _cursor);
    // At the text start the cursor does not move, so the current character is spoken instead of an
    // empty slice.
    const std::string passed = _cursor != from ? encode(slice(_cursor, from)) : get_character();
    speech::speak(reveal(passed) + (shrank ? " unselected. " : " selected. "));
    if (passed_line_feed) --line_num;
}

void Text_model::select_right() {
    const int from = _cursor;
    const bool passed_line_feed = step_cursor(1);
    const bool shrank = move_selection_end(from, _cursor);
    // The character passed is the one that entered or left the selection.
    const std::string passed = _cursor != from ? encode(slice(from, _cursor)) : get_character();
    speech::speak(reveal(passed) + (shrank ? " unselected. " : " selected. "));
    if (passed_line_feed) ++line_num;
}
