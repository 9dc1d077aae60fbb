#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace string_utils {

// Compass name of a heading in degrees ("North", "NorthNorthEast", ...). Throws
// std::invalid_argument for a value that is not finite.
std::string direction(double num);

// A typed whole number: decimal digits with an optional sign, blanks around them allowed
// (" -20 "). None for anything else (4.5, abc, the empty text). A number beyond what 64 bits
// hold reads as the largest or smallest one, so it stays beyond every bound a caller checks.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

}  // namespace string_utils
