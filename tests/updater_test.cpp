// The first screen against a local web host: the version check, the update question, the
// download with its spoken progress, pause and abort, the unpacking of the release archive
// and the hand-over to the unpacked build.
#include "updater.h"

#include "menu.h"
#include "options.h"
#include "platform/downloader.h"
#include "platform/process.h"
#include "speech.h"
#include "support/game_driver.h"
#include "version.h"
#include "support/http_server.h"
#include "support/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpServer;
using test_support::press;
using test_support::release;
using test_support::ZipEntry;

namespace {

const std::string kQuestion = "An update is available! Would you like to update now?";
const std::string kErrorStart = "Error while trying to fetch the latest version: ";

// The new release's program only writes down where and how it was started.
const std::string kRecordingProgram =
    "#!/bin/sh\n"
    "{ pwd; printf '%s\\n' \"$@\"; } > started.tmp && mv started.tmp started.txt\n";

std::vector<ZipEntry> release_archive(const std::string& program) {
    return {{"quorvane/", "", S_IFDIR | 0755},
            {"quorvane/quorvane", program, S_IFREG | 0755},
            {"quorvane/data/readme.txt", "new release", S_IFREG | 0644}};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Ended children of this process are collected here, as the system does for a program whose
// parent has gone; until then a relaunched copy would wait for them.
void collect_ended_children() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class UpdaterTest : public test_support::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        options::set("heard_intro", true);
        setenv("QUORVANE_WEB_URL", web.base_url().c_str(), 1);
        working_folder_ = fs::current_path();
        // The test runner's own folder is never an update's target.
        updater::install_folder_for_tests = home_->path() / "install";
    }
    void TearDown() override {
        updater::install_folder_for_tests.reset();
        fs::current_path(working_folder_);
        GameTest::TearDown();
        unsetenv("QUORVANE_WEB_URL");
        collect_ended_children();
    }

    void publish(const std::string& version) { web.serve("/latest_version.txt", {.body = version}); }

    std::shared_ptr<Menu> top_menu() { return std::dynamic_pointer_cast<Menu>(game().top()); }
    std::string top_title() {
        auto menu = top_menu();
        return menu ? menu->title : std::string();
    }
    bool said(const std::string& text) {
        auto texts = spoken();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    void keys(std::initializer_list<SDL_Keycode> presses) {
        for (SDL_Keycode key : presses) frame({press(key), release(key)});
    }

    // Enters a download Updater as the "Yes" of the question would.
    std::shared_ptr<Updater> start_download() {
        auto updater = std::make_shared<Updater>(game(), false);
        game().replace(updater);
        return updater;
    }
    // Frames until the stack is empty (the update ended either way). A loaded machine serves
    // the real program's archive slowly; the wait ends as soon as the stack is empty.
    bool frames_until_stack_empty() {
        return wait_until([&] {
            frame();
            return game().stack.empty();
        }, 60s);
    }
    std::shared_ptr<Menu> download_menu(Updater& updater) {
        return std::dynamic_pointer_cast<Menu>(updater.substates.front());
    }

    HttpServer web;
    fs::path working_folder_;
};

}  // namespace

