/*
 * Carries out the peer's value rules on JSON values, with to_text and repr calling each other so
 * that a bare string comes out unquoted while strings inside containers are quoted. The get_
 * readers all go through get_member and then the matching as_ reader, so a missing key, a
 * non-object and a wrong kind all end as nullopt.
 */
#include "values.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace values {
namespace {

// Quotes text the way the peer prints a string inside a container: single quotes, unless the text
// holds a single quote and no double quote. So it's becomes "it's", while a text with both kinds
// stays in single quotes with its single quotes escaped.
std::string repr_string(const std::string& text) {
    const bool use_double = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
    const char quote = use_double ? '"' : '\'';
    std::string out(1, quote);
    for (const char c : text) {
        // Backslashes are doubled first; only the chosen quote character is escaped, and the other
        // quote passes unchanged.
        if (c == '\\') out += "\\\\";
        else if (c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    out += quote;
    return out;
}

// The form a value takes inside a container's text: strings quoted, the rest as to_text.
std::string repr(const Json& value) {
    if (value.is_string()) return repr_string(value.get_ref<const std::string&>());
    return to_text(value);
}

}  // namespace

// Containers and binary data are false only when empty; a discarded value counts as false.
bool truthy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary: return !value.empty();
        case Json::value_t::discarded: return false;
    }
    return false;
}

std::string to_text(double value) { return json_text::format_double(value); }
std::string to_text(std::int64_t value) { return std::to_string(value); }
std::string to_text(bool value) { return value ? "True" : "False"; }

// A string is returned unquoted only at the top level. Array and object items go through repr, so
// ["a", 1] becomes ['a', 1] and {"k": true} becomes {'k': True}.
std::string to_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "None";
        case Json::value_t::boolean: return to_text(value.get<bool>());
        case Json::value_t::number_integer: return to_text(value.get<std::int64_t>());
        // An unsigned value is spelled directly, so one above the int64 range keeps its digits.
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: return to_text(value.get<double>());
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                out += repr(item);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += repr_string(key) + ": " + repr(item);
            }
            return out + "}";
        }
        // Binary and discarded values have no text form and give an empty string.
        case Json::value_t::binary:
        case Json::value_t::discarded: return "";
    }
    return "";
}

// fmod keeps the sign of a, so a nonzero remainder of the other sign is moved by b: for -7 and 3,
// fmod gives -1, then 2. A zero remainder takes b's sign, so 6 and -3 give -0.0.
double floor_mod(double a, double b) {
    double r = std::fmod(a, b);
    if (r != 0.0) {
        if ((r < 0) != (b < 0)) r += b;
    } else {
        r = std::copysign(0.0, b);
    }
    return r;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    // A zero divisor gives 0 instead of dividing.
    if (b == 0) return 0;
    if (b == -1) return 0;  // avoids the INT64_MIN % -1 trap; the result is 0 anyway
    std::int64_t r = a % b;
    // Same sign shift as the double version: -7 % 3 is -1 in C++, and adding 3 gives 2.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

double round_half_even(double value, int digits) {
    if (!std::isfinite(value)) return value;
    // nearbyint under to-nearest rounds ties to even, so 2.5 gives 2 and 3.5 gives 4; the caller's
    // rounding mode is put back afterwards.
    if (digits == 0) {
        const int previous = std::fegetround();
        std::fesetround(FE_TONEAREST);
        const double rounded = std::nearbyint(value);
        std::fesetround(previous);
        return rounded;
    }
    if (digits > 0) {
        // The exact binary value is rounded in decimal, ties to even: printf does exactly that.
        char buffer[512];
        // Digit counts above 300 are cut to 300; strtod reads the printed decimal back as the
        // nearest double.
        std::snprintf(buffer, sizeof buffer, "%.*f", digits > 300 ? 300 : digits, value);
        return std::strtod(buffer, nullptr);
    }
    // Negative digits round to tens, hundreds and so on: with digits -1, 25 becomes 2.5, rounds to
    // 2 and returns 20.
    const double scale = std::pow(10.0, -digits);
    return round_half_even(value / scale) * scale;
}

Json number_json(double value) {
    // 2^53: beyond it not every whole number is a double, and the peer's integers never get there.
    constexpr double kExactLimit = 9007199254740992.0;
    // 5.0 goes out as the integer 5; 5.5, infinities, NaN and whole values beyond 2^53 stay
    // floats.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= kExactLimit)
        return static_cast<std::int64_t>(value);
    return value;
}

std::optional<std::size_t> list_index(std::int64_t index, std::size_t size) {
    const auto count = static_cast<std::int64_t>(size);
    // With size 3, -1 becomes 2, while -4 becomes -1 and is refused.
    if (index < 0) index += count;
    if (index < 0 || index >= count) return std::nullopt;
    return static_cast<std::size_t>(index);
}

bool ids_equal(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        if (!a.is_number_float() && !b.is_number_float()) {
            // When either side is unsigned, both are read as int64 first. If one does not fit,
            // they can be equal only when both are unsigned with the same value.
            if (a.is_number_unsigned() || b.is_number_unsigned()) {
                const auto ai = as_int(a);
                const auto bi = as_int(b);
                if (ai && bi) return *ai == *bi;
                return a.is_number_unsigned() && b.is_number_unsigned() &&
                       a.get<std::uint64_t>() == b.get<std::uint64_t>();
            }
            return a.get<std::int64_t>() == b.get<std::int64_t>();
        }
        // Once either side is a float, both compare as doubles, so 5 equals 5.0.
        return a.get<double>() == b.get<double>();
    }
    if (a.is_boolean() || b.is_boolean()) {
        // True == 1 and False == 0 for the peer.
        const auto to_number = [](const Json& v) -> std::optional<double> {
            if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
            if (v.is_number()) return v.get<double>();
            return std::nullopt;
        };
        const auto x = to_number(a);
        const auto y = to_number(b);
        // true equals 1 and 1.0, but true against a string falls through to plain JSON equality,
        // which is false.
        if (x && y) return *x == *y;
    }
    return a == b;
}

std::optional<std::string> as_string(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::int64_t> as_int(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return std::nullopt;
        // The bounds are -2^63 and 2^63; 2^63 itself is refused because it does not fit in int64.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> as_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<bool> as_bool(const Json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

const Json* get_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(key));
    if (it == object.end()) return nullptr;
    return &*it;
}

std::optional<std::string> get_string(const Json& object, std::string_view key) {
    const Json* member = get_member(object, key);
    return member ? as_string(*member) : std::nullopt;
}

std::optional<std::int64_t> get_int(const Json& object, std::string_view key) {
    const Json* member = get_member(object, key);
    return member ? as_int(*member) : std::nullopt;
}

std::optional<double> get_number(const Json& object, std::string_view key) {
    const Json* member = get_member(object, key);
    return member ? as_number(*member) : std::nullopt;
}

std::optional<bool> get_bool(const Json& object, std::string_view key) {
    const Json* member = get_member(object, key);
    return member ? as_bool(*member) : std::nullopt;
}

std::optional<std::int64_t> typed_whole_number(std::string_view text) {
    const std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    // Blanks on both sides are trimmed here; an all-blank text was already refused.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    const bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
    // A lone sign with no digits is refused.
    if (text.empty()) return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t magnitude = 0;
    bool saturated = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Every digit is still checked after saturation, so "99999999999999999999x" is refused.
        if (saturated || magnitude > (kMax - digit) / 10) {
            saturated = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    // This also covers -9223372036854775808: its magnitude does not fit in a positive int64, yet
    // the int64 minimum still comes back.
    if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    return negative ? -magnitude : magnitude;
}

}  // namespace values
