#pragma once
// The editing half of the text editor: one text edited by code point, its cursor, the
// selection, the line bookkeeping and every spoken echo. It knows nothing of the game, the
// window or the network, so it can be driven on its own; `Virtual_input` adds the prompt.
#include "platform/json.h"

#include <optional>
#include <string>
#include <vector>

class Text_model {
public:
    // `kwargbs`: the named options (initial_msg, password, password_msg, repeat_keys, enter,
    // escape, msg_length, repeat_first_ms, repeat_second_ms). A value of the wrong kind is
    // logged and the default kept. The echo switches come from the settings repeat_chars and
    // repeat_words.
    explicit Text_model(const Json& kwargbs = Json::object());
    virtual ~Text_model() = default;
    Text_model(const Text_model&) = delete;
    Text_model& operator=(const Text_model&) = delete;

    // Fields, in the order the editor sets them. Texts are held as code points so that
    // every position counts characters, never bytes.
    std::u32string current_string;
    int start_selection = 0;
    int end_selection = 0;
    std::u32string selection;
    int line_num = 0;
    std::vector<std::u32string> line_list;
    bool hidden = false;
    std::string password_message = "*";
    bool repeating_characters = true;
    bool repeating_words = true;
    bool repeating_keys = true;
    bool can_exit = true;
    bool can_escape = true;
    std::u32string whitelisted_characters;
    int maximum_message_length = -1;
    int initial_key_repeating_time = 500;
    int repeating_increment = 50;
    bool typing = false;
    // True while the selection is one the user made (shift moves, word selection, select
    // all, a recalled entry). Otherwise the selection fields only mirror the cursor, and
    // deleting removes the character before the cursor.
    bool selecting = false;

    int cursor() const { return _cursor; }
    std::string current_text() const;
    void set_current_text(const std::string& text);
    bool is_at_character_limit() const;
    std::string selection_text() const;

    // Editing primitives.
    virtual void clear();
    void move_in_string(int value);
    std::string get_character() const;
    void insert_character(const std::string& character);
    void remove_character();
    void speak_character(const std::string& character, bool typing_echo = false);
    void snap_to_top();
    void snap_to_bottom();
    void select_to_top();
    void select_to_bottom();
    std::optional<bool> toggle_character_repetition();
    std::optional<bool> toggle_word_repetition();
    void toggle_input_to_letters();
    void toggle_input_to_digits(bool negative = false, bool decimal = false);
    void toggle_input_to_all() {}
    void toggle_input_to_custom(const std::string& characters);
    void move_word_right();
    void select_word_right();
    void move_word_left();
    void select_word_left();

    // The actions of the prompt's editing keys.
    void delete_selection();         // Backspace, Delete
    void delete_word();              // Ctrl+Backspace
    void line_step(bool up);         // Up, Down
    void cursor_left();              // Left
    void cursor_right();             // Right
    void select_left();              // Shift+Left
    void select_right();             // Shift+Right
    void go_home();                  // Home
    void go_end();                   // End
    void select_home();              // Shift+Home
    void select_end();               // Shift+End
    void select_all();               // Ctrl+A
    void copy();                     // Ctrl+C
    void paste();                    // Ctrl+V
    void switch_word_echo();         // F1
    void switch_character_echo();    // F2
    void type_text(const std::string& text);  // a key that types text
    // Puts `text` in the editor as a recalled entry: spoken, selected whole, cursor at 0.
    void show_recalled(const std::u32string& text, bool replace_text);

protected:
    // Called when an edit raises the typing indicator; `may_send` is false for a text that
    // begins with "/" (a chat command), which the server is not told about.
    virtual void raise_typing(bool may_send);

    // What speech may say of the edited text: the text itself, or the mask while hidden.
    std::string reveal(const std::u32string& text) const;
    std::string reveal(const std::string& text) const;
    void collapse_selection();
    void rebuild_lines();
    // Moves the end of the selection at which the cursor stood to `new_cursor` (a selection
    // starts at the old cursor when there is none). True when the selection shrank.
    bool move_selection_end(int old_cursor, int new_cursor);
    // True when `position` stands between the CR and the LF of a line break.
    bool splits_line_break(int position) const;
    bool step_cursor(int direction);
    void speak_selection_report();
    // Speaks "selected " and `text`, or for a long text its length and its two ends, the
    // head taking `head_length` characters.
    void speak_selected(const std::u32string& text, std::size_t head_length);
    std::u32string slice(int start, int end) const;
    int length() const { return static_cast<int>(current_string.size()); }

    int _cursor = 0;
};

namespace virtual_input {

// UTF-8 to code points and back. Bytes that are not valid UTF-8 become U+FFFD, so nothing
// typed or pasted is ever cut in the middle of a character.
std::u32string decode(const std::string& text);
std::string encode(const std::u32string& text);

// The text cut at every CR LF pair or lone LF, the breaks removed.
std::vector<std::u32string> split_lines(const std::u32string& text);

// Upper case as a screen reader user expects "cap" for: at least one cased letter and no
// lower-case one.
bool is_upper(const std::u32string& text);

}  // namespace virtual_input
