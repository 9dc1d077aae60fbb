// The second half of a self-update: which process a relaunch may end and which folders it
// may copy from and delete.
#include "game.h"
#include "menu.h"
#include "options.h"
#include "platform/process.h"
#include "support/game_driver.h"
#include "support/http_server.h"
#include "updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using test_support::GameTest;

namespace {

// Reads the /proc/self/exe link, so the result is the absolute path of the running test binary. It
// serves both as the first word of each command line and as the path that marks a process as a
// copy of this program.
fs::path own_program() { return fs::read_symlink("/proc/self/exe"); }

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// Waits up to `ms` milliseconds for the process to disappear. Tests use it to be sure a pid names
// no running process before they hand it to a relaunch.
bool gone_within(pid_t pid, int ms) { return process::wait_gone(pid, ms); }

// A process that is surely not this program.
pid_t start_foreign_process() {
    // `/bin/sleep 30` outlives every test and never runs from this program's path. If the start
    // fails, the failure is recorded and 0 comes back.
    auto pid = process::start({"/bin/sleep", "30"});
    EXPECT_TRUE(pid.has_value());
    return pid.value_or(0);
}

class RelaunchTest : public GameTest {
protected:
    // The working directory is saved because several tests move into a release folder and TearDown
    // must return from it. The served version text is what start-up checks against, and the
    // variable is overwritten so the game asks the local server.
    void SetUp() override {
        GameTest::SetUp();
        options::set("heard_intro", true);
        saved_cwd_ = fs::current_path();
        // Start-up ends in the version check; a current version leads to the main menu.
        web_.serve("/latest_version.txt", {.body = "0.33.5\n"});
        setenv("QUORVANE_WEB_URL", web_.base_url().c_str(), 1);
    }
    // Each started process is asked to end and is given 2 s; if it is still there, it is killed
    // and waited for again. The stubborn sleeper ignores the request, so the kill is needed to
    // keep it from outliving the test.
    void TearDown() override {
        unsetenv("QUORVANE_WEB_URL");
        fs::current_path(saved_cwd_);
        for (pid_t pid : started_) {
            process::terminate(pid);
            if (!process::wait_gone(pid, 2000)) process::kill_now(pid);
            process::wait_gone(pid, 2000);
        }
        GameTest::TearDown();
    }
    // Puts the program path in front as the first word, so `{"check", home, "123"}` becomes `{exe,
    // "check", home, "123"}` before the game starts with it.
    void start_with(std::vector<std::string> words) {
        words.insert(words.begin(), own_program().string());
        game().command_line = std::move(words);
        game().start();
    }
    // This is false when the stack is empty or when its top is not a Menu, as after a relaunch
    // that ends this copy.
    bool main_menu_shown() {
        auto menu = std::dynamic_pointer_cast<Menu>(game().top());
        return menu && menu->title == "Main menu.";
    }
    // Only an exact match with one spoken text counts.
    bool said(const std::string& text) {
        auto texts = spoken();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // `started_` lists every process a test launched, so TearDown can end them even when an
    // assertion stops the test early.
    test_support::HttpServer web_;
    fs::path saved_cwd_;
    std::vector<pid_t> started_;
};

}  // namespace

// Started by a relaunch test as a copy of this program that waits to be ended.
TEST(RelaunchSleeper, WaitsToBeEnded) {
    // Without the variable the test skips, so the normal run passes over it and only child copies
    // started with it set do the waiting. The ready file is written after SIGTERM is set to be
    // ignored, so the parent knows the request to end will be refused.
    const char* kind = std::getenv("QUORVANE_TEST_SLEEPER");
    if (!kind) GTEST_SKIP() << "only runs as a relaunch test's helper";
    // A copy that hangs on its way out does not answer the request to end.
    if (std::string(kind) == "stubborn") std::signal(SIGTERM, SIG_IGN);
    if (const char* ready = std::getenv("QUORVANE_TEST_SLEEPER_READY")) std::ofstream(ready) << "ready";
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

// `move_to` and a path are only two words after the program path, so start-up skips the relaunch
// wait message and reaches the main menu.
TEST_F(RelaunchTest, FewerThanThreeWordsAreNoRelaunch) {
    start_with({"move_to", home_->str()});
    EXPECT_FALSE(said("Please wait..."));
    EXPECT_TRUE(main_menu_shown());
}

// `/bin/true` has already ended and been waited for, so its pid names no process; a missing folder
// and a gone process still let start-up go on after the wait message.
TEST_F(RelaunchTest, RmDirOfAMissingFolderAndAnEndedProcessGoesOnWithStartUp) {
    auto ended = process::start({"/bin/true"});
    ASSERT_TRUE(ended);
    ASSERT_TRUE(gone_within(*ended, 5000));
    start_with({"rm_dir", (home_->path() / "nothing-here").string(), std::to_string(*ended)});
    EXPECT_TRUE(said("Please wait..."));
    EXPECT_TRUE(main_menu_shown());
}

// The 5 s limit is far below the 15000 ms wait that the stubborn-copy test restores, so it shows
// there was no wait for the foreign process. The process must also still exist afterwards.
TEST_F(RelaunchTest, ForeignProcessIsLeftAloneAndNotWaitedFor) {
    pid_t foreign = start_foreign_process();
    started_.push_back(foreign);
    auto begun = std::chrono::steady_clock::now();
    start_with({"check", home_->str(), std::to_string(foreign)});
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_TRUE(process::exists(foreign));
    EXPECT_TRUE(main_menu_shown());
}

// The variable is set only around the start, so the child inherits it and the games started later
// in this test do not.
TEST_F(RelaunchTest, CopyOfThisProgramIsEndedAndWaitedFor) {
    setenv("QUORVANE_TEST_SLEEPER", "1", 1);
    auto copy = process::start({own_program().string(), "--gtest_filter=RelaunchSleeper.*"});
    unsetenv("QUORVANE_TEST_SLEEPER");
    ASSERT_TRUE(copy);
    started_.push_back(*copy);
    // Until the copy has replaced its image with this program, /proc shows the old one.
    for (int i = 0; i < 200 && process::executable_of(*copy) != own_program().string(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // `check` with the copy's pid must end it and return only once it is gone, after which
    // start-up continues to the menu.
    start_with({"check", home_->str(), std::to_string(*copy)});
    EXPECT_FALSE(process::exists(*copy));
    EXPECT_TRUE(main_menu_shown());
}

// Four kept cases are built: an unmarked folder under the root, a marked folder outside the root,
// a symlink under the root that leads to that outside folder, and the root itself. Only the folder
// from `update_folder::create` may go.
TEST_F(RelaunchTest, RmDirDeletesOnlyAFolderTheUpdaterMade) {
    auto made = update_folder::create();
    ASSERT_TRUE(made);
    fs::create_directories(*made / "quorvane");
    fs::path unmarked = update_folder::root() / "unmarked";
    write_file(unmarked / "quorvane" / "file", "x");
    fs::path outside = home_->path() / "outside";
    write_file(outside / update_folder::kMarkerName, "");
    write_file(outside / "quorvane" / "file", "x");
    fs::create_directory_symlink(outside, update_folder::root() / "link");

    // Each path gets a full start with pid 0, so any rule that lets one of them through shows up
    // as a missing path.
    for (const fs::path& kept : {unmarked / "quorvane", outside / "quorvane", update_folder::root() / "link" / "quorvane",
                                 update_folder::root()}) {
        start_with({"rm_dir", kept.string(), "0"});
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    // The file reached through the symlink must survive as well, so deleting by way of the link is
    // ruled out.
    EXPECT_TRUE(fs::exists(outside / "quorvane" / "file"));
    // Naming the release folder inside the made folder removes the made folder as a whole, parent
    // included.
    start_with({"rm_dir", (*made / "quorvane").string(), "0"});
    EXPECT_FALSE(fs::exists(*made));
}

// The installed copy never leaves the temporary copy running: one that does not end when
// asked is killed, and its update folder goes.
TEST_F(RelaunchTest, RmDirKillsATemporaryCopyThatWillNotEnd) {
    auto made = update_folder::create();
    ASSERT_TRUE(made);
    const fs::path release = *made / "quorvane";
    fs::create_directories(release);
    // A hard link makes the copy run from inside the update folder while it stays this same test
    // binary, so it can act as the sleeper.
    const fs::path program = release / own_program().filename();
    fs::create_hard_link(own_program(), program);
    const fs::path ready = home_->path() / "sleeper-ready";
    setenv("QUORVANE_TEST_SLEEPER", "stubborn", 1);
    setenv("QUORVANE_TEST_SLEEPER_READY", ready.c_str(), 1);
    auto copy = process::start({program.string(), "--gtest_filter=RelaunchSleeper.*"});
    unsetenv("QUORVANE_TEST_SLEEPER");
    unsetenv("QUORVANE_TEST_SLEEPER_READY");
    ASSERT_TRUE(copy);
    started_.push_back(*copy);
    // Once it says so, the copy ignores the request to end.
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready));
    // The 200 ms wait makes the relaunch give up on the polite request quickly and kill the copy.
    // Restoring 15000 right after keeps the shortened wait from leaking into later tests.
    updater::relaunch_wait_ms = 200;

    start_with({"rm_dir", release.string(), std::to_string(*copy)});
    updater::relaunch_wait_ms = 15000;
    EXPECT_FALSE(process::exists(*copy));
    EXPECT_FALSE(fs::exists(*made));
    EXPECT_TRUE(main_menu_shown());
}

// The release folder lies under the home folder, not under the update folder root. `move_to` with
// the working directory there must copy nothing and still end this copy without a version check.
TEST_F(RelaunchTest, MoveToFromAFolderThatIsNoUpdateFolderCopiesNothing) {
    fs::path release = home_->path() / "release";
    write_file(release / "new.txt", "new");
    fs::path installed = home_->path() / "installed";
    write_file(installed / own_program().filename(), "old");
    fs::current_path(release);
    start_with({"move_to", installed.string(), "0"});
    EXPECT_FALSE(fs::exists(installed / "new.txt"));
    EXPECT_TRUE(fs::exists(release / "new.txt"));
    // A copy started to install an update never goes on as a client.
    EXPECT_TRUE(game().stack.empty());
    EXPECT_FALSE(said("Checking version..."));
}

// The target folder holds no file with this program's name, so the install is refused. The fourth
// word, the home folder, is passed along. The working directory is restored at once because the
// release folder under it is expected to be deleted.
TEST_F(RelaunchTest, MoveToThatCannotInstallEndsThisCopyAndRemovesItsUpdateFolder) {
    auto made = update_folder::create();
    ASSERT_TRUE(made);
    const fs::path release = *made / "quorvane";
    write_file(release / "new.txt", "new");
    const fs::path no_program = home_->path() / "no program here";
    write_file(no_program / "old.txt", "old");

    fs::current_path(release);
    start_with({"move_to", no_program.string(), "0", home_->str()});
    fs::current_path(saved_cwd_);
    EXPECT_TRUE(game().stack.empty());
    EXPECT_TRUE(said("The update could not be installed."));
    EXPECT_FALSE(said("Checking version..."));
    EXPECT_FALSE(fs::exists(*made));
    EXPECT_FALSE(fs::exists(no_program / "new.txt"));
}

// Only the program at exactly the path the relaunch expects is ended, not another file of
// the same name.
TEST_F(RelaunchTest, SameNameInAnotherFolderIsLeftAlone) {
    // The lookalike is `/bin/sleep` under this program's file name in another folder, so the match
    // has to be on the full path and not the file name.
    const fs::path other = home_->path() / "other" / own_program().filename();
    fs::create_directories(other.parent_path());
    fs::copy_file("/bin/sleep", other);
    auto lookalike = process::start({other.string(), "30"});
    ASSERT_TRUE(lookalike);
    started_.push_back(*lookalike);
    for (int i = 0; i < 200 && process::executable_of(*lookalike) != other.string(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    start_with({"check", home_->str(), std::to_string(*lookalike)});
    EXPECT_TRUE(process::exists(*lookalike));
    EXPECT_TRUE(main_menu_shown());
}

// With no relaunch words, start-up clears update folders whose owner has ended. The folder handed
// to the ended pid goes, the one this process made stays, and an unmarked folder under the root is
// left alone.
TEST_F(RelaunchTest, StartUpRemovesUpdateFoldersNoProcessAnswersFor) {
    auto abandoned = update_folder::create();
    auto in_use = update_folder::create();
    ASSERT_TRUE(abandoned && in_use);
    auto ended = process::start({"/bin/true"});
    ASSERT_TRUE(ended);
    ASSERT_TRUE(gone_within(*ended, 5000));
    update_folder::hand_to(*abandoned, *ended);
    write_file(*abandoned / "quorvane" / "quorvane", "x");
    const fs::path unmarked = update_folder::root() / "unmarked";
    write_file(unmarked / "file", "x");

    start_with({});
    EXPECT_TRUE(main_menu_shown());
    EXPECT_FALSE(fs::exists(*abandoned));
    EXPECT_TRUE(fs::exists(*in_use));  // this process made it and still runs
    EXPECT_TRUE(fs::exists(unmarked / "file"));
}

// The release's program is a shell script that writes its arguments to `started.txt` in its
// working directory, and `owner_all` makes it executable.
TEST_F(RelaunchTest, MoveToCopiesTheReleaseAndStartsTheInstalledCopyWithRmDir) {
    auto made = update_folder::create();
    ASSERT_TRUE(made);
    const fs::path release = *made / "quorvane";
    const fs::path program_name = own_program().filename();
    const fs::path installed = home_->path() / "installed";
    write_file(installed / program_name, "old");
    // The new release's program only writes down how it was started.
    write_file(release / program_name, "#!/bin/sh\necho \"$@\" > started.txt\n");
    fs::permissions(release / program_name, fs::perms::owner_all);
    write_file(release / "new.txt", "new");
    pid_t foreign = start_foreign_process();
    started_.push_back(foreign);

    fs::current_path(release);
    // The foreign pid means `move_to` neither ends nor waits for anything before copying the
    // release over the installed folder.
    start_with({"move_to", installed.string(), std::to_string(foreign)});
    EXPECT_TRUE(game().stack.empty());  // this copy ends at its first frame
    EXPECT_TRUE(process::exists(foreign));
    EXPECT_EQ(test_support::read_file(installed / "new.txt"), "new");

    // The script writes into the installed folder, so the new copy runs there. It gets up to 500 ×
    // 10 ms = 5 s to appear.
    const fs::path started = installed / "started.txt";
    for (int i = 0; i < 500 && test_support::read_file(started).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The installed copy is started as `rm_dir <canonical release> <this pid>`, handing it the
    // folder to delete and the process to end.
    EXPECT_EQ(test_support::read_file(started),
              "rm_dir " + fs::canonical(release).string() + " " + std::to_string(process::current_id()) + "\n");
}
