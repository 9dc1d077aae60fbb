/*
 * Checks semantic-version parsing, precedence and writing back against a JSON reference file with
 * compare, valid and invalid lists, then checks the program's own version caption and how it
 * compares with version texts.
 */
#include "consts.h"
#include "platform/semver.h"
#include "support/test_env.h"
#include "version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The reference file is read and parsed again on each call.
nlohmann::json reference() { return nlohmann::json::parse(test_support::read_file(test_support::data_file("semver.json"))); }

// Reduces any compare result to -1, 0 or 1, so only its sign has to match the reference.
int sign(int value) { return (value > 0) - (value < 0); }

TEST(SemVer, PrecedenceMatchesReference) {
    const auto cases = reference()["compare"];
    for (const auto& item : cases) {
        const std::string a = item["a"], b = item["b"];
        EXPECT_EQ(sign(SemVer::parse(a).compare(SemVer::parse(b))), item["sign"].get<int>()) << a << " vs " << b;
    }
}

TEST(SemVer, ValidTextsParseAndWriteBackUnchanged) {
    const auto cases = reference()["valid"];
    for (const auto& item : cases) {
        const std::string text = item;
        ASSERT_TRUE(SemVer::is_valid(text)) << text;
        EXPECT_EQ(SemVer::parse(text).str(), text);
    }
}

TEST(SemVer, TextsThatAreNoVersionAreRefused) {
    const auto cases = reference()["invalid"];
    for (const auto& item : cases) {
        const std::string text = item;
        EXPECT_THROW(SemVer::parse(text), InvalidVersion) << "'" << text << "'";
    }
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit value holds.
    EXPECT_THROW(SemVer::parse("18446744073709551616.0.0"), InvalidVersion);  // past 64 bits
}

// Both identifiers are too large for 64 bits, yet the 20-digit one must still sort below the
// 21-digit one.
TEST(SemVer, HugeNumericPrereleaseIdentifiersCompareByValue) {
    EXPECT_LT(SemVer::parse("1.0.0-99999999999999999999").compare("1.0.0-100000000000000000000"), 0);
}

TEST(Version, CaptionReadsExactly) {
    EXPECT_EQ(consts::TITLE + ", version " + version::number_text() + " " + version::note,
              "Quorvane, version 0.33.5 \u03b2");
}

// A prerelease of the same version ranks below it, so the own version compared with `0.33.5-rc.1`
// gives 1, while build metadata is ignored and `+build.7` gives 0. Text that is not a full version
// throws.
TEST(Version, CompareWithPublishedVersions) {
    const struct {
        const char* text;
        int sign;
    } cases[] = {{"0.33.5", 0}, {"0.33.6", -1}, {"1.0.0", -1}, {"0.33.4", 1}, {"0.33.5-rc.1", 1}, {"0.33.5+build.7", 0}};
    for (const auto& c : cases) EXPECT_EQ(sign(version::version.compare(std::string_view(c.text))), c.sign) << c.text;
    EXPECT_THROW(version::version.compare(std::string_view("latest")), InvalidVersion);
    EXPECT_THROW(version::version.compare(std::string_view("0.33")), InvalidVersion);
}

}  // namespace
