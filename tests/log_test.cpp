/*
 * Checks that `logging::line` writes each call as exactly one line on standard error. It escapes
 * control bytes, DEL and the Unicode next-line, line-separator and paragraph-separator characters,
 * and leaves other text unchanged, including valid multi-byte characters, backslashes and an
 * incomplete trailing byte.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string logged(std::string_view text) {
    testing::internal::CaptureStderr();
    logging::line(text);
    return testing::internal::GetCapturedStderr();
}

// Outside text cannot forge a log line or drive a terminal: each call stays one visible line.
TEST(Log, ControlCharactersAreEscaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Refused sound path: a\nNetwork: forged line", "Refused sound path: a\\nNetwork: forged line"},
        {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
        {"tab\tbell\adel\x7f" "esc\x1b[2J", "tab\\tbell\\x07del\\x7f" "esc\\x1b[2J"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"next line \xc2\x85, line sep \xe2\x80\xa8, para sep \xe2\x80\xa9.",
         "next line \\u0085, line sep \\u2028, para sep \\u2029."},
        {"Kept: caf\xc3\xa9 \xe2\x82\xac C:\\path \xc2", "Kept: caf\xc3\xa9 \xe2\x82\xac C:\\path \xc2"},
        {"", ""},
    };
    // Each expected line gains the single newline that the logger appends.
    for (const auto& [text, line] : cases) EXPECT_EQ(logged(text), line + "\n") << line;
}

}  // namespace
