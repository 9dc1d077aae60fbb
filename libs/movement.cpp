/*
 * Implements the world's geometry for points, steps, distances and headings. set_coords and move
 * share require_three, so each rejects any count but three in the same way. move (for z only) and
 * every distance go through to_int, so a NaN coordinate counts as 0 and an infinite one throws.
 * whole_value truncates server numbers the same way, but turns non-finite ones, and any text
 * whole_from_text cannot read, into no value. Turning and snapping work on plain degrees, and
 * audible_point only clamps, it never rounds.
 */
#include "movement.h"

#include "values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace movement {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

void require_three(std::span<const double> coords) {
    if (coords.size() != 3)
        throw std::invalid_argument("a point needs exactly three coordinates, not " + std::to_string(coords.size()));
}

// A whole decimal number in text, with an optional sign and surrounding blanks.
std::optional<double> whole_from_text(const std::string& text) {
    // Trims blanks, allows one sign, then demands at least one digit and nothing but digits: " -3
    // " gives -3, while "+" or "1.5" give none. A digit string too long for a double becomes
    // infinite in strtod and is rejected below.
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::size_t digits = begin;
    if (digits < end && (text[digits] == '+' || text[digits] == '-')) ++digits;
    if (digits == end) return std::nullopt;
    for (std::size_t i = digits; i < end; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    const double value = std::strtod(text.substr(begin, end - begin).c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

void Vector::set_coords(std::span<const double> coords) {
    require_three(coords);
    x = coords[0];
    y = coords[1];
    z = coords[2];
}

Triple Vector::get_tuple() const {
    return {values::round_half_even(x, 1), values::round_half_even(y, 1), values::round_half_even(z, 1)};
}

// Worked step: from (0, 0, 2.7) with deg 90, pitch 0 and factor 1, heading is pi/2 and horizontal
// is 1, giving x 1, y cos(pi/2) (about 6e-17, not exactly 0) and z 2.
Vector move(std::span<const double> coords, double deg, double pitch, double factor) {
    require_three(coords);
    const double heading = deg * kRadiansPerDegree;
    const double elevation = pitch * kRadiansPerDegree;
    const double horizontal = factor * std::cos(elevation);
    return Vector{coords[0] + horizontal * std::sin(heading), coords[1] + horizontal * std::cos(heading),
                  to_int(coords[2]) + factor * std::sin(elevation)};
}

double to_int(double value) {
    if (std::isnan(value)) return 0.0;
    if (std::isinf(value)) throw std::domain_error("an infinite value has no whole number");
    // Adding 0.0 turns the -0.0 of small negative values into 0.0.
    return std::trunc(value) + 0.0;
}

std::optional<double> whole_value(const Json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        return std::trunc(number) + 0.0;
    }
    if (value.is_string()) return whole_from_text(value.get_ref<const std::string&>());
    return std::nullopt;
}

// Both values are truncated first, so 1.9 and 0.1 are 1 apart, not 1.8. The 2D and 3D distances
// build on this: (0, 0, 0) to (3.5, 4.2, 0) is 5.
double get_1d_distance(double x1, double x2) { return std::fabs(to_int(x1) - to_int(x2)); }

double get_2d_distance(double x1, double y1, double x2, double y2) {
    const double dx = get_1d_distance(x1, x2);
    const double dy = get_1d_distance(y1, y2);
    return std::sqrt(dx * dx + dy * dy);
}

double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2) {
    const double dx = get_1d_distance(x1, x2);
    const double dy = get_1d_distance(y1, y2);
    const double dz = get_1d_distance(z1, z2);
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

// Example: deg 2 with inc 5 gives -3 and then 357; with inc 400 the result -38 is returned as it
// is.
double turnleft(double deg, double inc) {
    const double result = deg - inc;
    return result < 0 ? result + 360 : result;
}

double turnright(double deg, double inc) {
    const double result = deg + inc;
    return result >= 360 ? result - 360 : result;
}

double snapleft(double direction, double inc) { return values::floor_mod(direction - inc, 360.0); }

double snapright(double direction, double inc) { return values::floor_mod(direction + inc, 360.0); }

Triple audible_point(double x, double y, double z) {
    constexpr double kLimit = std::numeric_limits<float>::max();
    return {std::clamp(x, -kLimit, kLimit), std::clamp(y, -kLimit, kLimit), std::clamp(z, -kLimit, kLimit)};
}

}  // namespace movement
