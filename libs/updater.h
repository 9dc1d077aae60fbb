#pragma once
// The first screen: the version check, the update question, the download of the new release
// with its spoken progress, the unpacking and the hand-over to the unpacked build.
#include "state.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace downloader {
class Downloader;
}
class Menu;

// With `check` true it checks the version on entering and leaves the stack at once (main
// menu, update question, or the end of the program). With `check` false it downloads the
// release archive, shows the download menu and, once the archive is there, unpacks it into
// its own update folder and starts the new build with "move_to", the install folder, this
// process's id and the working folder; the new build installs itself over this one
// (Game::parse_arguments).
class Updater : public State {
public:
    explicit Updater(Game& game, bool check = true);
    ~Updater() override;

    void enter() override;
    void exit() override;
    ScreenResult update(const Events& events) override;

    // The remaining time in words, or "unknown" while it cannot be estimated.
    std::string get_eta();
    void toggle_pause();
    // Stops the transfer (a paused one is resumed first, since only a running one stops).
    void abort();
    void abort_question();
    std::shared_ptr<Menu> downloading_menu();

    bool check;
    // Null when it could not be made; entering then ends the program with the error.
    std::unique_ptr<downloader::Downloader> downloader;
    int last_progress = 0;
    bool paused = false;
    // Whether the window has keyboard focus; progress is announced only while it has.
    std::function<bool()> has_focus;

private:
    void check_version();
    void start_download();
    // Unpacks the finished archive and starts the new build; false (with `error`) when
    // either fails.
    bool install(std::string& error);
    void download_failed(const std::string& errors);
    void enter_failed(const std::string& error);

    std::string creation_error_;
    std::optional<std::filesystem::path> folder_;  // the update folder the archive goes to
    bool completed_ = false;                       // the download's end was handled
    bool handed_over_ = false;                     // the new build was started from folder_
};

namespace updater {

// Connect and total time-outs of the version request; tests shorten them.
inline long version_connect_timeout_ms = 5000;
inline long version_total_timeout_ms = 10000;

// The web host's version file, trimmed, or an error (one line) when it cannot be read. The
// login and the first screen both ask it through here.
struct LatestVersion {
    std::optional<std::string> text;
    std::string error;
};
LatestVersion fetch_latest_version();

// The install folder: the folder of the running program file, where an update puts the
// whole new release. Started as `./build/quorvane` from the top of the source tree it is
// <tree>/build, while the working folder (sounds in data/, the log) stays <tree>; the
// installed copy is started in that working folder again. Nullopt when it cannot be read.
std::optional<std::filesystem::path> install_folder();
// Tests run the updater inside the test runner, whose own folder must never be written.
inline std::optional<std::filesystem::path> install_folder_for_tests;
// How long a relaunch waits for the copy it asked to end (tests shorten it).
inline int relaunch_wait_ms = 15000;

// The action of items that only show information.
void nothing();
// Shows the update question in place of the top stack entry; "No" puts `canceler` there.
void update_question(Game& game, StackEntry canceler);

}  // namespace updater

// The folders an update unpacks into. The relaunch copies from and deletes only such a
// folder: one made by `create` inside `root()`, holding the marker file it wrote. The marker
// is what tells an update folder from any other path that a command line might name; it
// holds the id of the process that answers for the folder.
namespace update_folder {

inline constexpr const char* kMarkerName = ".quorvane-update-folder";

// <per-user folder>/updates
std::filesystem::path root();
// A new, empty update folder (mode 0700) with its marker, or nullopt (logged).
std::optional<std::filesystem::path> create();
// The update folder that holds `path` (the path itself or a folder above it, inside root()),
// or nullopt when `path` lies in no folder that `create` made. Symbolic links are resolved
// first, so a link cannot lead out of an update folder.
std::optional<std::filesystem::path> owning(const std::filesystem::path& path);
// Names `pid` (the started new build) as the process that now answers for `folder`.
void hand_to(const std::filesystem::path& folder, pid_t pid);
// Removes every update folder whose answering process is gone: what an updater that crashed
// or was killed left behind. A folder still in use by a download or a hand-over stays.
void remove_abandoned();

}  // namespace update_folder
