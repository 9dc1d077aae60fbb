// Start-up: the second half of a self-update, the intro and the first screen.
#include "game.h"

#include "audio_manager.h"
#include "log.h"
#include "options.h"
#include "path_utils.h"
#include "platform/process.h"
#include "speech.h"
#include "updater.h"
#include "values.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// How long a temporary copy that would not end is given once it has been killed.
constexpr int kKilledWaitMs = 5000;

std::optional<pid_t> parse_process_id(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || rest != end || text.empty()) return std::nullopt;
    // 0 and 1 are never a copy of this program, and negative ids name process groups.
    if (value <= 1 || value > INT_MAX) return std::nullopt;
    return static_cast<pid_t>(value);
}

std::optional<fs::path> program_file(pid_t pid) {
    auto path = process::executable_of(pid);
    if (!path) return std::nullopt;
    return fs::path(*path);
}

bool same_path(const fs::path& a, const fs::path& b) {
    std::error_code error;
    const fs::path first = fs::weakly_canonical(a, error);
    if (error) return false;
    const fs::path second = fs::weakly_canonical(b, error);
    return !error && first == second;
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    fs::path base = fs::weakly_canonical(folder, error);
    if (error) return false;
    fs::path target = fs::weakly_canonical(path, error);
    if (error) return false;
    auto [base_end, target_it] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    return base_end == base.end();
}

std::string program_file_name() {
    auto ours = program_file(process::current_id());
    return ours ? ours->filename().string() : std::string("quorvane");
}

// The process named on the command line, ended and waited for. Only this user's process
// running exactly `expected` is ended: a command line can name any id, and an id can be
// reused by another program once the copy it named has gone.
enum class Ending { left_alone, gone, still_running };
// What to do with a copy that is still there when the wait runs out: the old copy of the game
// may be saving the user's settings and is left to finish (the update does not go on); the
// temporary copy has done its job and must never stay running, so it is killed.
enum class Stuck { leave, kill };

Ending end_and_wait(const std::string& id_text, const fs::path& expected, Stuck stuck = Stuck::leave) {
    const std::optional<pid_t> pid = parse_process_id(id_text);
    Ending ending = Ending::left_alone;
    if (!pid) {
        logging::line("Relaunch: \"" + id_text + "\" is no process id; no process is ended");
    } else if (*pid == process::current_id()) {
        logging::line("Relaunch: the process id is this program's own; nothing is ended");
    } else if (process::exists(*pid)) {
        const auto theirs = program_file(*pid);
        if (process::same_user(*pid) && theirs && same_path(*theirs, expected)) {
            process::terminate(*pid);
            ending = Ending::gone;
        } else {
            logging::line("Relaunch: process " + std::to_string(*pid) + " is not " + expected.string() +
                          " run by this user; it is left alone");
        }
    }
    speech::speak("Please wait...");
    if (ending != Ending::gone || process::wait_gone(*pid, updater::relaunch_wait_ms)) return ending;
    if (stuck == Stuck::kill) {
        logging::line("Relaunch: process " + std::to_string(*pid) + " did not end in time; it is killed");
        process::kill_now(*pid);
        if (process::wait_gone(*pid, kKilledWaitMs)) return Ending::gone;
    }
    logging::line("Relaunch: process " + std::to_string(*pid) + " did not end in time");
    return Ending::still_running;
}

// The temporary copy of a new release, started by the old copy's updater from the unpacked
// release inside an update folder. It does this one job and nothing else: it ends the old
// copy, copies the release over the install folder (the folder of the old copy's program
// file), starts the installed copy in the old copy's working folder and ends at its first
// frame. On any failure it removes its update folder and ends too; it never goes on as a
// client.
class ReleaseInstaller {
public:
    ReleaseInstaller(fs::path install_folder, std::string old_copy, std::optional<fs::path> working_folder)
        : install_folder_(std::move(install_folder)),
          old_copy_(std::move(old_copy)),
          working_folder_(std::move(working_folder)) {}

