#pragma once
// Words of the edited text. Words are separated by single blanks, and a line break reads as the
// word "nl": the word string is the text with every CR LF pair or lone LF replaced by " nl ".
// Positions found in the word string are mapped back to the text exactly.
#include <optional>
#include <string>
#include <vector>

namespace virtual_input {

class Word_string {
public:
    explicit Word_string(const std::u32string& source);

    std::u32string text;
    // For every word-string position (and its end), the text position it stands for.
    std::vector<int> to_text;

    int length() const { return static_cast<int>(text.size()); }
    // The first and the last word-string position standing for the text position `t`.
    int lo(int t) const;
    int hi(int t) const;
    int text_position(int w) const;
    std::optional<int> next_blank(int from) const;          // lowest blank at or after `from`
    std::optional<int> last_blank_before(int before) const;  // highest blank below `before`
    std::u32string part(int from, int to) const;
};

// The line-break word, also when the user typed the letters n and l as a word of their own.
bool is_line_break_word(const std::u32string& word);

struct Word_step {
    int cursor = 0;        // the text position reached
    std::u32string word;   // the word passed (right) or now after the cursor (left)
    bool line_break = false;
};

Word_step word_step_right(const std::u32string& text, int cursor);
Word_step word_step_left(const std::u32string& text, int cursor);

}  // namespace virtual_input
