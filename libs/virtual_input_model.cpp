/*
 * Holds Text_model's state handling and the UTF-8 helpers it uses. Text comes in as UTF-8 and is
 * decoded to code points for every edit and position. It is encoded back for speech and for
 * callers. The constructor reads the named options and the saved echo switches. Each edit then
 * updates current_string, the cursor, the selection mirror and line_list together, and speaks
 * through speak_character, masked by reveal while hidden.
 */
#include "virtual_input_model.h"

#include "log.h"
#include "options.h"
#include "speech.h"
#include "values.h"

#include <utf8proc.h>

#include <algorithm>

namespace virtual_input {

// Each malformed byte becomes one U+FFFD and decoding resumes at the next byte, so the loop always
// advances. The reserved byte count bounds the number of code points.
std::u32string decode(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t i = 0;
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    while (i < size) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes + i, size - i, &cp);
        if (used <= 0) {
            out.push_back(U'\uFFFD');
            ++i;
        } else {
            out.push_back(static_cast<char32_t>(cp));
            i += used;
        }
    }
    return out;
}

// Code points outside Unicode or in the surrogate range become U+FFFD first, so each one encodes
// to at most four bytes, the size of buffer.
std::string encode(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    utf8proc_uint8_t buffer[4];
    for (char32_t cp : text) {
        if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(cp))) cp = U'\uFFFD';
        const auto used = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(used));
    }
    return out;
}

