/*
 * Tests text_format::format, which fills the {name} fields of a template from a map of named
 * values, and text_format::format_value, which renders one value by a format spec. Table rows pair
 * an input with its expected text, or with nullptr for input that must throw text_format::Error.
 * Caps on width, precision and total length are checked separately.
 */
#include "text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using text_format::Value;

// Used for the infinite cases in the spec table.
constexpr double inf = std::numeric_limits<double>::infinity();

// The location line's values as the player at x 12, y 3.5, z 0 on "underwater", heading 90,
// pitch 0 and lean 0 gives them.
text_format::Values location_values() {
    // Holds doubles, 64-bit integers and strings; the rounded values are given separately, so y
    // 3.5 comes with y_rounded 4.
    return {{"x", 12.0},
            {"y", 3.5},
            {"z", 0.0},
            {"x_rounded", std::int64_t{12}},
            {"y_rounded", std::int64_t{4}},
            {"z_rounded", std::int64_t{0}},
            {"tile", std::string("underwater")},
            {"direction", std::string("East")},
            {"angle", std::int64_t{90}},
            {"pitch", std::int64_t{0}},
            {"lean", std::int64_t{0}},
            {"balanced", std::string("balanced")}};
}

// CR LF pairs and trailing spaces pass through untouched. A double with no spec keeps a decimal,
// so 12.0 prints as "12.0", not "12".
TEST(TextFormat, FillsTheLocationLine) {
    const std::string tmpl =
        "{x}, \r\n{y}, \r\n{z}, \r\nOn {tile} \r\nFacing {direction} at {angle} degrees with a pitch of {pitch} "
        "degrees. \r\nYou are leaning by {lean} degrees and you are {balanced}. ";
    EXPECT_EQ(text_format::format(tmpl, location_values()),
              "12.0, \r\n3.5, \r\n0.0, \r\nOn underwater \r\nFacing East at 90 degrees with a pitch of 0 degrees. \r\n"
              "You are leaning by 0 degrees and you are balanced. ");
}

// Doubled braces are literal, and "{x:}" is the same as "{x}". Refused templates include unknown
// or differently cased names, positional or empty fields, stray single braces, conversions,
// attribute or index access, nested fields, and widths or precisions above 1000.
TEST(TextFormat, TemplateCases) {
    const struct {
        const char* tmpl;
        const char* expected;  // nullptr: the template is refused
    } cases[] = {
        {"{{x}}", "{x}"},
        {"{x:.1f}", "12.0"},
        {"{x_rounded:03d}", "012"},
        {"plain text, {{braces}} }} {{", "plain text, {braces} } {"},
        {"", ""},
        {"{x}{x} {x:}", "12.012.0 12.0"},
        {"[{tile:>12}]", "[  underwater]"},
        {"{angle:{<5}", nullptr},
        {"{tile:d}", nullptr},
        {"{height}", nullptr},
        {"{X}", nullptr},
        {"{ x}", nullptr},
        {"{}", nullptr},
        {"{0}", nullptr},
        {"{:d}", nullptr},
        {"Facing {", nullptr},
        {"Facing }", nullptr},
        {"{x}}", nullptr},
        {"{{x}", nullptr},
        {"{x!r}", nullptr},
        {"{x!s:>5}", nullptr},
        {"{x.real}", nullptr},
        {"{x[0]}", nullptr},
        {"{x:{y}}", nullptr},
        {"{x:>{angle}}", nullptr},
        {"{x:1001}", nullptr},
        {"{x:.1001f}", nullptr},
        {"{x:99999999999999999999999}", nullptr},
    };
    const auto values = location_values();
    for (const auto& c : cases) {
        if (c.expected) {
            EXPECT_EQ(text_format::format(c.tmpl, values), c.expected) << c.tmpl;
        } else {
            // A refused template must throw this type, not merely return something else.
            EXPECT_THROW(text_format::format(c.tmpl, values), text_format::Error) << c.tmpl;
        }
    }
}

