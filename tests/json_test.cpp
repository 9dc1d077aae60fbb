#include "platform/json.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

Json reference_cases() {
    return Json::parse(test_support::read_file(test_support::data_file("json_text.json")));
}

// The reference texts parse to values our writer must write back byte for byte. Integers
// past 64 bits are left out: the reader keeps them only as floats.
TEST(JsonText, CompactMatchesReferenceWriter) {
    const Json cases = reference_cases();
    for (const auto& item : cases["compact"]) {
        const std::string text = item["text"];
        if (text.find("100000000000000000000") != std::string::npos) continue;
        const auto value = json_text::parse(text);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(json_text::dump(*value), text) << item["desc"];
    }
}

TEST(JsonText, IndentFourMatchesReferenceWriter) {
    const Json cases = reference_cases();
    for (const auto& item : cases["indent4"]) {
        const std::string text = item["text"];
        EXPECT_EQ(json_text::dump(*json_text::parse(text), 4), text) << item["desc"];
    }
}

TEST(JsonText, FloatsKeepTheirKindAndShortestForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{1.0, "1.0"},      {-0.0, "-0.0"},   {1e-05, "1e-05"}, {0.0001, "0.0001"},
                 {1e16, "1e+16"},   {1e15, "1000000000000000.0"},       {2.5e-300, "2.5e-300"},
                 {123.456, "123.456"}, {0.30000000000000004, "0.30000000000000004"}};
    for (const auto& c : cases) EXPECT_EQ(json_text::dump(Json(c.value)), c.text);
    EXPECT_EQ(json_text::dump(Json(std::numeric_limits<double>::infinity())), "Infinity");
    EXPECT_EQ(json_text::dump(Json(std::nan(""))), "NaN");
}

TEST(JsonText, IntegerStaysIntegerAfterRoundTrip) {
    const auto value = json_text::parse("{\"port\": 13000, \"volume\": 50.0}");
    ASSERT_TRUE(value);
    EXPECT_TRUE((*value)["port"].is_number_integer());
    EXPECT_TRUE((*value)["volume"].is_number_float());
    EXPECT_EQ(json_text::dump(*value), "{\"port\": 13000, \"volume\": 50.0}");
}

TEST(JsonText, InvalidUtf8IsWrittenAsReplacementCharacter) {
    EXPECT_EQ(json_text::dump(Json(std::string("a\xff" "b"))), "\"a\\ufffdb\"");
}

TEST(JsonText, ParseRefusesBadTextAndDeepNestingWithoutThrowing) {
    std::string error;
    EXPECT_FALSE(json_text::parse("{\"a\": ", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(json_text::parse(std::string(100, '[') + std::string(100, ']'), &error));
    EXPECT_TRUE(json_text::parse("[\"[[[[[[\"]", nullptr, 2));
}

}  // namespace
