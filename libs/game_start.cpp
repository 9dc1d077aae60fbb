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

// How long a relaunch waits for the copy it ended before it leaves the folders alone.
constexpr int kRelaunchWaitMs = 15000;

std::optional<pid_t> parse_process_id(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || rest != end || text.empty()) return std::nullopt;
    // 0 and 1 are never a copy of this program, and negative ids name process groups.
    if (value <= 1 || value > INT_MAX) return std::nullopt;
    return static_cast<pid_t>(value);
}

// The path of a running program, without the marker the kernel adds once the file is replaced.
std::optional<fs::path> program_file(pid_t pid) {
    auto path = process::executable_of(pid);
    if (!path) return std::nullopt;
    std::string text = *path;
    const std::string deleted = " (deleted)";
    if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
        text.resize(text.size() - deleted.size());
    return fs::path(text);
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

// Only a copy of this very program, run by this user, may be ended by a command line; with
// `folder`, it must also run from inside that folder (the folder the action works on).
bool may_end(pid_t pid, const std::optional<fs::path>& folder) {
    if (!process::same_user(pid)) return false;
    auto theirs = program_file(pid);
    auto ours = program_file(process::current_id());
    if (!theirs || !ours || theirs->filename() != ours->filename()) return false;
    return !folder || is_inside(*theirs, *folder);
}

std::string program_file_name() {
    auto ours = program_file(process::current_id());
    return ours ? ours->filename().string() : std::string("quorvane");
}

}  // namespace

void Game::start() {
    if (command_line.size() > 3 && parse_arguments()) return;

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

bool Game::parse_arguments() {
    const std::string& action = command_line[1];
    const fs::path folder = command_line[2];
    const std::optional<pid_t> pid = parse_process_id(command_line[3]);
    const bool known_action = action == "move_to" || action == "rm_dir";
    const std::optional<fs::path> scope = known_action ? std::optional<fs::path>(folder) : std::nullopt;

    bool waited_for = false;
    if (!pid) {
        logging::line("Relaunch: \"" + command_line[3] + "\" is no process id; no process is ended");
    } else if (*pid == process::current_id()) {
        logging::line("Relaunch: the process id is this program's own; nothing is ended");
    } else if (process::exists(*pid)) {
        if (may_end(*pid, scope)) {
            process::terminate(*pid);
            waited_for = true;
        } else {
            logging::line("Relaunch: process " + std::to_string(*pid) +
                          " is not this program run by this user from the named folder; it is left alone");
        }
    }
    speech::speak("Please wait...");
    if (waited_for && !process::wait_gone(*pid, kRelaunchWaitMs)) {
        logging::line("Relaunch: process " + std::to_string(*pid) +
                      " did not end in time; its folder is left as it is");
        return false;
    }

    if (action == "move_to") {
        std::error_code error;
        const fs::path source = fs::current_path(error);
        if (error || !update_folder::owning(source)) {
            logging::line("Relaunch: the working folder " + source.string() +
                          " is no update folder; nothing is copied");
            return false;
        }
        const std::string program = program_file_name();
        if (!fs::is_directory(folder, error) || !fs::is_regular_file(folder / program, error) ||
            is_inside(folder, source) || is_inside(source, folder)) {
            logging::line("Relaunch: " + folder.string() + " is no installed program folder; nothing is copied");
            return false;
        }
        speech::speak("Copying files...");
        try {
            path_utils::copy_folder("./", folder.string());
        } catch (...) {
            speech::speak("The update could not be copied.");
            throw;
        }
        process::start({(folder / program).string(), "rm_dir", source.string(), std::to_string(process::current_id())},
                       folder.string());
        exit();
        return true;
    }
    if (action == "rm_dir") {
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
    }
    return false;
}