// A CR directly before an LF is skipped, while a lone CR stays in its line. There is always at
// least one line: "a\r\nb\n" gives "a", "b" and an empty last line.
std::vector<std::u32string> split_lines(const std::u32string& text) {
    std::vector<std::u32string> lines;
    std::u32string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
        if (text[i] == U'\n') {
            lines.push_back(std::move(line));
            line.clear();
        } else {
            line.push_back(text[i]);
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

// Title-case letters count as cased: "A1" is upper, while "Ab" and "1" are not.
bool is_upper(const std::u32string& text) {
    bool cased = false;
    for (char32_t cp : text) {
        const auto c = static_cast<utf8proc_int32_t>(cp);
        if (utf8proc_islower(c)) return false;
        if (utf8proc_isupper(c) || utf8proc_category(c) == UTF8PROC_CATEGORY_LT) cased = true;
    }
    return cased;
}

}  // namespace virtual_input

namespace {

using virtual_input::decode;
using virtual_input::encode;

const std::u32string kPrintable =
    U"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ \t\n\r\x0b\x0c";

// A missing option keeps the default. Whole numbers must lie from -1 to 1000000000; -1 is
// msg_length's no-limit value.
template <typename T>
void read_option(const Json& kwargbs, const char* name, T& field) {
    const Json* value = values::get_member(kwargbs, name);
    if (!value) return;
    if constexpr (std::is_same_v<T, bool>) {
        field = values::truthy(*value);
    } else if constexpr (std::is_same_v<T, int>) {
        if (auto number = values::as_int(*value); number && *number >= -1 && *number <= 1'000'000'000) {
            field = static_cast<int>(*number);
        } else {
            logging::line(std::string("text editor option ") + name + " is not a usable number; default kept");
        }
    } else {
        if (auto text = values::as_string(*value)) {
            field = *text;
        } else {
            logging::line(std::string("text editor option ") + name + " is not text; default kept");
        }
    }
}

}  // namespace

// The initial text starts fully selected, with the cursor on its last character, or at 0 when the
// text is empty. The echo switches come from the saved settings, not from kwargbs.
Text_model::Text_model(const Json& kwargbs) {
    std::string initial;
    read_option(kwargbs, "initial_msg", initial);
    current_string = decode(initial);
    start_selection = 0;
    end_selection = length();
    selection = current_string;
    line_num = 0;
    line_list = virtual_input::split_lines(current_string);
    _cursor = std::max(0, length() - 1);
    read_option(kwargbs, "password", hidden);
    read_option(kwargbs, "password_msg", password_message);
    repeating_characters = values::truthy(options::get("repeat_chars", true));
    repeating_words = values::truthy(options::get("repeat_words", true));
    read_option(kwargbs, "repeat_keys", repeating_keys);
    read_option(kwargbs, "enter", can_exit);
    read_option(kwargbs, "escape", can_escape);
    whitelisted_characters = kPrintable;
    read_option(kwargbs, "msg_length", maximum_message_length);
    read_option(kwargbs, "repeat_first_ms", initial_key_repeating_time);
    read_option(kwargbs, "repeat_second_ms", repeating_increment);
}

std::string Text_model::current_text() const { return encode(current_string); }

void Text_model::set_current_text(const std::string& text) {
    current_string = decode(text);
    _cursor = std::max(0, length() - 1);
}

// -1 means no limit; with a limit of 10, a text of 10 characters is at the limit.
bool Text_model::is_at_character_limit() const {
    return maximum_message_length != -1 && length() >= maximum_message_length;
}

std::string Text_model::selection_text() const { return encode(selection); }

void Text_model::clear() {
    current_string.clear();
    _cursor = 0;
}

void Text_model::move_in_string(int value) { _cursor = std::clamp(_cursor + value, 0, length()); }

std::string Text_model::get_character() const {
    if (_cursor < 0 || _cursor >= length()) return "";
    return encode(current_string.substr(static_cast<std::size_t>(_cursor), 1));
}

// Both ends are clamped to the text, so out-of-range or reversed bounds give a shorter part or the
// empty text.
std::u32string Text_model::slice(int start, int end) const {
    start = std::clamp(start, 0, length());
    end = std::clamp(end, 0, length());
    if (start >= end) return {};
    return current_string.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// With selecting off, the selection only mirrors the cursor, and delete_selection goes by the
// cursor, not by this range.
void Text_model::collapse_selection() {
    selection = decode(get_character());
    start_selection = _cursor - 1;
    end_selection = _cursor;
    selecting = false;
}

void Text_model::rebuild_lines() { line_list = virtual_input::split_lines(current_string); }

std::string Text_model::reveal(const std::u32string& text) const { return hidden ? password_message : encode(text); }
std::string Text_model::reveal(const std::string& text) const { return hidden ? password_message : text; }

// The base class only sets the flag; Virtual_input's override also restarts its clock and tells
// the server.
void Text_model::raise_typing(bool /*may_send*/) { typing = true; }

void Text_model::insert_character(const std::string& character) {
    const std::u32string inserted = decode(character);
    if (inserted.empty()) return;
    // The cursor is clamped, then moves past the inserted code points: "hi" at cursor 3 leaves it
    // at 5.
    current_string.insert(static_cast<std::size_t>(std::clamp(_cursor, 0, length())), inserted);
    _cursor = std::clamp(_cursor, 0, length()) + static_cast<int>(inserted.size());
    speak_character(character, true);
    // Only a break at the start of the inserted text advances line_num, and only by one.
    if (inserted.starts_with(U"\n") || inserted.starts_with(U"\r\n")) ++line_num;
    // Typing is raised only on the first edit while lowered, and never while the text begins with
    // "/".
    if (!typing && current_string.front() != U'/') raise_typing(true);
    collapse_selection();
    rebuild_lines();
}

void Text_model::remove_character() {
    if (_cursor <= 0) return;
    const char32_t removed = current_string[static_cast<std::size_t>(_cursor - 1)];
    speak_character(encode(std::u32string(1, removed)), false);
    if (removed == U'\n') --line_num;
    current_string.erase(static_cast<std::size_t>(_cursor - 1), 1);
    rebuild_lines();
    --_cursor;
    // Deleting raises typing while text remains before the cursor; the server is not told when the
    // text begins with "/".
    if (!typing && _cursor > 0) raise_typing(current_string.front() != U'/');
    collapse_selection();
}

// The whole text is spoken first, unless hidden. Then comes the character echo, skipped for typed
// characters while character echo is off. A space says "space" and "A" says "cap A"; while hidden,
// the echo is the mask.
void Text_model::speak_character(const std::string& character, bool typing_echo) {
    if (!hidden) speech::speak(encode(current_string), true, true, "text_entry", true);
    if (typing_echo && !repeating_characters) return;
    std::string words;
    if (character == " ") {
        words = "space";
    } else if (virtual_input::is_upper(decode(character))) {
        words = "cap " + character;
    } else {
        words = character;
    }
    speech::speak(reveal(words), true, false);
}

void Text_model::snap_to_top() {
    _cursor = 0;
    speak_character(get_character());
}

void Text_model::snap_to_bottom() {
    _cursor = length();
    speak_character(get_character());
}

std::optional<bool> Text_model::toggle_character_repetition() {
    repeating_characters = !repeating_characters;
    return repeating_characters;
}

std::optional<bool> Text_model::toggle_word_repetition() {
    repeating_words = !repeating_words;
    return repeating_words;
}

void Text_model::toggle_input_to_letters() {
    whitelisted_characters = U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
}

// toggle_input_to_digits(true, true) allows "0123456789-.".
void Text_model::toggle_input_to_digits(bool negative, bool decimal) {
    whitelisted_characters = U"0123456789";
    if (negative) whitelisted_characters += U'-';
    if (decimal) whitelisted_characters += U'.';
}

void Text_model::toggle_input_to_custom(const std::string& characters) { whitelisted_characters = decode(characters); }
