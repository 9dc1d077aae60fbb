#include "string_utils.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace string_utils {

std::string direction(double num) {
    static const std::array<const char*, 16> names = {
        "North", "NorthNorthEast", "NorthEast", "EastNorthEast", "East", "EastSouthEast", "SouthEast", "SouthSouthEast",
        "South", "SouthSouthWest", "SouthWest", "WestSouthWest", "West", "WestNorthWest", "NorthWest", "NorthNorthWest"};
    if (!std::isfinite(num)) throw std::invalid_argument("a heading must be a finite number");
    // Truncation toward zero, not floor: -0.4 sectors still count as North. fmod on the
    // whole-numbered double stays exact where an integer cast of a huge heading would not.
    double sector = std::fmod(std::trunc(num / 22.5 + 0.5), 16.0);
    if (sector < 0) sector += 16.0;
    return names[static_cast<std::size_t>(sector)];
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Counted towards the negative side, which holds one more value than the positive.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (saturated || value < (kLowest + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? kLowest : std::numeric_limits<std::int64_t>::max();
    if (!negative) return value == kLowest ? std::numeric_limits<std::int64_t>::max() : -value;
    return value;
}

}  // namespace string_utils
