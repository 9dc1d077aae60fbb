/*
 * Runs as a game state that either checks the published version or downloads the release archive
 * into a private update folder, unpacks it there and starts the unpacked program to install itself
 * over the running one. The constructor sets up the downloader, enter() picks the check or the
 * download, and update() speaks progress and, once the transfer ends, installs or reports failure
 * exactly once. The update folder lives under root(), holds a marker file with the owning process
 * id, and is removed by the destructor unless it was handed to the started program.
 * remove_abandoned() deletes marked folders whose owner is gone, using owning() to accept only
 * real update folders.
 */
#include "updater.h"

#include "consts.h"
#include "game.h"
#include "log.h"
#include "menu.h"
#include "menus.h"
#include "options.h"
#include "platform/downloader.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/semver.h"
#include "platform/window.h"
#include "platform/zip_reader.h"
#include "speech.h"
#include "version.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The release archive holds this folder, and in it the program file of this platform.
constexpr const char* kReleaseFolder = "quorvane";
// Same name as the folder, so the program sits at <update folder>/quorvane/quorvane after
// unpacking.
constexpr const char* kProgramFile = "quorvane";

// Passed as the reply body limit of the version request.
constexpr std::size_t kVersionMaxBytes = 4096;
constexpr long kDownloadTimeoutMs = 10000;

// Returns "" for an all-blank text; otherwise first and last non-blank exist, e.g. "  1.2.3\n"
// gives "1.2.3".
std::string trim(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The version file's text for a spoken error: whatever the host sent, kept short.
std::string clipped(const std::string& text) {
    constexpr std::size_t kMax = 40;
    return text.size() <= kMax ? text : text.substr(0, kMax) + "...";
}

// An empty list still yields a sentence, so the logged failure is never blank; two errors give "a;
// b".
std::string joined(const std::vector<std::string>& errors) {
    if (errors.empty()) return "no error was reported";
    std::string line;
    for (const auto& error : errors) line += (line.empty() ? "" : "; ") + error;
    return line;
}

MenuLabel live(std::function<std::string()> text) { return MenuLabel(std::move(text)); }

// "0" until the archive's size is known, then always one decimal ("45.3", "100.0").
std::string progress_text(const downloader::Downloader& transfer) {
    // Progress is a fraction, so 0.453 gives "45.3".
    const double progress = transfer.progress();
    if (!transfer.total_size() && progress == 0.0) return "0";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", progress * 100.0);
    return text;
}

}  // namespace

Updater::Updater(Game& game_, bool check_) : State(game_), check(check_) {
    // With no screen the updater counts as focused, so progress is always spoken.
    has_focus = [this] { return !game.screen || game.screen->has_keyboard_focus(); };
    try {
        downloader::Options options;
        options.url = consts::web_base_url() + "/qv.zip";
        options.workers = 2;
        options.connect_timeout_ms = kDownloadTimeoutMs;
        options.stall_timeout_ms = kDownloadTimeoutMs;
        if (check) {
            // Never started in check mode: a place that is never written, so that checking
            // the version leaves no folder behind.
            options.destination = update_folder::root() / "qv.zip";
        } else {
            // Only a real download makes a folder; a failure here throws into the catch below.
            folder_ = update_folder::create();
            if (!folder_) throw std::runtime_error("no folder for the update could be made");
            options.destination = *folder_ / "qv.zip";
        }
        downloader = std::make_unique<downloader::Downloader>(std::move(options));
    } catch (const std::exception& error) {
        creation_error_ = error.what();
        logging::line("The update download cannot be set up: " + creation_error_);
        game.exit();
    }
    last_progress = 0;
    paused = false;
}

Updater::~Updater() {
    // Its threads write into the update folder: they end before the folder goes.
    downloader.reset();
    // The error_code overload keeps the destructor from throwing; a handed-over folder belongs to
    // the new build.
    if (folder_ && !handed_over_) {
        std::error_code error;
        fs::remove_all(*folder_, error);
        if (error) logging::line("The update folder " + folder_->string() + " could not be removed: " + error.message());
    }
}

void Updater::enter() {
    State::enter();
    try {
        // A null downloader means the constructor failed; its stored message becomes the error.
        if (!downloader) throw std::runtime_error(creation_error_);
        if (check) check_version();
        else start_download();
    } catch (const std::exception& error) {
        enter_failed(error.what());
    } catch (...) {
        enter_failed("unknown error");
    }
}

