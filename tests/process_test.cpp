#include "platform/process.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(Process, StartsWithTheArgumentsAsGivenInTheWorkingFolder) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "record.txt";
    fs::create_directory(dir.path() / "new build");
    const auto before = fs::current_path();
    // The stub records its working folder and its arguments, one a line.
    const std::string script = "out=$1; shift; pwd > \"$out\"; printf '%s\\n' \"$@\" >> \"$out\"";
    const auto pid = process::start({"/bin/sh", "-c", script, "sh", out.string(), "move_to", "/old folder",
                                     "$(touch pwned); echo hi", "4242"},
                                    (dir.path() / "new build").string());
    ASSERT_TRUE(pid);
    EXPECT_TRUE(process::wait_gone(*pid, 10000));
    EXPECT_EQ(test_support::read_file(out),
              (dir.path() / "new build").string() + "\nmove_to\n/old folder\n$(touch pwned); echo hi\n4242\n");
    EXPECT_FALSE(fs::exists(dir.path() / "new build" / "pwned"));
    EXPECT_EQ(fs::current_path(), before);
}

TEST(Process, StartFailuresGiveNothing) {
    test_support::TempDir dir;
    EXPECT_FALSE(process::start({}));
    EXPECT_FALSE(process::start({(dir.path() / "missing").string()}));
    EXPECT_FALSE(process::start({"/bin/true"}, (dir.path() / "no such folder").string()));
}

TEST(Process, TerminatesAndWaitsForARunningProcess) {
    const auto pid = process::start({"/bin/sleep", "30"});
    ASSERT_TRUE(pid);
    EXPECT_TRUE(process::exists(*pid));
    EXPECT_TRUE(process::same_user(*pid));
    EXPECT_EQ(process::executable_of(*pid), fs::canonical("/bin/sleep").string());
    EXPECT_FALSE(process::wait_gone(*pid, 50));
    EXPECT_TRUE(process::terminate(*pid));
    EXPECT_TRUE(process::wait_gone(*pid, 10000));
    EXPECT_FALSE(process::exists(*pid));
    EXPECT_FALSE(process::terminate(*pid));
    EXPECT_FALSE(process::executable_of(*pid));
}

TEST(Process, IdsThatNameGroupsOrThisProcessAreNeverSignalled) {
    // kill() would read these as "every process" or "this group".
    for (pid_t pid : {0, -1, -process::current_id()}) {
        EXPECT_FALSE(process::exists(pid)) << pid;
        EXPECT_FALSE(process::terminate(pid)) << pid;
        EXPECT_FALSE(process::executable_of(pid)) << pid;
    }
    EXPECT_FALSE(process::terminate(process::current_id()));
    EXPECT_TRUE(process::exists(process::current_id()));
    EXPECT_EQ(process::executable_of(process::current_id()), fs::read_symlink("/proc/self/exe").string());
}

}  // namespace
