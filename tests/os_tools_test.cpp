/*
 * Checks that the system name lookup reports Linux on the machine running the tests, and that
 * names map to codes only on an exact, case-sensitive match.
 */
#include "os_tools.h"

#include "consts.h"

#include <gtest/gtest.h>

namespace {

TEST(OsTools, NamesThisSystem) { EXPECT_EQ(os_tools::get_os(), consts::OS_LINUX); }

TEST(OsTools, SystemNamesMatchExactly) {
    const struct {
        const char* name;
        std::optional<int> code;
    } cases[] = {{"Linux", consts::OS_LINUX}, {"Darwin", consts::OS_MAC}, {"Windows", consts::OS_WINDOWS},
                 {"linux", std::nullopt},     {"FreeBSD", std::nullopt},  {"", std::nullopt}};
    // Streaming the name labels a failing case, since the table has no index of its own.
    for (const auto& c : cases) EXPECT_EQ(os_tools::os_code(c.name), c.code) << c.name;
}

}  // namespace