void Updater::enter_failed(const std::string& error) {
    logging::line("The version check or the update could not go on: " + error);
    speech::speak("Error while trying to fetch the latest version: " + error);
    game.exit();
}

void Updater::check_version() {
    speech::speak("Checking version...");
    const auto latest = updater::fetch_latest_version();
    // No text means the request failed; its error (or "HTTP status N") is reported.
    if (!latest.text) throw std::runtime_error(latest.error);
    const std::string published = *latest.text;
    if (!SemVer::is_valid(published)) {
        logging::line("The version file holds no version: \"" + published + "\"");
        throw std::runtime_error("\"" + clipped(published) + "\" is not a valid version");
    }
    // Any difference offers the update, so a published version older than the running one is
    // offered too.
    if (version::version.compare(published) != 0) {
        // Declining ends the program: the pop entry empties the stack at the next frame.
        updater::update_question(game, make_entry(game, [&game = game] { game.pop(); }));
        return;
    }
    // Only an exact match goes on to the main menu and, when configured, the login.
    menus::main_menu(game);
    speech::speak("You are running the latest version", false);
    if (consts::login_at_start()) game.login();
}

void Updater::start_download() {
    speech::speak("The download is starting...");
    // Started before the menu is shown, so its live labels read a running transfer.
    downloader->start();
    replace_last_substate(downloading_menu());
}

void Updater::exit() {
    State::exit();
    // A finished transfer is left alone; one still running is stopped when this screen ends.
    if (downloader && !downloader->finished()) downloader->stop();
}

ScreenResult Updater::update(const Events& events) {
    State::update(events);
    // completed_ makes the install or failure path run once, not on every later frame.
    if (!downloader || completed_) return {};

    // Clamped so a fraction outside 0..1 cannot speak a percent above 100 or below 0.
    const int percent = static_cast<int>(std::clamp(downloader->progress(), 0.0, 1.0) * 100.0);
    // last_progress takes the spoken percent itself, so 13 is spoken, then 23, not the next
    // multiple of ten.
    if (percent >= last_progress + 10) {
        // Steps passed without focus are not kept for later.
        if (!has_focus || has_focus())
            speech::speak(std::to_string(percent) + "%", {.interupt = false, .id = "progress"});
        last_progress = percent;
    }

    // Check mode never starts the transfer, so it never reaches installing.
    if (check || !downloader->finished()) return {};
    completed_ = true;
    if (!downloader->succeeded()) {
        download_failed(joined(downloader->errors()));
        return {};
    }
    std::string error;
    if (!install(error)) download_failed(error);
    return {};
}

bool Updater::install(std::string& error) {
    speech::speak("Download complete.");
    speech::speak("Unpacking...", false);
    const fs::path archive = downloader->destination();
    const fs::path folder = archive.parent_path();
    std::error_code code;
    // The copy that installs the release starts the installed copy here again, so that it
    // finds its sounds and writes its log where this one did.
    const fs::path old_working_folder = fs::current_path(code);
    if (code) {
        error = "the working folder cannot be read: " + code.message();
        return false;
    }
    // The folder holding the running program, where the new build is to be moved.
    const auto install_folder = updater::install_folder();
    if (!install_folder) {
        error = "the folder of the running program cannot be found";
        return false;
    }
    // Straight into the update folder: the process's working folder never changes.
    if (!zip_reader::extract(archive, folder, error)) return false;

    const fs::path release = folder / kReleaseFolder;
    const fs::path program = release / kProgramFile;
    // A link or non-file at the program path is refused before anything is run.
    if (fs::is_symlink(program, code) || !fs::is_regular_file(program, code)) {
        error = "the release archive holds no program file " + std::string(kReleaseFolder) + "/" + kProgramFile;
        return false;
    }
    // Arguments: "move_to", the install folder, this process's id and the old working folder; the
    // new build runs with the release folder as its working folder.
    const auto started = process::start({program.string(), "move_to", install_folder->string(),
                                         std::to_string(process::current_id()), old_working_folder.string()},
                                        release.string());
    if (!started) {
        error = "the new build could not be started: " + program.string();
        return false;
    }
    logging::line("Started the new build " + program.string() + " as process " + std::to_string(*started) +
                  " to install it into " + install_folder->string());
    // From here the new build answers for the folder: it is not abandoned when this copy ends.
    update_folder::hand_to(folder, *started);
    // Stops the destructor from deleting a folder the new build now uses.
    handed_over_ = true;
    game.exit();
    return true;
}

