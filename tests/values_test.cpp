/*
 * Pins down the values helpers with tables of inputs and exact results. It covers truthiness and
 * spoken text forms of JSON, floor modulo, half-to-even rounding, list indexes counted from the
 * end, ID equality across number kinds, field readers that return an empty optional instead of
 * throwing, saturating whole-number parsing and the JSON form of numbers.
 */
#include "values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace {

TEST(Values, TruthinessFollowsThePeer) {
    const struct {
        const char* json;
        bool truthy;
    } cases[] = {{"null", false}, {"false", false}, {"0", false},   {"0.0", false}, {"\"\"", false},
                 {"[]", false},   {"{}", false},    {"true", true}, {"-1", true},   {"0.5", true},
                 {"\"0\"", true}, {"[0]", true},    {"{\"a\": null}", true}};
    // Streaming the JSON text after the check names the failing row of the table.
    for (const auto& c : cases) EXPECT_EQ(values::truthy(Json::parse(c.json)), c.truthy) << c.json;
}

TEST(Values, TextFormsInsideSpokenLines) {
    EXPECT_EQ(values::to_text(Json(7)), "7");
    // A whole double keeps its .0, so 7.0 and 7 read differently. Inside lists and objects strings
    // take single quotes, while a top-level string is bare.
    EXPECT_EQ(values::to_text(Json(7.0)), "7.0");
    EXPECT_EQ(values::to_text(Json(true)), "True");
    EXPECT_EQ(values::to_text(Json(nullptr)), "None");
    EXPECT_EQ(values::to_text(Json("hi")), "hi");
    EXPECT_EQ(values::to_text(Json::parse("[1, \"a\", 2.5, false]")), "[1, 'a', 2.5, False]");
    EXPECT_EQ(values::to_text(Json::parse("{\"k\": \"v\"}")), "{'k': 'v'}");
}

TEST(Values, FloorModuloTakesTheSignOfTheDivisor) {
    EXPECT_DOUBLE_EQ(values::floor_mod(-90.0, 360.0), 270.0);
    EXPECT_DOUBLE_EQ(values::floor_mod(370.5, 360.0), 10.5);
    // 10 mod -3 is -2 because 10 = -4 * -3 + -2, so the remainder takes the divisor's sign.
    EXPECT_DOUBLE_EQ(values::floor_mod(10.0, -3.0), -2.0);
    EXPECT_EQ(values::floor_mod(std::int64_t{-1}, std::int64_t{16}), 15);
    EXPECT_EQ(values::floor_mod(std::int64_t{7}, std::int64_t{-3}), -2);
}

TEST(Values, RoundHalfToEven) {
    EXPECT_EQ(values::round_half_even(0.5), 0.0);
    EXPECT_EQ(values::round_half_even(1.5), 2.0);
    EXPECT_EQ(values::round_half_even(2.5), 2.0);
    EXPECT_EQ(values::round_half_even(-2.5), -2.0);
    EXPECT_EQ(values::round_half_even(2.675, 2), 2.67);  // 2.675 is stored just below
    EXPECT_EQ(values::round_half_even(0.125, 2), 0.12);
    // A negative digit count rounds to the left of the point: 1250 lies halfway between 1200 and
    // 1300 and goes to the even 1200.
    EXPECT_EQ(values::round_half_even(1250.0, -2), 1200.0);
}

TEST(Values, ListIndexCountsFromTheEnd) {
    // Valid indexes run from -size to size - 1, so an empty list accepts none.
    EXPECT_EQ(values::list_index(-1, 3), 2u);
    EXPECT_EQ(values::list_index(0, 3), 0u);
    EXPECT_FALSE(values::list_index(3, 3));
    EXPECT_FALSE(values::list_index(-4, 3));
    EXPECT_FALSE(values::list_index(0, 0));
}

TEST(Values, IdsCompareAcrossNumberKinds) {
    EXPECT_TRUE(values::ids_equal(Json(5), Json(5.0)));
    EXPECT_TRUE(values::ids_equal(Json(5u), Json(5)));
    EXPECT_FALSE(values::ids_equal(Json(5), Json("5")));
    EXPECT_TRUE(values::ids_equal(Json("a"), Json("a")));
    EXPECT_TRUE(values::ids_equal(Json(1), Json(true)));
}

TEST(Values, CheckedReadersNeverThrow) {
    const Json data = Json::parse(R"({"s": "x", "i": 3, "f": 3.0, "h": 3.5, "b": true, "big": 1e300})");
    EXPECT_EQ(values::get_string(data, "s"), "x");
    EXPECT_FALSE(values::get_string(data, "i"));
    // A float converts only when it is whole and in range, so 3.0 gives 3, but 3.5, 1e300 and a
    // boolean give nothing.
    EXPECT_EQ(values::get_int(data, "f"), 3);
    EXPECT_FALSE(values::get_int(data, "h"));
    EXPECT_FALSE(values::get_int(data, "big"));
    EXPECT_FALSE(values::get_int(data, "b"));
    EXPECT_EQ(values::get_number(data, "i"), 3.0);
    EXPECT_EQ(values::get_bool(data, "b"), true);
    EXPECT_FALSE(values::get_bool(data, "missing"));
    EXPECT_FALSE(values::get_string(Json::array(), "s"));
}

TEST(Values, TypedWholeNumbersSaturateInsteadOfOverflowing) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"45", 45},
        {" \t-20 \n", -20},
        {"+7", 7},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"-9223372036854775808", kMin},
        {"123456789012345678901234567890", kMax},
        {"-123456789012345678901234567890", kMin},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"4.5", std::nullopt},
        {"abc", std::nullopt},
        {"1 2", std::nullopt},
        {"--1", std::nullopt},
        {"99999999999999999999x", std::nullopt},
    };
    // Overlong digit runs clamp to the 64-bit limits, but any stray character, even after such a
    // run, makes the result empty.
    for (const auto& [text, expected] : cases) EXPECT_EQ(values::typed_whole_number(text), expected) << text;
}

TEST(Values, WholePositionsGoOutAsIntegersAndOthersAsFloats) {
    const struct {
        double value;
        std::string text;
    } cases[] = {{5, "5"}, {-3, "-3"}, {-0.0, "0"}, {2.5, "2.5"}, {1e300, "1e+300"}, {9007199254740992.0, "9007199254740992"},
                 {std::numeric_limits<double>::infinity(), "null"}};
    // 1e300 is whole yet goes out as a float, while 2^53 = 9007199254740992 still goes out as an
    // integer, and -0.0 loses its sign.
    for (const auto& c : cases) EXPECT_EQ(json_text::dump(values::number_json(c.value)), c.text) << c.value;
}

}  // namespace
