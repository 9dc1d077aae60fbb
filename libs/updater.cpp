#include "updater.h"

#include "game.h"
#include "log.h"
#include "menus.h"
#include "options.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

Updater::Updater(Game& game_, bool check_) : State(game_), check(check_) {}

void Updater::enter() {
    State::enter();
    menus::main_menu(game);
}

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
    std::mt19937_64 random(seed() ^ static_cast<unsigned long long>(
                                         std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path folder = root() / ("update-" + std::to_string(process::current_id()) + "-" +
                                    std::to_string(random() % 1000000000ULL));
        if (!fs::create_directory(folder, error)) continue;  // taken, or failed: try another name
        try {
            if (files::create_new((folder / kMarkerName).string(), std::to_string(process::current_id()) + "\n"))
                return folder;
        } catch (const std::exception& failure) {
            logging::line(std::string("Update folder marker could not be written: ") + failure.what());
        }
        fs::remove_all(folder, error);
        return std::nullopt;
    }
    logging::line("No new update folder could be made in " + root().string());
    return std::nullopt;
}

std::optional<fs::path> owning(const fs::path& path) {
    std::error_code error;
    fs::path base = fs::canonical(root(), error);
    if (error) return std::nullopt;
    fs::path target = fs::canonical(path, error);
    if (error) return std::nullopt;
    auto [base_end, rest] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    // The update folder is the first component below the root; the root itself is none.
    if (base_end != base.end() || rest == target.end()) return std::nullopt;
    fs::path folder = base / *rest;
    if (fs::is_symlink(folder / kMarkerName, error) || !fs::is_regular_file(folder / kMarkerName, error))
        return std::nullopt;
    return folder;
}

}  // namespace update_folder
