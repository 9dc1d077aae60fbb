#pragma once
// The first screen: the version check, the update question, the download and the relaunch.
// Until the check is in place, entering it shows the main menu.
#include "state.h"

#include <filesystem>
#include <optional>
#include <string>

class Updater : public State {
public:
    explicit Updater(Game& game, bool check = true);
    void enter() override;

    bool check;
};

// The folders an update unpacks into. The relaunch copies from and deletes only such a
// folder: one made by `create` inside `root()`, holding the marker file it wrote. The marker
// is what tells an update folder from any other path that a command line might name.
namespace update_folder {

inline constexpr const char* kMarkerName = ".quorvane-update-folder";

// <per-user folder>/updates
std::filesystem::path root();
// A new, empty update folder with its marker, or nullopt (logged).
std::optional<std::filesystem::path> create();
// The update folder that holds `path` (the path itself or a folder above it, inside root()),
// or nullopt when `path` lies in no folder that `create` made. Symbolic links are resolved
// first, so a link cannot lead out of an update folder.
std::optional<std::filesystem::path> owning(const std::filesystem::path& path);

}  // namespace update_folder
