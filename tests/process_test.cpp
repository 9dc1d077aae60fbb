/*
 * Tests the process helpers on real child processes: starting a program with an argument list and
 * working folder, checking whether an id exists, its owner and its executable, terminating it and
 * waiting until it is gone. Children report through files they write into a temporary folder. The
 * tests show that arguments arrive unchanged with no shell reading them, that children inherit no
 * stray descriptors and no ignored SIGPIPE, and that ids kill() would read as groups are refused.
 */
#include "platform/process.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

TEST(Process, StartsWithTheArgumentsAsGivenInTheWorkingFolder) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "record.txt";
    fs::create_directory(dir.path() / "new build");
    const auto before = fs::current_path();
    // The stub records its working folder and its arguments, one a line.
    const std::string script = "out=$1; shift; pwd > \"$out\"; printf '%s\\n' \"$@\" >> \"$out\"";
    // "sh" fills $0, so the record file is $1; the argument with $( ) and the one with a space
    // each must reach the child as one literal word.
    const auto pid = process::start({"/bin/sh", "-c", script, "sh", out.string(), "move_to", "/old folder",
                                     "$(touch pwned); echo hi", "4242"},
                                    (dir.path() / "new build").string());
    ASSERT_TRUE(pid);
    EXPECT_TRUE(process::wait_gone(*pid, 10000));
    EXPECT_EQ(test_support::read_file(out),
              (dir.path() / "new build").string() + "\nmove_to\n/old folder\n$(touch pwned); echo hi\n4242\n");
    // No pwned file shows the $( ) text was never run.
    EXPECT_FALSE(fs::exists(dir.path() / "new build" / "pwned"));
    // The working folder is set for the child only; this process keeps its own.
    EXPECT_EQ(fs::current_path(), before);
}

TEST(Process, StartFailuresGiveNothing) {
    test_support::TempDir dir;
    // An empty list, a missing program and a missing working folder each give no id.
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
    // A 50 ms wait on a 30 s sleep times out and reports false.
    EXPECT_FALSE(process::wait_gone(*pid, 50));
    EXPECT_TRUE(process::terminate(*pid));
    EXPECT_TRUE(process::wait_gone(*pid, 10000));
    EXPECT_FALSE(process::exists(*pid));
    // Once collected, the id names no process, so terminate fails and no executable is found.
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
    // This process exists, yet terminating it is refused.
    EXPECT_FALSE(process::terminate(process::current_id()));
    EXPECT_TRUE(process::exists(process::current_id()));
    EXPECT_EQ(process::executable_of(process::current_id()), fs::read_symlink("/proc/self/exe").string());
}

TEST(Process, ChildInheritsNoOpenFilesOrSockets) {
    test_support::TempDir dir;
    // Open without close-on-exec, as a library might, at numbers far from those the child uses.
    const int file = ::open((dir.path() / "held.txt").c_str(), O_CREAT | O_WRONLY, 0600);
    int pair[2] = {-1, -1};
    ASSERT_GE(file, 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Descriptors 200 and 201 lie far above 0 to 3, so any that leaked would show as an extra
    // line.
    ASSERT_EQ(::dup2(file, 200), 200);
    ASSERT_EQ(::dup2(pair[0], 201), 201);

    const fs::path out = dir.path() / "fds.txt";
    // `ls` lists its own open descriptors: 0, 1 and 2, and 3 for the folder it reads.
    const auto pid = process::start({"/bin/sh", "-c", "exec > \"$0\"; exec /bin/ls -1 /proc/self/fd", out.string()});
    ASSERT_TRUE(pid);
    EXPECT_TRUE(process::wait_gone(*pid, 10000));
    for (int fd : {file, pair[0], pair[1], 200, 201}) ::close(fd);
    // Only 0 to 3, so none of the five open descriptors reached the child.
    EXPECT_EQ(test_support::read_file(out), "0\n1\n2\n3\n");
}

TEST(Process, ChildStartsWithDefaultSignalHandling) {
    test_support::TempDir dir;
    // This process ignores broken pipes; a child must not, or a pipeline it runs never ends.
    auto* const previous = ::signal(SIGPIPE, SIG_IGN);
    const fs::path out = dir.path() / "ignored.txt";
    // SigIgn in /proc/self/status is the mask of ignored signals; SIGPIPE is bit 13.
    const auto pid = process::start({"/bin/sh", "-c", "exec > \"$0\"; grep SigIgn /proc/self/status", out.string()});
    ::signal(SIGPIPE, previous);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(process::wait_gone(*pid, 10000));
    const std::string status = test_support::read_file(out);
    ASSERT_GE(status.size(), 17u);
    // Parses the hex mask after the "SigIgn:" label; signal n is bit n - 1, so SIGPIPE (13) is bit
    // 12.
    const unsigned long long ignored = std::stoull(status.substr(status.find_first_of("0123456789abcdef", 7)), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST(Process, EndedProcessThatNoParentCollectedIsGone) {
    test_support::TempDir dir;
    const fs::path record = dir.path() / "pid.txt";
    // The shell becomes `sleep 30`, the parent of the short sleep, and never collects it.
    const auto parent = process::start(
        {"/bin/sh", "-c", "/bin/sleep 0.3 & echo $! > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; exec /bin/sleep 30",
         record.string()});
    ASSERT_TRUE(parent);
    // Polls for up to 500 x 10 ms = 5 s; writing to .tmp and renaming makes the file appear only
    // once complete.
    for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t ended = std::stoi(test_support::read_file(record));

    // The short sleep ends but, never collected by its parent, still has an entry; wait_gone must
    // count it as gone.
    EXPECT_TRUE(process::wait_gone(ended, 5000));
    EXPECT_FALSE(process::exists(ended));
    EXPECT_TRUE(process::exists(*parent));
    // The parent would otherwise sleep on for 30 s after the test.
    process::terminate(*parent);
    EXPECT_TRUE(process::wait_gone(*parent, 10000));
}

}  // namespace
