/*
 * Parses line-based text of nested blocks into records. A line ending in "{" opens a block whose
 * records collect in one RecordList per type name, "}" closes the innermost block, and "name =
 * value" lines set fields of the open record, typed by to_value as bool, 64-bit integer, double or
 * text. Fields keep their insertion order, and a repeated name replaces the earlier value.
 */
#include "data_parser.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace data_parser {
namespace {

// ASCII whitespace plus the separator controls 0x1C to 0x1F; bytes above 0x7F never match, so
// UTF-8 text is not trimmed into.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so word must be given in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != word[i]) return false;
    return true;
}

// Digits with single underscores between them, starting at `pos`; advances `pos` past them.
// Appends the digits alone to `out`. False when no digit is there or an underscore is
// misplaced.
bool read_digits(std::string_view text, std::size_t& pos, std::string& out) {
    if (pos >= text.size() || !is_digit(text[pos])) return false;
    while (pos < text.size()) {
        if (is_digit(text[pos])) {
            out += text[pos++];
        } else if (text[pos] == '_' && pos + 1 < text.size() && is_digit(text[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return true;
}

void read_sign(std::string_view text, std::size_t& pos, std::string& out) {
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) out += text[pos++];
}

// The integer literal's digits with a minus sign, underscores dropped; nullopt when it is none.
std::optional<std::string> integer_literal(std::string_view text) {
    std::string digits;
    std::size_t pos = 0;
    read_sign(text, pos, digits);
    if (!read_digits(text, pos, digits) || pos != text.size()) return std::nullopt;
    if (digits.front() == '+') digits.erase(0, 1);  // from_chars takes no plus sign
    return digits;
}

// The decimal literal in the form strtod reads, or nullopt when it is none.
std::optional<std::string> decimal_literal(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    read_sign(text, pos, out);
    std::string_view word = text.substr(pos);
    if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) return out + "inf";
    if (equals_ignoring_case(word, "nan")) return out + "nan";
    bool whole = read_digits(text, pos, out);
    bool fraction = false;
    if (pos < text.size() && text[pos] == '.') {
        out += text[pos++];
        fraction = read_digits(text, pos, out);
    }
    if (!whole && !fraction) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        out += text[pos++];
        read_sign(text, pos, out);
        if (!read_digits(text, pos, out)) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

double read_double(const std::string& literal) {
    // The user's locale may use a decimal comma; the format never does.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(literal.c_str(), nullptr, c_locale);
}

}  // namespace

const Value* Record::find(std::string_view name) const {
    // A linear search where the first match wins; put keeps names unique, so it is also the only
    // match.
    for (const auto& [field_name, value] : fields)
        if (field_name == name) return &value;
    return nullptr;
}

Value* Record::find(std::string_view name) {
    for (auto& [field_name, value] : fields)
        if (field_name == name) return &value;
    return nullptr;
}

void Record::put(std::string_view name, Value value) {
    if (Value* existing = find(name)) {
        *existing = std::move(value);
    } else {
        fields.emplace_back(std::string(name), std::move(value));
    }
}

// Booleans are tried first, then integers, then decimals; anything else, empty text included,
// stays text. "1" gives an integer and "1.0" a double.
Value to_value(std::string_view text) {
    if (equals_ignoring_case(text, "true")) return true;
    if (equals_ignoring_case(text, "false")) return false;
    if (auto digits = integer_literal(text)) {
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), number);
        if (error == std::errc() && end == digits->data() + digits->size()) return number;
        // An integer outside the int64 range makes from_chars fail, and it is read as a double
        // instead.
        return read_double(*digits);
    }
    if (auto literal = decimal_literal(text)) return read_double(*literal);
    return std::string(text);
}

std::optional<Parsed> parse_data(std::string_view data) {
    Parsed result;
    // Records of the blocks opened and not yet closed, innermost last. Only the innermost
    // record changes, so the pointers to the ones around it stay valid.
    std::vector<Record*> open;
    std::size_t start = 0;
    // The <= also reads a last line that has no newline; start then passes the end and the loop
    // stops.
    while (start <= data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string_view::npos) end = data.size();
        std::string_view line = trim(data.substr(start, end - start));
        start = end + 1;

        if (line.empty()) continue;
        if (line.back() == '{') {
            std::string_view type = trim(line.substr(0, line.size() - 1));
            Record& parent = open.empty() ? result : *open.back();
            // A repeated block type appends to the existing list; a scalar field of that name
            // makes the whole parse fail.
            Value* list = parent.find(type);
            if (!list) {
                parent.fields.emplace_back(std::string(type), RecordList{});
                list = &parent.fields.back().second;
            }
            auto* records = std::get_if<RecordList>(list);
            if (!records) return std::nullopt;
            records->emplace_back();
            open.push_back(&records->back());
        } else if (line == "}") {
            // An unmatched close fails the parse, while blocks still open at the end are kept as
            // they are.
            if (open.empty()) return std::nullopt;
            open.pop_back();
        } else {
            if (open.empty()) return std::nullopt;
            auto equals = line.find('=');
            std::string_view name = trim(line.substr(0, equals));
            // Without "=" the whole line is the name and the value is empty text; "a = b = c" sets
            // a to "b = c".
            std::string_view value = equals == std::string_view::npos ? std::string_view() : trim(line.substr(equals + 1));
            open.back()->put(name, to_value(value));
        }
    }
    return result;
}

}  // namespace data_parser
