/*
 * Fills templates of the form "{name:spec}" from a table of named values. `format` scans for
 * braces and treats doubled braces as literal text. It looks up each field's name and formats the
 * value by its kind through `format_value`. `parse_spec` reads the spec with a default letter
 * chosen by that kind. Text is padded directly; whole and real numbers are broken into a Number
 * (sign, prefix, integer digits, remainder), so that `lay_out` can group and zero-fill only the
 * integer part. Widths count UTF-8 characters, every malformed field throws Error, and the result
 * is capped at max_result_size.
 */
#include "text_format.h"

#include "values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <string>

namespace text_format {
namespace {

// ---- UTF-8: widths count characters, not bytes ----

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts bytes that begin a character: "é" is two bytes but counts as one.
std::size_t char_count(std::string_view text) {
    const auto starts = std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); });
    return static_cast<std::size_t>(starts);
}

// Byte length of the character that starts at text[0] (a stray byte counts as one).
std::size_t first_char_size(std::string_view text) {
    std::size_t size = 1;
    while (size < text.size() && is_continuation(text[size])) ++size;
    return size;
}

// Never cuts a character in half. "héllo" with count 2 gives "hé", three bytes; a count past the
// end gives the whole text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken) pos += first_char_size(text.substr(pos));
    return text.substr(0, pos);
}

