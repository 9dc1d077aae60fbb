#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace string_utils {

// Compass name of a heading in degrees ("North", "NorthNorthEast", ...). Throws
// std::invalid_argument for a value that is not finite.
std::string direction(double num);


}  // namespace string_utils
