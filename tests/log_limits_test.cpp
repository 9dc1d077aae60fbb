#include "log_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(LogLimits, OutsideTextIsCutWithoutSplittingACharacter) {
    const std::string long_name(100, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"pistol", "pistol"},
        {std::string(60, 'a'), std::string(60, 'a')},
        {long_name, std::string(60, 'a') + "..."},
        // A two-byte character across the cut is left out whole.
        {std::string(59, 'a') + "\xc3\xa9" + "b", std::string(59, 'a') + "..."},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(logging::cut(text), shown) << text;
    EXPECT_EQ(logging::quoted("caf\xc3\xa9"), "\"caf\\u00e9\"");
    EXPECT_EQ(logging::quoted(long_name), "\"" + std::string(60, 'a') + "\"...");
    EXPECT_EQ(logging::cut_path(std::string(1 << 20, 'x')).size(), logging::kPathBytes + 3);
}

// The "..." stands outside the quotes whenever bytes were dropped, also when the cut backed off
// inside a character and so, "..." included, came out as long as the text; never when nothing
// was dropped.
TEST(LogLimits, QuotedTextShowsACutOutsideItsQuotes) {
    const std::string a59(59, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {a59 + "\xc3\xa9" + "b", "\"" + a59 + "\"..."},
        {a59 + "\xe2\x82\xac", "\"" + a59 + "\"..."},
        {std::string(58, 'a') + "\xf0\x9f\x98\x80", "\"" + std::string(58, 'a') + "\"..."},
        {std::string(58, 'a') + "\xc3\xa9", "\"" + std::string(58, 'a') + "\\u00e9\""},
        {a59 + "b", "\"" + a59 + "b\""},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(logging::quoted(text), shown) << text;
}

// Every line of a run is accounted for: written, or counted in a line of its kind.
std::size_t lines_accounted(const std::string& log, const std::string& line, const std::string& kind) {
    std::istringstream lines(log);
    std::size_t total = 0;
    for (std::string written; std::getline(lines, written);) {
        if (written == line) {
            ++total;
        } else if (written.rfind(kind + ": ", 0) == 0) {
            total += std::stoul(written.substr(kind.size() + 2));
        } else {
            ADD_FAILURE() << written;
        }
    }
    return total;
}

TEST(LogLimits, ARunOfTheSameLineIsWrittenOnceThenCounted) {
    testing::internal::CaptureStderr();
    auto throttled = std::make_unique<logging::Throttled>();
    for (int i = 0; i < 10000; ++i) throttled->line("no source", "more than 256 sounds at once");
    const std::string during = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    throttled.reset();  // its owner goes: what is still counted is written
    const std::string log = during + testing::internal::GetCapturedStderr();

    EXPECT_EQ(during.substr(0, during.find('\n')), "more than 256 sounds at once");
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 6) << log;  // one second each, at most
    EXPECT_EQ(lines_accounted(log, "more than 256 sounds at once", "no source"), 10000u) << log;
}

TEST(LogLimits, DifferentLinesOfAKindAreWrittenUpToTheAllowance) {
    testing::internal::CaptureStderr();
    {
        logging::Throttled throttled(3);
        for (const char* path : {"a.ogg", "b.ogg", "a.ogg", "c.ogg"}) throttled.line("unable", path);
        throttled.line("other", "a.ogg");  // kinds are counted apart
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Unless the second ran out between the calls, "c.ogg" came past the allowance of three.
    if (log.find("c.ogg") == std::string::npos) {
        EXPECT_EQ(log, "a.ogg\nb.ogg\na.ogg\na.ogg\nunable: 1 more within a second were not written\n");
    }
}

}  // namespace