void Updater::download_failed(const std::string& errors) {
    speech::speak("download failed...");
    logging::line("The update failed: " + errors);
    // The transfer's errors are only logged; the player hears a short failure.
    game.pop();
}

std::string Updater::get_eta() {
    // Zero remaining seconds is treated as not yet known.
    if (!downloader || downloader->remaining_seconds() == 0) return "unknown";
    return downloader->remaining_text();
}

void Updater::toggle_pause() {
    if (paused) {
        if (downloader) downloader->resume();
        speech::speak("Unpaused");
    } else {
        if (downloader) downloader->pause();
        speech::speak("Paused");
    }
    // The flag flips after the call, so the menu label reads "Resume" only once paused.
    paused = !paused;
}

void Updater::abort() {
    if (!downloader) return;
    // A paused transfer is resumed and the flag cleared before stopping, so the label no longer
    // reads "Resume".
    if (paused) {
        paused = false;
        downloader->resume();
    }
    downloader->stop();
}

void Updater::abort_question() {
    // Shown as a sub-state over the download menu; "No" removes only that question.
    auto question = std::make_shared<Menu>(game, "Are you sure you want to abort the current download?");
    menus::set_default_sounds(*question);
    question->add_items({
        {"Yes", [this] { abort(); }},
        {"No", [this] { pop_last_substate(); }},
    });
    add_substate(question);
}

std::shared_ptr<Menu> Updater::downloading_menu() {
    if (!downloader) throw std::logic_error("the download menu needs a downloader");
    auto menu = std::make_shared<Menu>(game, "Download progress and information");
    menus::set_default_sounds(*menu);
    // The menu is this screen's sub-state, so it never outlives `this`.
    const downloader::Downloader& transfer = *downloader;
    menu->add_items({
        {live([&transfer] { return "Status: " + downloader::status_word(transfer.status()); }), updater::nothing},
        {live([&transfer] { return "Progress: " + progress_text(transfer) + "%"; }), updater::nothing},
        {live([&transfer] { return "Speed: " + transfer.speed_text(); }), updater::nothing},
        {live([this] { return "Estimated remaining time: " + get_eta(); }), updater::nothing},
        {live([this] { return std::string(paused ? "Resume" : "Pause"); }), [this] { toggle_pause(); }},
        {"Abort download", [this] { abort_question(); }},
    });
    menu->set_music("music/6.ogg");
    return menu;
}

namespace updater {

LatestVersion fetch_latest_version() {
    http_client::RequestOptions request;
    // The version file is a few bytes; a host that accepts the connection and then says
    // nothing must not hold the start for ever.
    request.connect_timeout_ms = version_connect_timeout_ms;
    request.total_timeout_ms = version_total_timeout_ms;
    request.max_body_bytes = kVersionMaxBytes;
    const auto reply = http_client::get(consts::web_base_url() + "/latest_version.txt", request);
    // An error text from the client wins; otherwise a 404 reply gives "HTTP status 404".
    if (!reply.ok()) return {std::nullopt, reply.error.empty() ? "HTTP status " + std::to_string(reply.status) : reply.error};
    return {trim(reply.body), {}};
}

std::optional<fs::path> install_folder() {
    // A test override skips asking the process for its program path.
    if (install_folder_for_tests) return install_folder_for_tests;
    const auto program = process::executable_of(process::current_id());
    if (!program) return std::nullopt;
    // The parent of the running program's path, or nothing when that path is unknown.
    return fs::path(*program).parent_path();
}

void nothing() {}

// "Yes" replaces the question with a downloading Updater; "No" replaces it with the given entry.
void update_question(Game& game, StackEntry canceler) {
    auto question = std::make_shared<Menu>(game, "An update is available! Would you like to update now?");
    menus::set_default_sounds(*question);
    question->add_items({
        {"Yes", [&game] { game.replace(std::make_shared<Updater>(game, false)); }},
        {"No", [&game, canceler] { game.replace(canceler); }},
    });
    game.replace(question);
}

}  // namespace updater

