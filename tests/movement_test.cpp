/*
 * Checks the movement helpers: stepping a point along a heading and pitch, rounding coordinates
 * for display, requiring exactly three coordinates, distances between truncated coordinates,
 * turning whole numbers out of doubles and JSON values, and turning or snapping headings. Each
 * test feeds fixed inputs and compares against hand-worked results, often through a case table.
 */
#include "movement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using movement::Triple;

// Only z is truncated toward zero: 2.7 becomes 2 and -2.7 becomes -2, while x and y keep their
// fractions, so 0.5 plus a step of 2 gives 2.5 and a factor of -1 steps backward to -0.5.
TEST(Movement, MoveStepsAlongHeadingAndPitchTruncatingOnlyZ) {
    const struct {
        Triple from;
        double deg, pitch, factor;
        Triple expected;
    } cases[] = {
        {{0, 0, 0}, 0, 0, 1, {0, 1, 0}},
        {{0, 0, 0}, 90, 0, 1, {1, std::cos(90 * (M_PI / 180)), 0}},
        {{0, 0, 0}, 180, 0, 1, {std::sin(180 * (M_PI / 180)), -1, 0}},
        {{0, 0, 2.7}, 0, 0, 1, {0, 1, 2}},
        {{0, 0, -2.7}, 0, 0, 1, {0, 1, -2}},
        {{5, 5, 0}, 0, 90, 1, {5, 5, 1}},
        {{0.5, 0.5, 0}, 0, 0, 2, {0.5, 2.5, 0}},
        {{0.5, 0.5, 0}, 0, 0, -1, {0.5, -0.5, 0}},
    };
    for (const auto& c : cases) {
        const auto moved = movement::move(c.from, c.deg, c.pitch, c.factor).get_coords();
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_DOUBLE_EQ(moved[axis], c.expected[axis]) << "heading " << c.deg << " axis " << axis;
    }
    // The sine and cosine leftovers stay: nothing is rounded.
    EXPECT_NE(movement::move(Triple{0, 0, 0}, 90).y, 0.0);
    // get_tuple rounds to one decimal, so the same leftover reads as 0.0 there.
    EXPECT_EQ(movement::move(Triple{0, 0, 0}, 90).get_tuple(), (Triple{1.0, 0.0, 0.0}));
}

TEST(Movement, TupleRoundsTheStoredDoubleToOneDecimalTiesToEven) {
    // Only 0.25 is an exact tie and goes to the even 0.2; 0.35 is stored just below its half and
    // falls to 0.3, while 0.45 is stored just above and rises to 0.5.
    EXPECT_EQ((movement::Vector{0.25, 0.35, 0.45}.get_tuple()), (Triple{0.2, 0.3, 0.5}));
    // -0.25 is an exact tie and goes to -0.2; 1.05 is stored just above its half and rises to 1.1.
    EXPECT_EQ((movement::Vector{-0.25, 1.05, 2.0}.get_tuple()), (Triple{-0.2, 1.1, 2.0}));
}

TEST(Movement, CoordinatesTakeExactlyThreeValues) {
    movement::Vector point{1, 2, 3};
    const std::vector<double> two{7, 8};
    const std::vector<double> four{7, 8, 9, 10};
    EXPECT_THROW(point.set_coords(two), std::invalid_argument);
    EXPECT_THROW(point.set_coords(four), std::invalid_argument);
    // A refused set leaves the previous coordinates in place.
    EXPECT_EQ(point.get_coords(), (Triple{1, 2, 3}));
    // move also accepts a vector and applies the same three-value rule.
    EXPECT_THROW(movement::move(two, 0), std::invalid_argument);
    const std::vector<double> three{7, 8, 9};
    point.set_coords(three);
    EXPECT_EQ(point.get_coords(), (Triple{7, 8, 9}));
}

TEST(Movement, DistancesTruncateEachCoordinateFirst) {
    EXPECT_EQ(movement::get_3d_distance(0, 0, 0, 3, 4, 0), 5.0);
    // Truncation toward zero sends both -0.5 and 0.5 to 0, so the distance is 0.
    EXPECT_EQ(movement::get_3d_distance(-0.5, 0, 0, 0.5, 0, 0), 0.0);
    // 0.9 truncates to 0, so the distance from 1.0 is 1.
    EXPECT_EQ(movement::get_3d_distance(0.9, 0, 0, 1.0, 0, 0), 1.0);
    // The points truncate to (0, 0) and (3, 4), giving 5.
    EXPECT_EQ(movement::get_2d_distance(0.9, 0.9, 3.9, 4.9), 5.0);
    // The values truncate to -2 and 2, giving 4.
    EXPECT_EQ(movement::get_1d_distance(-2.7, 2.7), 4.0);
    // Far-off coordinates still have an answer.
    EXPECT_EQ(movement::get_1d_distance(1e308, -1e308), std::numeric_limits<double>::infinity());
}

TEST(Movement, WholeNumbersOfValues) {
    EXPECT_EQ(movement::to_int(-2.7), -2.0);
    // NaN becomes 0, 1e308 is already whole, and only infinity throws.
    EXPECT_EQ(movement::to_int(std::nan("")), 0.0);
    EXPECT_EQ(movement::to_int(1e308), 1e308);
    EXPECT_THROW(movement::to_int(std::numeric_limits<double>::infinity()), std::domain_error);

    // Numbers truncate toward zero, a string counts only when it holds a whole number, with spaces
    // around it allowed, and anything else gives no value.
    const struct {
        const char* json;
        std::optional<double> whole;
    } cases[] = {{"4.9", 4.0},        {"-0.5", 0.0},        {"-2.5", -2.0},    {"12", 12.0},
                 {"\"12\"", 12.0},    {"\" -3 \"", -3.0},   {"\"1.5\"", {}},   {"\"four\"", {}},
                 {"\"\"", {}},        {"null", {}},         {"[1]", {}},       {"true", {}},
                 {"1e308", 1e308}};
    for (const auto& c : cases) EXPECT_EQ(movement::whole_value(Json::parse(c.json)), c.whole) << c.json;
}

// turnleft and turnright move 5 degrees and wrap only across 0/360: 0 becomes 355 and 355 becomes
// 0, but 400 only drops to 395 and -30 only rises to -25. Snapping moves 45 degrees and always
// lands in the circle: 10 goes to 325, 350 to 35, and -30 to 285.
TEST(Movement, TurningWrapsOnceAndSnappingAlwaysLandsInACircle) {
    EXPECT_EQ(movement::turnleft(0), 355);
    EXPECT_EQ(movement::turnleft(400), 395);
    EXPECT_EQ(movement::turnright(355), 0);
    EXPECT_EQ(movement::turnright(358), 3);
    EXPECT_EQ(movement::turnright(-30), -25);
    EXPECT_EQ(movement::snapleft(10), 325);
    EXPECT_EQ(movement::snapright(350), 35);
    EXPECT_EQ(movement::snapleft(-30), 285);
}

}  // namespace