    void run() {
        std::error_code error;
        release_ = fs::current_path(error);
        update_ = error ? std::nullopt : update_folder::owning(release_);
        if (!update_) {
            // Not started by an updater: nothing here is ours to copy from or to delete.
            logging::line("Relaunch: the working folder " + release_.string() + " is no update folder; nothing is copied");
            speech::speak("The update could not be installed.");
            return;
        }
        const std::string program = program_file_name();
        if (!fs::is_directory(install_folder_, error) || !fs::is_regular_file(install_folder_ / program, error) ||
            is_inside(install_folder_, release_) || is_inside(release_, install_folder_))
            return failed(install_folder_.string() + " holds no installed " + program, "The update could not be installed.");
        if (end_and_wait(old_copy_, install_folder_ / program) == Ending::still_running)
            return failed("the running copy did not end", "The update could not be installed.");

        speech::speak("Copying files...");
        // This copy writes its own log in the release folder; it is no part of the release.
        fs::rename(release_ / "quorvane.log", *update_ / "quorvane.log", error);
        try {
            path_utils::copy_folder("./", install_folder_.string());
        } catch (const std::exception& failure) {
            return failed(std::string("copying failed, the installed program is as it was: ") + failure.what(),
                          "The update could not be copied.");
        }
        const fs::path start_in = working_folder_ && fs::is_directory(*working_folder_, error) ? *working_folder_
                                                                                               : install_folder_;
        const auto started = process::start({(install_folder_ / program).string(), "rm_dir", release_.string(),
                                             std::to_string(process::current_id())},
                                            start_in.string());
        if (!started)
            return failed("the installed copy could not be started",
                          "The update is installed. Start Quorvane again to use it.");
        logging::line("Relaunch: installed the update into " + install_folder_.string() + " and started it in " +
                      start_in.string());
    }

private:
    void failed(const std::string& why, const std::string& spoken) {
        logging::line("Relaunch: " + why + "; the update folder " + update_->string() + " is removed");
        speech::speak(spoken);
        std::error_code error;
        fs::remove_all(*update_, error);
        if (error) logging::line("Relaunch: " + update_->string() + " could not be deleted: " + error.message());
    }

    fs::path install_folder_;
    std::string old_copy_;
    std::optional<fs::path> working_folder_;
    fs::path release_;
    std::optional<fs::path> update_;
};

}  // namespace

void Game::start() {
    if (command_line.size() > 3 && parse_arguments()) return;
    // Update folders whose updater ended without handing over or cleaning up (a crash, a
    // power cut) go now.
    update_folder::remove_abandoned();

    bool play_intro = !values::truthy(options::get("heard_intro", false)) ||
                      values::truthy(options::get("play_intro_at_start", false));
    if (play_intro) {
        options::set("heard_intro", true);
        audio_mngr->play_unbound("intro.ogg", 0, 0, 0, false, "miscelaneous", true);
        if (!suspend(14.5)) return;
        speech::speak("Quorvane!");
        if (!suspend(4.5)) return;
    }
    append(std::make_shared<Updater>(*this));
}

// The words after the program path: an action, a folder, the id of the copy that started
// this one and, from "move_to", the working folder to start the installed copy in.
bool Game::parse_arguments() {
    const std::string& action = command_line[1];
    const fs::path folder = command_line[2];
    const std::string& old_copy = command_line[3];

    if (action == "move_to") {
        exit();
        std::optional<fs::path> working_folder;
        if (command_line.size() > 4 && fs::path(command_line[4]).is_absolute()) working_folder = command_line[4];
        ReleaseInstaller(folder, old_copy, working_folder).run();
        return true;
    }
    if (action != "rm_dir") {
        end_and_wait(old_copy, program_file(process::current_id()).value_or(fs::path()));
        return false;
    }
    // The temporary copy runs the program file of the release folder it names.
    if (end_and_wait(old_copy, folder / program_file_name(), Stuck::kill) == Ending::still_running) {
        logging::line("Relaunch: " + folder.string() + " is left as it is");
        return false;
    }
    std::error_code error;
    if (!fs::exists(folder, error)) return false;
    auto owner = update_folder::owning(folder);
    if (!owner) {
        logging::line("Relaunch: " + folder.string() + " is no update folder; it is not deleted");
        return false;
    }
    // The whole update folder goes: the unpacked release and the archive beside it.
    fs::remove_all(*owner, error);
    if (error) logging::line("Relaunch: " + owner->string() + " could not be deleted: " + error.message());
    return false;
}