namespace update_folder {

fs::path root() { return fs::path(options::config_dirs().user_config_dir) / "updates"; }

std::optional<fs::path> create() {
    std::error_code error;
    fs::create_directories(root(), error);
    if (error) {
        logging::line("Update folder root " + root().string() + " could not be made: " + error.message());
        return std::nullopt;
    }
    std::random_device seed;
    // Device randomness mixed with the clock gives the folder name's random part.
    std::mt19937_64 random(seed() ^ static_cast<unsigned long long>(
                                         std::chrono::steady_clock::now().time_since_epoch().count()));
    // Up to 16 names of the form update-<pid>-<number below one billion>; each attempt tries a
    // fresh number.
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path folder = root() / ("update-" + std::to_string(process::current_id()) + "-" +
                                    std::to_string(random() % 1000000000ULL));
        if (!fs::create_directory(folder, error)) continue;  // taken, or failed: try another name
        // What is unpacked here will run: nobody else may put anything in it.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
        try {
            // The folder is returned only once it is private and its marker was newly written;
            // otherwise it is removed and no other name is tried.
            if (!error &&
                files::create_new((folder / kMarkerName).string(), std::to_string(process::current_id()) + "\n"))
                return folder;
            if (error) logging::line("Update folder " + folder.string() + " cannot be made private: " + error.message());
        } catch (const std::exception& failure) {
            logging::line(std::string("Update folder marker could not be written: ") + failure.what());
        }
        fs::remove_all(folder, error);
        return std::nullopt;
    }
    logging::line("No new update folder could be made in " + root().string());
    return std::nullopt;
}

void hand_to(const fs::path& folder, pid_t pid) {
    try {
        // The marker now names the started process, so remove_abandoned() keeps the folder while
        // that process lives; a failure is only logged.
        files::replace((folder / kMarkerName).string(), std::to_string(pid) + "\n");
    } catch (const std::exception& failure) {
        logging::line(std::string("Update folder marker could not be handed over: ") + failure.what());
    }
}

void remove_abandoned() {
    std::error_code error;
    fs::directory_iterator entries(root(), error);
    if (error) return;  // no update was ever made here
    for (const auto& entry : entries) {
        const fs::path folder = entry.path();
        // Links and folders without a marker are no update folders: not ours to judge.
        const auto update = owning(folder);
        // owning() must resolve to this very entry, so links pointing elsewhere are skipped.
        if (!update || update->filename() != folder.filename()) continue;
        const auto marker = files::read_whole((folder / kMarkerName).string(), 64);
        pid_t owner = 0;
        // An unreadable marker leaves owner 0, which counts as abandoned; "4242\n" gives 4242.
        if (marker.status == files::ReadResult::Status::ok) owner = static_cast<pid_t>(std::atol(marker.content.c_str()));
        // Kept only while its owner runs as this user; ids 0 and 1 never keep a folder.
        if (owner > 1 && process::exists(owner) && process::same_user(owner)) continue;
        fs::remove_all(folder, error);
        if (error) logging::line("Abandoned update folder " + folder.string() + " could not be removed: " + error.message());
        else logging::line("Removed the abandoned update folder " + folder.string());
    }
}

std::optional<fs::path> owning(const fs::path& path) {
    std::error_code error;
    // Both paths are resolved first, so links and ".." cannot place a path outside the root.
    fs::path base = fs::canonical(root(), error);
    if (error) return std::nullopt;
    fs::path target = fs::canonical(path, error);
    if (error) return std::nullopt;
    // The root must be a full prefix of the target; <root>/update-1-2/quorvane gives
    // <root>/update-1-2.
    auto [base_end, rest] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    // The update folder is the first component below the root; the root itself is none.
    if (base_end != base.end() || rest == target.end()) return std::nullopt;
    fs::path folder = base / *rest;
    // The first folder below the root counts only when it holds a marker that is a regular file,
    // not a link.
    if (fs::is_symlink(folder / kMarkerName, error) || !fs::is_regular_file(folder / kMarkerName, error))
        return std::nullopt;
    return folder;
}

}  // namespace update_folder