TEST(TextFormat, WidthAndPrecisionStopAtTheirCaps) {
    const auto values = location_values();
    // Width 1000 is accepted and pads "12.0" to exactly 1000 characters.
    EXPECT_EQ(text_format::format("{x:1000}", values).size(), 1000u);
    // "12." plus 1000 decimals is 1003 characters.
    EXPECT_EQ(text_format::format("{x:.1000f}", values).size(), 1003u);
    // The largest double has 309 integer digits, then the point, then 1000 decimals.
    EXPECT_EQ(text_format::format_value(1.7976931348623157e308, ".1000f").size(), 309u + 1 + 1000);
    // Many capped fields still cannot add up to a huge text.
    std::string many;
    // Each field alone is allowed, but 100 fields of 1000 characters would make 100000; the whole
    // result is refused.
    for (int i = 0; i < 100; ++i) many += "{tile:1000}";
    EXPECT_THROW(text_format::format(many, values), text_format::Error);
}

// Expected texts are those of the format-spec language these letters come from.
TEST(TextFormat, SpecFeaturesOnEachKind) {
    // Each row is one value kind and one spec. A string defaults to left alignment, so "05" on
    // "abc" gives "abc00". A fill may be a multi-byte character, and widths and precisions count
    // characters, not bytes: "é" at ">3" gets two spaces.
    const struct {
        Value value;
        const char* spec;
        // For integers, "c" prints the character with that code, so 233 gives "é"; a code below 0
        // or above 1114112 - 1 is refused. Grouping with "_" on hex, binary or octal groups by
        // four digits: 1234567 "_x" gives "12_d687".
        const char* expected;  // nullptr: this format is refused for this kind
    } cases[] = {
        {std::string("abc"), "", "abc"},
        {std::string("abc"), "5", "abc  "},
        {std::string("abc"), "<5", "abc  "},
        {std::string("abc"), ">5", "  abc"},
        {std::string("abc"), "^6", " abc  "},
        {std::string("abc"), "*^7", "**abc**"},
        {std::string("abc"), ".2", "ab"},
        {std::string("abc"), "5.2", "ab   "},
        {std::string("abc"), "05", "abc00"},
        {std::string("abc"), "s", "abc"},
        {std::string("abc"), "10s", "abc       "},
        {std::string("abc"), "→>5", "→→abc"},
        {std::string("abc"), "<<4", "abc<"},
        {std::string("abc"), "+", nullptr},
        {std::string("abc"), " ", nullptr},
        {std::string("abc"), "#", nullptr},
        {std::string("abc"), "=5", nullptr},
        {std::string("abc"), ",", nullptr},
        {std::string("abc"), "_", nullptr},
        {std::string("abc"), "d", nullptr},
        {std::string("abc"), "x", nullptr},
        {std::string("abc"), ".", nullptr},
        {std::string("abc"), "5.2x", nullptr},
        {std::string("abc"), "ss", nullptr},
        {std::string("é"), ">3", "  é"},
        {std::string("über"), ".2", "üb"},
        {std::string(""), "3", "   "},
        {std::string(""), "", ""},
        {std::int64_t{12}, "", "12"},
        {std::int64_t{12}, "d", "12"},
        {std::int64_t{12}, "5", "   12"},
        {std::int64_t{12}, "<5", "12   "},
        {std::int64_t{12}, "^5", " 12  "},
        {std::int64_t{12}, "=5", "   12"},
        {std::int64_t{12}, "+", "+12"},
        {std::int64_t{12}, " ", " 12"},
        {std::int64_t{12}, "05", "00012"},
        {std::int64_t{12}, "03d", "012"},
        {std::int64_t{12}, "<05", "12000"},
        {std::int64_t{12}, "b", "1100"},
        {std::int64_t{12}, "#b", "0b1100"},
        {std::int64_t{12}, "o", "14"},
        {std::int64_t{12}, "#o", "0o14"},
        {std::int64_t{12}, "x", "c"},
        {std::int64_t{12}, "#x", "0xc"},
        {std::int64_t{12}, "X", "C"},
        {std::int64_t{12}, "#X", "0XC"},
        {std::int64_t{12}, "n", "12"},
        {std::int64_t{12}, "#n", "12"},
        {std::int64_t{12}, "c", "\014"},
        {std::int64_t{12}, "5c", "    \014"},
        {std::int64_t{12}, "<3c", "\014  "},
        {std::int64_t{12}, "e", "1.200000e+01"},
        {std::int64_t{12}, ".2e", "1.20e+01"},
        {std::int64_t{12}, "E", "1.200000E+01"},
        {std::int64_t{12}, "f", "12.000000"},
        {std::int64_t{12}, ".1f", "12.0"},
        {std::int64_t{12}, "g", "12"},
        {std::int64_t{12}, "%", "1200.000000%"},
        {std::int64_t{12}, ".0%", "1200%"},
        {std::int64_t{12}, "#.0f", "12."},
        {std::int64_t{12}, ".3", nullptr},
        {std::int64_t{12}, ".2", nullptr},
        {std::int64_t{12}, ".2d", nullptr},
        {std::int64_t{12}, "+c", nullptr},
        {std::int64_t{12}, "#c", nullptr},
        {std::int64_t{12}, ",c", nullptr},
        {std::int64_t{12}, "s", nullptr},
        {std::int64_t{12}, "z", nullptr},
        {std::int64_t{12}, "q", nullptr},
        {std::int64_t{12}, "5.", nullptr},
        {std::int64_t{12}, ".f", nullptr},
        {std::int64_t{-12}, "", "-12"},
        {std::int64_t{-12}, "*=6", "-***12"},
        {std::int64_t{-12}, "+d", "-12"},
        {std::int64_t{-12}, " d", "-12"},
        {std::int64_t{-12}, "-05", "-0012"},
        {std::int64_t{-12}, "^7", "  -12  "},
        {std::int64_t{-12}, "x", "-c"},
        {std::int64_t{-12}, "#b", "-0b1100"},
        {std::int64_t{-12}, ".1e", "-1.2e+01"},
        {std::int64_t{0}, "x", "0"},
        {std::int64_t{0}, "#b", "0b0"},
        {std::int64_t{0}, "+", "+0"},
        {std::int64_t{0}, "g", "0"},
        {std::int64_t{0}, " 5", "    0"},
        {std::int64_t{1234567}, ",", "1,234,567"},
        {std::int64_t{1234567}, "_", "1_234_567"},
        {std::int64_t{1234567}, "_x", "12_d687"},
        {std::int64_t{1234567}, "_b", "1_0010_1101_0110_1000_0111"},
        {std::int64_t{1234567}, ",x", nullptr},
        {std::int64_t{1234567}, ",n", nullptr},
        {std::int64_t{1234567}, "_o", "455_3207"},
        {std::int64_t{1234567}, "15,", "      1,234,567"},
        {std::int64_t{1234567}, "015,", "000,001,234,567"},
        {std::int64_t{1234567}, "*>15,", "******1,234,567"},
        {std::int64_t{1234567}, "=+15_", "+     1_234_567"},
        {std::int64_t{1234}, "010,", "00,001,234"},
        {std::int64_t{1234}, "08,", "0,001,234"},
        {std::int64_t{1234}, "09,", "0,001,234"},
        {std::int64_t{1234}, "0=10,", "00,001,234"},
        {std::int64_t{1234}, "n", "1234"},
        {std::int64_t{1234}, ".2n", nullptr},
        {std::int64_t{-255}, "#010x", "-0x00000ff"},
        {std::int64_t{-255}, "#010X", "-0X00000FF"},
        {std::int64_t{233}, "c", "é"},
        {std::int64_t{128512}, "c", "😀"},
        {std::int64_t{-1}, "c", nullptr},
        {std::int64_t{1114112}, "c", nullptr},
        {std::numeric_limits<std::int64_t>::min(), "", "-9223372036854775808"},
        {std::numeric_limits<std::int64_t>::min(), "x", "-8000000000000000"},
        {std::numeric_limits<std::int64_t>::min(), ",", "-9,223,372,036,854,775,808"},
        {std::int64_t{9223372036854775807}, "e", "9.223372e+18"},
        {std::int64_t{9223372036854775807}, "_o", "7_7777_7777_7777_7777_7777"},
        {12.0, "", "12.0"},
        {3.5, "", "3.5"},
        {0.1, "", "0.1"},
        {1e-05, "", "1e-05"},
        {1e+16, "", "1e+16"},
        {0.0001, "", "0.0001"},
        {123456789012345.6, "", "123456789012345.6"},
        {-0.0, "", "-0.0"},
        {9999999999999998.0, "", "9999999999999998.0"},
        {12.0, ".1f", "12.0"},
        {0.0, "e", "0.000000e+00"},
        {12.0, ".0e", "1e+01"},
        {12.0, "#.0e", "1.e+01"},
        {1e-10, "E", "1.000000E-10"},
        {2.5, ".0f", "2"},
        {3.5, ".0f", "4"},
        {0.125, ".2f", "0.12"},
        {2.675, ".2f", "2.67"},
        {1e+20, "f", "100000000000000000000.000000"},
        {inf, "F", "INF"},
        {1e-05, "g", "1e-05"},
        {123456789.0, "g", "1.23457e+08"},
        {0.0001, "g", "0.0001"},
        {1e-10, "G", "1E-10"},
        {0.5, ".0g", "0.5"},
        {1.0, "#g", "1.00000"},
        {100.0, "#.1g", "1.e+02"},
        {100.0, ".3", "1e+02"},
        {12.0, ".3", "12.0"},
        {1234.5, ".3", "1.23e+03"},
        {1.234e-05, ".3", "1.23e-05"},
        {1e+16, "#", "1.e+16"},
        {1.5, "#", "1.5"},
        {1234.5, "n", "1234.5"},
        {0.25, "%", "25.000000%"},
        {0.3333, ".1%", "33.3%"},
        {1234567.891, ",", "1,234,567.891"},
        {1234567.891, "_.2f", "1_234_567.89"},
        {1.5, "010,.2f", "000,001.50"},
        {3.0, "+.1f", "+3.0"},
        {3.0, " f", " 3.000000"},
        {-3.14159, "=+10.2f", "-     3.14"},
        {-3.14159, "*^12.3e", "*-3.142e+00*"},
        {12.0, "<10", "12.0      "},
        {12.0, "^10", "   12.0   "},
        {std::nan(""), "", "nan"},
        {inf, "+", "+inf"},
        {-inf, "f", "-inf"},
        {std::nan(""), "F", "NAN"},
        {inf, "010", "0000000inf"},
        {-0.0, ".1f", "-0.0"},
        {-0.0001, ".2f", "-0.00"},
        {1e+300, ".2e", "1.00e+300"},
        {1.0, "#.0f", "1."},
        {0.0, "#.3g", "0.00"},
        {1e-320, "", "1e-320"},
        {1.7976931348623157e+308, "", "1.7976931348623157e+308"},
        {1.7976931348623157e+308, "%", "inf%"},
        {12.5, "010", "00000012.5"},
        {-12.5, "010", "-0000012.5"},
        {12.5, "0<10", "12.5000000"},
        {12.5, "010.3", "00000012.5"},
        {99.99, ".3g", "100"},
        {0.000123456, ".2g", "0.00012"},
        {123.456, ".10g", "123.456"},
        {123.456, "#.10g", "123.4560000"},
        {1e-05, ".3", "1e-05"},
        {12.0, "#", "12.0"},
        {1234567.0, ",g", "1.23457e+06"},
        {1e+22, ",.0f", "10,000,000,000,000,000,000,000"},
        {12.0, "d", nullptr},
        {12.0, "x", nullptr},
        {12.0, "b", nullptr},
        {12.0, "c", nullptr},
        {12.0, "s", nullptr},
        {12.0, "o", nullptr},
        {12.0, "X", nullptr},
        {12.0, ",n", nullptr},
        {12.0, ".", nullptr},
        {12.0, "q", nullptr},
        {12.0, "z", nullptr},
        {12.0, "ff", nullptr},
    };
    // The label shows the spec and the variant index, so a failing row can be found.
    for (const auto& c : cases) {
        const std::string label = std::string("spec '") + c.spec + "' on kind " + std::to_string(c.value.index());
        if (c.expected) {
            // Floats round the binary value, so 2.675 at ".2f" gives "2.67", and halves go to
            // even: 2.5 at ".0f" gives "2". Zero padding is grouped too: 1234567 at "015," gives
            // "000,001,234,567".
            EXPECT_EQ(text_format::format_value(c.value, c.spec), c.expected) << label;
        } else {
            // Besides the throw, a refusal must not produce a partial text.
            EXPECT_THROW(text_format::format_value(c.value, c.spec), text_format::Error) << label;
        }
    }
}

}  // namespace
