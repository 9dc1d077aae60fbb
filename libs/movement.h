#pragma once
// The world's geometry: points, one step along a heading and a pitch, distances on whole
// coordinates and the small heading helpers. Headings are degrees clockwise from north (0
// faces +y, 90 faces +x); pitch is degrees above the horizontal.
#include "platform/json.h"

#include <array>
#include <optional>
#include <span>

namespace movement {

inline constexpr double _north = 0;
inline constexpr double _northeast = 45;
inline constexpr double _east = 90;
inline constexpr double _southeast = 135;
inline constexpr double _south = 180;
inline constexpr double _southwest = 225;
inline constexpr double _west = 270;
inline constexpr double _northwest = 315;
inline constexpr double _straight_up = 90;
inline constexpr double _straight_down = -90;

using Triple = std::array<double, 3>;

struct Vector {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // Exactly as stored.
    Triple get_coords() const { return {x, y, z}; }
    // Takes exactly three values; any other count throws std::invalid_argument and keeps the
    // old values.
    void set_coords(std::span<const double> coords);
    // Each coordinate rounded to one decimal place, on the exact stored double, ties to even:
    // 0.25 gives 0.2, 0.35 (stored just below) 0.3, 0.45 (stored just above) 0.5.
    Triple get_tuple() const;
};

// One step of length `factor` from `coords`. Only z is truncated toward zero before the step,
// so with pitch 0 the new z is the whole part of the old one. Anything but three coordinates
// throws std::invalid_argument.
Vector move(std::span<const double> coords, double deg, double pitch = 0.0, double factor = 1.0);

// Truncation toward zero, kept in floating point so that every finite value (up to about
// 1e308) has an answer. NaN gives 0; an infinite value throws std::domain_error.
double to_int(double value);
// The whole number a value of the server's data stands for: a number truncated toward zero,
// or a text that spells a whole decimal number ("12", " -3 "). Anything else (null, a list,
// "1.5", a word, booleans) has none.
std::optional<double> whole_value(const Json& value);

double get_1d_distance(double x1, double x2);
double get_2d_distance(double x1, double y1, double x2, double y2);
double get_3d_distance(double x1, double y1, double z1, double x2, double y2, double z2);

// The nearest point the audio library can place a listener or source at: it keeps positions
// as floats and refuses one beyond their range, while the world takes any finite coordinate.
Triple audible_point(double x, double y, double z);

// Turning wraps once: a result still outside 0..360 stays so.
double turnleft(double deg, double inc = 5);
double turnright(double deg, double inc = 5);
// Snapping always lands in [0, 360).
double snapleft(double direction, double inc = 45);
double snapright(double direction, double inc = 45);

}  // namespace movement