TEST_F(UpdaterTest, PublishedVersionDecidesTheNextScreen) {
    struct Case {
        int status;
        std::string body;
        std::string expected;  // the top menu's title, or the start of the error
    };
    const std::vector<Case> cases = {
        {200, "0.33.5\n", "Main menu."},
        {200, "  0.33.5+build.7 \r\n", "Main menu."},
        {200, "0.33.4", kQuestion},
        {200, "0.33.5-beta.1", kQuestion},
        {200, "1.0.0\n", kQuestion},
        {200, "", kErrorStart},
        {200, "v0.33.5", kErrorStart},
        {200, "0.33", kErrorStart},
        {404, "0.33.5", kErrorStart + "HTTP status 404"},
        {500, "0.33.5", kErrorStart + "HTTP status 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " / " + std::to_string(c.status));
        web.serve("/latest_version.txt", {.status = c.status, .body = c.body});
        game_.reset();
        speech::clear_history_for_tests();
        game().start();
        if (c.expected.rfind(kErrorStart, 0) == 0) {
            EXPECT_EQ(last_spoken().rfind(c.expected, 0), 0u) << last_spoken();
            EXPECT_TRUE(game().stack.empty());
            EXPECT_EQ(frame(), FrameEnd::program_ended);
            continue;
        }
        ASSERT_EQ(top_title(), c.expected);
        EXPECT_EQ(game().stack.size(), 1u);
        if (c.expected == "Main menu.") {
            // The menu speaks first, and the message does not cut it off.
            auto history = speech::history();
            ASSERT_GE(history.size(), 2u);
            EXPECT_EQ(history[history.size() - 2].text, "Main menu.");
            EXPECT_EQ(history.back().text, "You are running the latest version");
        }
    }
}

TEST_F(UpdaterTest, SilentVersionHostTimesOutIntoTheErrorPath) {
    web.serve("/latest_version.txt", {.body = "0.33.5", .stall_before_reply = true});
    updater::version_total_timeout_ms = 300;
    game().start();
    updater::version_total_timeout_ms = 10000;
    EXPECT_EQ(last_spoken().rfind(kErrorStart, 0), 0u) << last_spoken();
    EXPECT_TRUE(game().stack.empty());
}

TEST_F(UpdaterTest, RefusedWebAddressEndsTheProgramWithoutADownloader) {
    setenv("QUORVANE_WEB_URL", "ftp://127.0.0.1", 1);  // no web address: refused
    for (bool check : {true, false}) {
        game_.reset();
        auto updater = std::make_shared<Updater>(game(), check);
        EXPECT_EQ(updater->downloader, nullptr);
        game().append(updater);
        EXPECT_EQ(last_spoken().rfind(kErrorStart, 0), 0u) << last_spoken();
        EXPECT_TRUE(game().stack.empty());
        updater->update({});  // a frame reaching it anyway touches no downloader
        updater->exit();
    }
    EXPECT_EQ(web.requests().size(), 0u);
}

TEST_F(UpdaterTest, DecliningTheUpdateEndsTheProgramTwoFramesLater) {
    publish("0.34.0");
    game().start();
    ASSERT_EQ(top_title(), kQuestion);
    EXPECT_EQ(frame({press(SDLK_ESCAPE)}), FrameEnd::running);
    EXPECT_EQ(frame(), FrameEnd::running);
    EXPECT_TRUE(game().stack.empty());
    EXPECT_EQ(frame(), FrameEnd::program_ended);
    EXPECT_EQ(web.count("/qv.zip"), 0u);
}

TEST_F(UpdaterTest, AcceptedUpdateUnpacksAndStartsTheNewBuildWithTheRelaunchArguments) {
    publish("0.34.0");
    web.serve("/qv.zip", {.body = test_support::zip_bytes(release_archive(kRecordingProgram))});
    game().start();
    keys({SDLK_DOWN, SDLK_RETURN});  // "Yes"
    auto updater = std::dynamic_pointer_cast<Updater>(game().top());
    ASSERT_TRUE(updater);
    EXPECT_TRUE(said("The download is starting..."));
    ASSERT_TRUE(download_menu(*updater));
    EXPECT_EQ(download_menu(*updater)->title, "Download progress and information");
    const fs::path release_folder = updater->downloader->destination().parent_path() / "quorvane";
    ASSERT_TRUE(frames_until_stack_empty());
    EXPECT_TRUE(said("Download complete."));
    EXPECT_TRUE(said("Unpacking..."));
    EXPECT_FALSE(said("download failed..."));
    EXPECT_EQ(fs::current_path(), working_folder_);  // unpacked without changing folders

    const fs::path record = release_folder / "started.txt";
    ASSERT_TRUE(wait_until([&] { return fs::exists(record); })) << record;
    EXPECT_EQ(lines_of(test_support::read_file(record)),
              (std::vector<std::string>{fs::canonical(release_folder).string(), "move_to",
                                        (home_->path() / "install").string(), std::to_string(process::current_id()),
                                        working_folder_.string()}));
    EXPECT_EQ(test_support::read_file(release_folder / "data" / "readme.txt"), "new release");
    // The folder the relaunch copies from is one it accepts.
    EXPECT_EQ(update_folder::owning(release_folder), release_folder.parent_path());
    EXPECT_EQ(fs::status(release_folder.parent_path()).permissions(), fs::perms::owner_all);
    updater.reset();
    EXPECT_TRUE(fs::exists(release_folder));  // handed over: the relaunch deletes it later
}

TEST_F(UpdaterTest, ArchivesThatCannotBeInstalledFailWithoutWritingOutsideTheUpdateFolder) {
    struct Case {
        const char* what;
        std::string archive;
    };
    const std::vector<Case> cases = {
        {"not an archive", "this is no zip file"},
        {"climbs out", test_support::zip_bytes({{"quorvane/quorvane", kRecordingProgram, S_IFREG | 0755},
                                                 {"quorvane/../../../evil.txt", "x", S_IFREG | 0644}})},
        {"symbolic link", test_support::zip_bytes({{"quorvane/quorvane", kRecordingProgram, S_IFREG | 0755},
                                                    {"quorvane/evil", "/tmp", S_IFLNK | 0777}})},
        {"no program", test_support::zip_bytes({{"other/quorvane", kRecordingProgram, S_IFREG | 0755}})},
        {"program is a folder", test_support::zip_bytes({{"quorvane/quorvane/", "", S_IFDIR | 0755}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        web.serve("/qv.zip", {.body = c.archive});
        game_.reset();
        speech::clear_history_for_tests();
        start_download();
        ASSERT_TRUE(frames_until_stack_empty());
        EXPECT_TRUE(said("download failed..."));
        EXPECT_EQ(frame(), FrameEnd::program_ended);
        // The failed update leaves no folder of its own behind, and nothing escaped it.
        EXPECT_TRUE(fs::is_empty(update_folder::root()));
        for (const auto& entry : fs::recursive_directory_iterator(home_->path()))
            EXPECT_NE(entry.path().filename(), "evil.txt") << entry.path();
    }
}

TEST_F(UpdaterTest, ProgressIsAnnouncedInStepsOfTenOnlyWithFocus) {
    // One stream that holds after 13 of 100 bytes.
    web.serve("/qv.zip", {.body = std::string(100, 'x'), .ranges = false, .stall_after = 13});
    auto updater = start_download();
    bool focused = false;
    updater->has_focus = [&] { return focused; };
    auto menu = download_menu(*updater);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(wait_until([&] { return updater->downloader->progress() >= 0.13; }));

    frame();  // 13 passes unspoken while the window has no focus
    EXPECT_EQ(updater->last_progress, 13);
    EXPECT_FALSE(said("13%"));
    focused = true;
    frame();  // not 10 points after the silent step
    EXPECT_FALSE(said("13%"));
    EXPECT_EQ(label_text(menu->items[1].label), "Progress: 13.0%");
    EXPECT_EQ(label_text(menu->items[0].label), "Status: downloading");

    updater->last_progress = 3;
    frame();
    frame();
    EXPECT_EQ(speech::history().back().text, "13%");
    EXPECT_EQ(speech::history().back().id, "progress");
    const auto texts = spoken();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "13%"), 1);
}

TEST_F(UpdaterTest, BeforeTheSizeIsKnownProgressIsAPlainZeroAndTimeUnknown) {
    web.serve("/qv.zip", {.body = std::string(100, 'x'), .stall_before_reply = true});
    auto updater = start_download();
    auto menu = download_menu(*updater);
    ASSERT_TRUE(menu);
    frames(5);
    EXPECT_EQ(label_text(menu->items[1].label), "Progress: 0%");
    EXPECT_EQ(label_text(menu->items[3].label), "Estimated remaining time: unknown");
    EXPECT_EQ(label_text(menu->items[4].label), "Pause");
    keys({SDLK_DOWN, SDLK_RETURN});  // an information item does nothing
    EXPECT_EQ(updater->substates.size(), 1u);
    EXPECT_EQ(game().top(), updater);
    for (const auto& entry : speech::history()) EXPECT_NE(entry.id, "progress") << entry.text;
}

TEST_F(UpdaterTest, PauseThenAbortStopsTheTransferAndEndsTheProgram) {
    web.serve("/qv.zip", {.body = std::string(100000, 'x'), .stall_after = 1000});
    auto updater = start_download();
    auto menu = download_menu(*updater);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(wait_until([&] { return updater->downloader->received_bytes() > 0; }));

    keys({SDLK_END, SDLK_UP, SDLK_RETURN});  // "Pause"
    EXPECT_TRUE(said("Paused"));
    EXPECT_TRUE(updater->paused);
    EXPECT_EQ(label_text(menu->items[4].label), "Resume");
    EXPECT_EQ(updater->downloader->status(), downloader::Status::paused);

    keys({SDLK_ESCAPE});  // the abort question; Escape there answers "No"
    ASSERT_EQ(updater->substates.size(), 2u);
    EXPECT_TRUE(said("Are you sure you want to abort the current download?"));
    keys({SDLK_ESCAPE});
    EXPECT_EQ(updater->substates.size(), 1u);
    EXPECT_EQ(updater->downloader->status(), downloader::Status::paused);

    keys({SDLK_ESCAPE, SDLK_DOWN, SDLK_RETURN});  // "Yes"
    EXPECT_FALSE(updater->paused);
    ASSERT_TRUE(frames_until_stack_empty());
    EXPECT_TRUE(said("download failed..."));
    EXPECT_FALSE(updater->downloader->succeeded());
    EXPECT_FALSE(said("Download complete."));
}

// The whole update with the real program: this test is the old copy; the archive holds the
// program built beside the tests. The unpacked copy installs itself over the old folder and
// starts the installed copy, which deletes the update folder and checks the version again.
TEST_F(UpdaterTest, RealProgramInstallsItselfOverTheOldFolderAndRuns) {
    const fs::path built = fs::path(QUORVANE_BINARY_DIR) / "quorvane";
    if (!fs::exists(built)) GTEST_SKIP() << "the program is not built";
    const std::string program = test_support::read_file(built);
    const fs::path installed = home_->path() / "installed";
    fs::create_directories(installed);
    fs::copy_file(built, installed / "quorvane");
    std::ofstream(installed / "old.txt") << "old release";

    auto archive = release_archive(program);
    archive.push_back({"quorvane/new.txt", "new release", S_IFREG | 0644});
    publish("0.34.0");
    web.serve("/qv.zip", {.body = test_support::zip_bytes(archive)});

    fs::current_path(installed);
    updater::install_folder_for_tests = installed;
    game().start();
    ASSERT_EQ(top_title(), kQuestion);
    // The installed copy's own check then fails, which ends it by itself.
    web.serve("/latest_version.txt", {.status = 404, .body = "gone"});
    keys({SDLK_DOWN, SDLK_RETURN});
    ASSERT_TRUE(frames_until_stack_empty());
    fs::current_path(working_folder_);
    EXPECT_TRUE(said("Unpacking..."));

    const fs::path log = installed / "quorvane.log";
    const bool ended = wait_until([&] {
        collect_ended_children();
        return test_support::read_file(log).find(kErrorStart) != std::string::npos &&
               fs::is_empty(update_folder::root());
    }, 60s);
    EXPECT_TRUE(ended) << test_support::read_file(log);
    EXPECT_EQ(test_support::read_file(installed / "new.txt"), "new release");
    EXPECT_EQ(test_support::read_file(installed / "data" / "readme.txt"), "new release");
    EXPECT_EQ(test_support::read_file(installed / "old.txt"), "old release");
    EXPECT_NE(test_support::read_file(log).find("Please wait..."), std::string::npos);
    EXPECT_NE(test_support::read_file(log).find("Checking version..."), std::string::npos);
    EXPECT_EQ(web.count("/latest_version.txt"), 2u);
}

namespace {

// Processes of this user that run exactly `program`.
std::vector<pid_t> running(const fs::path& program) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (process::executable_of(pid) == program.string() && process::exists(pid)) found.push_back(pid);
    }
    return found;
}

}  // namespace

