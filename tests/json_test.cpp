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
}

// NaN and the infinities have no JSON text any reader takes back: the writer puts null in
// their place, so what it writes always reads again, and `is_writable` tells them apart.
TEST(JsonText, NonFiniteNumbersAreWrittenAsNullAndReadBack) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Json value;
        const char* text;
    } cases[] = {{Json(std::nan("")), "null"},
                 {Json(inf), "null"},
                 {Json(-inf), "null"},
                 {Json::array({1.5, inf}), "[1.5, null]"},
                 {Json{{"volume", Json{{"music", -inf}}}, {"ok", 1}}, "{\"volume\": {\"music\": null}, \"ok\": 1}"}};
    for (const auto& c : cases) {
        const std::string text = json_text::dump(c.value);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(json_text::parse(text)) << text;
        EXPECT_FALSE(json_text::is_writable(c.value)) << text;
    }
    EXPECT_TRUE(json_text::is_writable(Json{{"a", {1, 2.5, "x", nullptr}}}));
}

// A key given twice keeps the place of its first appearance and takes the last value, in
// small objects and in large ones alike.
TEST(JsonText, RepeatedKeysKeepTheirFirstPlaceAndTheLastValue) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {R"({"a": 1, "b": 2, "a": 3})", R"({"a": 3, "b": 2})"},
        {R"({"a": {"x": 1, "x": [1]}, "a": {"y": 2}})", R"({"a": {"y": 2}})"},
        {R"({"k0": 0, "k1": 1, "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": 9, "k1": "again", "k9": [], "k10": 10})",
         R"({"k0": 0, "k1": "again", "k2": 2, "k3": 3, "k4": 4, "k5": 5, "k6": 6, "k7": 7, "k8": 8, "k9": [], "k10": 10})"},
    };
    for (const auto& c : cases) {
        const auto value = json_text::parse(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(json_text::dump(*value), c.written);
    }
}

// An object of many keys, as large as the network lets a message be, reads in one pass with
// every key in its place; its keys can be looked up.
TEST(JsonText, AnObjectOfManyKeysKeepsItsOrder) {
    constexpr int kKeys = 200000;
    std::string text = "{";
    for (int i = 0; i < kKeys; ++i) text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
    text += ", \"k7\": \"last\"}";
    const auto value = json_text::parse(text);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->size(), static_cast<std::size_t>(kKeys));
    int expected = 0;
    for (const auto& [key, item] : value->items()) {
        ASSERT_EQ(key, "k" + std::to_string(expected));
        if (expected != 7) {
            ASSERT_EQ(item, expected);
        }
        ++expected;
    }
    EXPECT_EQ(value->at("k7"), "last");
    EXPECT_EQ(value->at("k199999"), 199999);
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
    EXPECT_TRUE(json_text::parse("[[{}]]", nullptr, 3));
    EXPECT_FALSE(json_text::parse("[[{}]]", &error, 2));
    EXPECT_EQ(error, "nested deeper than 2 levels");
    for (const char* bad : {"", "{\"a\" 1}", "[1, 2", "{\"a\": NaN}", "[Infinity]", "1e400", "{} {}", "[1,]"})
        EXPECT_FALSE(json_text::parse(bad)) << bad;
}

}  // namespace