// format_whole passes only codes up to 0x10FFFF outside the surrogate range. For example, 0xE9
// takes the two-byte branch: 0xC0|3 is 0xC3, and 0x80|0x29 is 0xA9.
std::string encode_utf8(std::uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// A negative shortfall yields no zeros, so callers pass a difference directly.
std::string zeros(int count) { return std::string(static_cast<std::size_t>(std::max(0, count)), '0'); }

// Repeats whole fill characters, which may be several bytes each; a count of zero or less gives an
// empty string.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// ---- the format of a field ----

struct Spec {
    std::string fill = " ";  // one character, possibly several bytes
    bool fill_given = false;
    char align = '\0';       // '\0': the kind's default
    char sign = '\0';
    bool alternate = false;
    int width = -1;          // -1: none
    char grouping = '\0';    // ',' or '_'
    int precision = -1;      // -1: none
    char type = '\0';
};

bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits; -1 when there is none. A run past `cap` is refused here, before
// it could overflow or size anything.
int read_number(std::string_view spec, std::size_t& pos, int cap, const char* what) {
    const std::size_t start = pos;
    long long number = 0;
    while (pos < spec.size() && is_digit(spec[pos])) {
        number = number * 10 + (spec[pos] - '0');
        if (number > cap) throw Error(std::string(what) + " above " + std::to_string(cap));
        ++pos;
    }
    return pos == start ? -1 : static_cast<int>(number);
}

// Grouping suits only some letters; '_' groups binary, octal and hex digits by four.
int group_size(const Spec& spec) {
    // ',' groups decimal output by three. '_' groups by three for the decimal letters and by four
    // for b, o, x and X. ',' with 'x', or any grouping with 's' or 'c', throws.
    if (spec.grouping == '\0') return 0;
    switch (spec.type) {
        case 'd': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%': case '\0': return 3;
        case 'b': case 'o': case 'x': case 'X':
            if (spec.grouping == '_') return 4;
            break;
        default: break;
    }
    throw Error(std::string("cannot group with '") + spec.type + "'");
}

// `default_type` is the kind's letter when none is given: 's' for text, 'd' for a whole
// number, none for a real (whose bare form differs from every letter).
Spec parse_spec(std::string_view text, char default_type) {
    const bool numeric = default_type != 's';
    Spec spec;
    std::size_t pos = 0;
    const std::size_t fill_size = text.empty() ? 0 : first_char_size(text);
    if (text.size() > fill_size && is_align(text[fill_size])) {
        spec.fill = std::string(text.substr(0, fill_size));
        spec.fill_given = true;
        spec.align = text[fill_size];
        pos = fill_size + 1;
    } else if (!text.empty() && is_align(text[0])) {
        spec.align = text[0];
        pos = 1;
    }
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-' || text[pos] == ' ')) spec.sign = text[pos++];
    if (pos < text.size() && text[pos] == '#') {
        spec.alternate = true;
        ++pos;
    }
    // A leading 0 before the width pads with zeros after the sign, unless a fill was chosen.
    if (!spec.fill_given && pos < text.size() && text[pos] == '0') {
        spec.fill = "0";
        if (spec.align == '\0' && numeric) spec.align = '=';
        ++pos;
    }
    spec.width = read_number(text, pos, max_width, "width");
    if (pos < text.size() && (text[pos] == ',' || text[pos] == '_')) {
        spec.grouping = text[pos++];
        if (pos < text.size() && (text[pos] == ',' || text[pos] == '_')) throw Error("two grouping options");
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        spec.precision = read_number(text, pos, max_precision, "precision");
        if (spec.precision < 0) throw Error("a point without a precision");
    }
    // At most one character may remain, and it becomes the type; anything longer is refused whole.
    if (text.size() - pos > 1) throw Error("invalid format spec '" + std::string(text) + "'");
    spec.type = pos < text.size() ? text[pos] : default_type;
    // The result is discarded; the call is there only for its throw.
    group_size(spec);  // refuses grouping with a letter that has none
    return spec;
}

// ---- numbers: [pad][sign][prefix][pad][grouped digits][.][remainder][pad] ----

struct Number {
    bool negative = false;
    std::string prefix;     // 0b, 0o, 0x, 0X
    std::string digits;     // the integer part, which is what grouping and zero fill act on
    bool has_decimal = false;
    std::string remainder;  // fraction, exponent, '%', or the character of 'c'
};

// Digits grouped from the right and, under zero fill, widened with zeros to `min_width`
// (separators included); a group is never left to start with a separator.
std::string group_digits(std::string_view digits, int min_width, int group, char separator) {
    // Builds the result from the right in reverse. "1234567" with group 3 gives "765", ",432",
    // ",1", which reversed is "1,234,567". With zero fill, each separator consumes one unit of
    // min_width. "5" with min_width 6 gives "500", then ",00", which reversed is "00,005", six
    // characters in all.
    int remaining = static_cast<int>(digits.size());
    if (group == 0) return zeros(min_width - remaining) + std::string(digits);
    std::string reversed;
    bool use_separator = false;
    while (true) {
        const int length = std::min(group, std::max({remaining, min_width, 1}));
        const int padding_zeros = length - remaining;
        const int chars = std::max(0, std::min(remaining, length));
        if (use_separator) reversed += separator;
        for (int i = 1; i <= chars; ++i) reversed += digits[static_cast<std::size_t>(remaining - i)];
        reversed += zeros(padding_zeros);
        use_separator = true;
        remaining -= chars;
        min_width -= length;
        if (remaining <= 0 && min_width <= 0) break;
        min_width -= 1;
    }
    return {reversed.rbegin(), reversed.rend()};
}

// Padding counts characters, and the caller supplies the default alignment. Under '=', the padding
// goes between the sign or prefix and the digits.
std::string lay_out(const Number& number, const Spec& spec, char default_align) {
    std::string sign;
    if (number.negative) sign = "-";
    else if (spec.sign == '+' || spec.sign == ' ') sign = std::string(1, spec.sign);

    const int non_digits = static_cast<int>(sign.size() + number.prefix.size() + (number.has_decimal ? 1 : 0) +
                                            char_count(number.remainder));
    const char align = spec.align == '\0' ? default_align : spec.align;
    // Zero fill under '=' widens the digits themselves, so the padding computed below comes to
    // zero. For -42 with "08": non_digits is 1, min_width is 7, the digits become "0000042", and
    // the result is "-0000042".
    const int min_width = (spec.fill == "0" && align == '=') ? spec.width - non_digits : 0;
    const std::string grouped =
        number.digits.empty() ? std::string() : group_digits(number.digits, min_width, group_size(spec), spec.grouping);

    const int padding = std::max(0, spec.width - non_digits - static_cast<int>(grouped.size()));
    int left = 0, middle = 0, right = 0;
    switch (align) {
        case '<': right = padding; break;
        case '^': left = padding / 2; right = padding - left; break;
        case '=': middle = padding; break;
        default: left = padding; break;
    }
    return repeat(spec.fill, left) + sign + number.prefix + repeat(spec.fill, middle) + grouped +
           (number.has_decimal ? "." : "") + number.remainder + repeat(spec.fill, right);
}

// Splits a laid-out magnitude such as "1234.5e+03" into its integer digits and the rest.
Number split_number(bool negative, std::string_view body) {
    // "inf" and "nan" start with no digit, so their digits stay empty and they are neither grouped
    // nor widened with zeros.
    Number number;
    number.negative = negative;
    std::size_t pos = 0;
    while (pos < body.size() && is_digit(body[pos])) ++pos;
    number.digits = std::string(body.substr(0, pos));
    number.has_decimal = pos < body.size() && body[pos] == '.';
    number.remainder = std::string(body.substr(pos + (number.has_decimal ? 1 : 0)));
    return number;
}

// ---- real numbers ----

// Room for 309 integer digits and the largest precision, with margin.
using CharBuffer = std::array<char, 2 * max_precision + 400>;

// Writes the exact digits for the given precision; a result that would not fit throws instead of
// being cut.
std::string chars_of(double value, std::chars_format form, int precision) {
    CharBuffer buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, form, precision);
    if (result.ec != std::errc()) throw Error("number too long to write");
    return std::string(buffer.data(), result.ptr);
}