// Started as the README says: the program in <tree>/build, started from <tree>, which holds
// data/. The update lands beside the running program, the installed copy runs again from
// <tree>, the update folder goes, and the new version is not offered the same update again.
// Ended children of this test are not collected until the end: the installed copy must not
// wait on the temporary copy that has ended.
TEST_F(UpdaterTest, RealProgramUpdatesWhereItRunsFromWhenStartedFromAnotherFolder) {
    const fs::path built = fs::path(QUORVANE_BINARY_DIR) / "quorvane";
    if (!fs::exists(built)) GTEST_SKIP() << "the program is not built";
    const fs::path tree = home_->path() / "tree";
    const fs::path program = tree / "build" / "quorvane";
    fs::create_directories(tree / "build");
    fs::copy(fs::path(QUORVANE_SOURCE_DIR) / "data", tree / "data", fs::copy_options::recursive);
    fs::copy_file(built, program);

    auto archive = release_archive(test_support::read_file(built));
    archive.push_back({"quorvane/new.txt", "new release", S_IFREG | 0644});
    publish("0.34.0");
    web.serve("/qv.zip", {.body = test_support::zip_bytes(archive)});

    fs::current_path(tree);
    updater::install_folder_for_tests = tree / "build";
    game().start();
    ASSERT_EQ(top_title(), kQuestion);
    // The new release is the version now published.
    publish(version::number_text());
    keys({SDLK_DOWN, SDLK_RETURN});
    ASSERT_TRUE(frames_until_stack_empty());
    fs::current_path(working_folder_);

    const fs::path log = tree / "quorvane.log";
    const bool current = wait_until([&] {
        return test_support::read_file(log).find("You are running the latest version") != std::string::npos &&
               fs::is_empty(update_folder::root());
    }, 60s);
    const auto installed = running(program);
    for (pid_t pid : installed) {
        process::terminate(pid);
        process::wait_gone(pid, 10000);
    }
    collect_ended_children();
    ASSERT_TRUE(current) << test_support::read_file(log);
    EXPECT_EQ(installed.size(), 1u);
    EXPECT_EQ(test_support::read_file(tree / "build" / "new.txt"), "new release");
    EXPECT_FALSE(fs::exists(tree / "new.txt"));
    EXPECT_FALSE(fs::exists(tree / "build" / "quorvane.log"));  // the installing copy's own log stays behind
    EXPECT_EQ(test_support::read_file(log).find(kQuestion), std::string::npos);
    EXPECT_EQ(web.count("/latest_version.txt"), 2u);
}
