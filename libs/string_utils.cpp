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

}  // namespace string_utils