// The general form: `precision` significant digits, positional unless the exponent is
// below -4 or reaches the precision (one less when a ".0" is forced on whole values).
std::string general_form(double magnitude, int precision, bool add_dot_0, bool alternate, char exponent_letter) {
    if (precision == 0) precision = 1;
    const std::string scientific = chars_of(magnitude, std::chars_format::scientific, precision - 1);
    const std::size_t e_pos = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e_pos))
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int decpt = std::stoi(scientific.substr(e_pos + 1)) + 1;
    const int length = static_cast<int>(digits.size());

    const bool use_exp = decpt <= -4 || decpt > (add_dot_0 ? precision - 1 : precision);
    int exponent = 0;
    if (use_exp) {
        exponent = decpt - 1;
        decpt = 1;
    }
    int end = alternate ? precision : length;
    end = std::max(end, (!use_exp && add_dot_0) ? decpt + 1 : decpt);

    std::string out;
    if (decpt <= 0) {
        out = "0." + zeros(-decpt) + digits;
    } else if (decpt <= length) {
        out = digits;
        out.insert(static_cast<std::size_t>(decpt), ".");
    } else {
        out = digits + zeros(decpt - length) + ".";
    }
    out += zeros(end - std::max(length, decpt));
    if (out.back() == '.' && !alternate) out.pop_back();
    if (use_exp) {
        char exponent_text[16];
        const auto result = std::to_chars(exponent_text, exponent_text + sizeof exponent_text, std::abs(exponent));
        std::string exponent_digits(exponent_text, result.ptr);
        // The exponent always has at least two digits: 3 is written as "03".
        if (exponent_digits.size() < 2) exponent_digits.insert(0, "0");
        out += exponent_letter;
        out += (exponent < 0 ? '-' : '+') + exponent_digits;
    }
    return out;
}

