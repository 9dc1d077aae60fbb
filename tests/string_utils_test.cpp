/*
 * Checks that a heading in degrees maps to one of sixteen compass names. Each sector is 22.5° wide
 * and centred on its point, so North covers -11.25 up to but not including 11.25. Headings wrap by
 * full turns, so -20 falls on 340, NorthNorthWest, and 348.75 starts North again. NaN and infinity
 * throw invalid_argument.
 */
#include "string_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace {

TEST(StringUtils, DirectionSectorsAndBoundaries) {
    const struct {
        double heading;
        const char* name;
    } cases[] = {{0, "North"},          {11.24, "North"},          {359, "North"},         {11.25, "NorthNorthEast"},
                 {22.5, "NorthNorthEast"}, {33.75, "NorthEast"},   {90, "East"},           {180, "South"},
                 {270, "West"},         {348.74, "NorthNorthWest"}, {348.75, "North"},     {360, "North"},
                 {720, "North"},        {-11.25, "North"},         {-20, "North"},         {-33.75, "NorthNorthWest"},
                 {-40, "NorthNorthWest"}, {-56.25, "NorthWest"},   {1e300, "North"}};
    for (const auto& c : cases) EXPECT_EQ(string_utils::direction(c.heading), c.name) << c.heading;
}

TEST(StringUtils, DirectionRefusesNonFiniteHeadings) {
    EXPECT_THROW(string_utils::direction(std::nan("")), std::invalid_argument);
    EXPECT_THROW(string_utils::direction(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

}  // namespace