// The sign comes from signbit, so -0.0 keeps its '-', while NaN never carries one. '%' multiplies
// by 100 and is then written as 'f' with a '%' appended.
std::string format_real(double value, const Spec& spec) {
    char type = spec.type;
    const bool upper = type == 'E' || type == 'F' || type == 'G';
    const bool negative = !std::isnan(value) && std::signbit(value);
    double magnitude = std::fabs(value);
    const bool percent = type == '%';
    if (percent) {
        magnitude *= 100;
        type = 'f';
    }
    const int precision = spec.precision < 0 ? 6 : spec.precision;

    std::string body;
    if (!std::isfinite(magnitude)) {
        body = std::isnan(magnitude) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    } else if (type == '\0' && spec.precision < 0) {
        body = values::to_text(magnitude);
        if (spec.alternate && body.find('.') == std::string::npos) body.insert(1, ".");  // 1e+16 -> 1.e+16
    } else if (type == '\0') {
        body = general_form(magnitude, precision, true, spec.alternate, 'e');
    } else if (type == 'g' || type == 'G' || type == 'n') {
        body = general_form(magnitude, precision, false, spec.alternate, upper ? 'E' : 'e');
    } else if (type == 'e' || type == 'E') {
        // The precision counts digits after the point. '#' with precision 0 puts a point after the
        // first digit: "1e+05" becomes "1.e+05".
        body = chars_of(magnitude, std::chars_format::scientific, precision);
        if (spec.alternate && precision == 0) body.insert(1, ".");
        if (upper) std::replace(body.begin(), body.end(), 'e', 'E');
    } else {  // f, F
        body = chars_of(magnitude, std::chars_format::fixed, precision);
        if (spec.alternate && precision == 0) body += '.';
    }
    if (percent) body += '%';
    return lay_out(split_number(negative, body), spec, '>');
}

bool is_real_type(char type) {
    return type == '\0' || type == 'e' || type == 'E' || type == 'f' || type == 'F' || type == 'g' || type == 'G' ||
           type == 'n' || type == '%';
}

// ---- whole numbers ----

std::string format_whole(std::int64_t value, const Spec& spec) {
    const char type = spec.type;
    // is_real_type lists 'n', so it is excluded here to keep 'n' as a plain decimal. Letters such
    // as 'f' or '%' convert the value to double, which rounds whole values beyond 2^53.
    if (type != 'n' && is_real_type(type)) return format_real(static_cast<double>(value), spec);
    if (spec.precision >= 0) throw Error("precision not allowed with a whole number");

    Number number;
    if (type == 'c') {
        if (spec.sign != '\0') throw Error("sign not allowed with 'c'");
        if (spec.alternate) throw Error("'#' not allowed with 'c'");
        // Surrogate codes are refused, so encode_utf8 never writes one.
        if (value < 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            throw Error("'c' value is not a character");
        number.remainder = encode_utf8(static_cast<std::uint32_t>(value));
        return lay_out(number, spec, '>');
    }
    int base = 10;
    switch (type) {
        case 'd': case 'n': break;
        case 'b': base = 2; number.prefix = "0b"; break;
        case 'o': base = 8; number.prefix = "0o"; break;
        case 'x': base = 16; number.prefix = "0x"; break;
        case 'X': base = 16; number.prefix = "0X"; break;
        default: throw Error(std::string("unknown format code '") + type + "' for a whole number");
    }
    if (!spec.alternate) number.prefix.clear();
    number.negative = value < 0;
    // The magnitude is negated in unsigned arithmetic, so INT64_MIN yields 9223372036854775808
    // without signed overflow. The 72-byte buffer holds all 64 binary digits.
    const auto bits = static_cast<std::uint64_t>(value);
    const std::uint64_t magnitude = number.negative ? 0 - bits : bits;
    char digits[72];
    const auto result = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    number.digits.assign(digits, result.ptr);
    if (type == 'X')
        for (char& c : number.digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return lay_out(number, spec, '>');
}

// ---- text ----

std::string format_text(const std::string& value, const Spec& spec) {
    // Text defaults to left alignment. A precision truncates to that many characters before the
    // padding is measured.
    if (spec.type != 's') throw Error(std::string("unknown format code '") + spec.type + "' for text");
    if (spec.sign != '\0') throw Error("sign not allowed with text");
    if (spec.alternate) throw Error("'#' not allowed with text");
    if (spec.align == '=') throw Error("'=' alignment not allowed with text");
    const std::string_view shown =
        spec.precision >= 0 ? first_chars(value, static_cast<std::size_t>(spec.precision)) : std::string_view(value);
    const int padding = std::max(0, spec.width - static_cast<int>(char_count(shown)));
    int left = 0, right = 0;
    switch (spec.align) {
        case '>': left = padding; break;
        case '^': left = padding / 2; right = padding - left; break;
        default: right = padding; break;
    }
    return repeat(spec.fill, left) + std::string(shown) + repeat(spec.fill, right);
}

// ---- fields ----

const Value& lookup(std::string_view name, const Values& values) {
    if (name.empty()) throw Error("a field without a name");
    if (std::all_of(name.begin(), name.end(), is_digit)) throw Error("a numbered field {" + std::string(name) + "}");
    if (name.find_first_of(".[]") != std::string_view::npos)
        throw Error("attribute or index access in {" + std::string(name) + "}");
    const auto found = values.find(std::string(name));
    if (found == values.end()) throw Error("unknown name {" + std::string(name) + "}");
    return found->second;
}

// `field` is the text between the braces.
std::string format_field(std::string_view field, const Values& values) {
    const std::size_t end_of_name = field.find_first_of(":!");
    const std::string_view name = field.substr(0, end_of_name);
    if (end_of_name != std::string_view::npos && field[end_of_name] == '!')
        throw Error("a conversion in {" + std::string(field) + "}");
    const Value& value = lookup(name, values);
    const std::string_view spec =
        end_of_name == std::string_view::npos ? std::string_view() : field.substr(end_of_name + 1);
    return format_value(value, spec);
}

}  // namespace

// The value's alternative picks the default letter: 's' for text and 'd' for a whole number. Any
// other value is read as a double with no default letter.
std::string format_value(const Value& value, std::string_view spec) {
    if (const auto* text = std::get_if<std::string>(&value)) return format_text(*text, parse_spec(spec, 's'));
    if (const auto* whole = std::get_if<std::int64_t>(&value)) return format_whole(*whole, parse_spec(spec, 'd'));
    const Spec parsed = parse_spec(spec, '\0');
    if (!is_real_type(parsed.type))
        throw Error(std::string("unknown format code '") + parsed.type + "' for a real number");
    return format_real(std::get<double>(value), parsed);
}

// "{{" and "}}" each produce one brace. A field runs from '{' to the next brace, which must be
// '}', so no brace can appear inside a spec.
std::string format(std::string_view tmpl, const Values& values) {
    std::string out;
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const std::size_t brace = tmpl.find_first_of("{}", pos);
        if (brace == std::string_view::npos) {
            out += tmpl.substr(pos);
            break;
        }
        out += tmpl.substr(pos, brace - pos);
        const bool doubled = brace + 1 < tmpl.size() && tmpl[brace + 1] == tmpl[brace];
        if (doubled) {
            out += tmpl[brace];
            pos = brace + 2;
        } else if (tmpl[brace] == '}') {
            throw Error("a single '}'");
        } else {
            const std::size_t close = tmpl.find_first_of("{}", brace + 1);
            if (close == std::string_view::npos || tmpl[close] == '{') {
                throw Error(close == std::string_view::npos ? "a '{' without its '}'" : "a field inside a field");
            }
            out += format_field(tmpl.substr(brace + 1, close - brace - 1), values);
            pos = close + 1;
        }
        // Checked after each piece so that a long template stops early. The check after the loop
        // covers the trailing text appended just before the break.
        if (out.size() > max_result_size) throw Error("the filled template is too long");
    }
    if (out.size() > max_result_size) throw Error("the filled template is too long");
    return out;
}

}  // namespace text_format
