#include "path_utils.h"

#include "log.h"
#include "platform/files.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace path_utils {
namespace {

std::mt19937_64& random_engine() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_engine()); }

// Folder listings by path, each with the folder's stamp when it was listed. Bounded: a server
// that names folder after folder empties it now and then.
struct FolderListing {
    files::ChangeStamp stamp;
    std::vector<std::string> names;
};
constexpr std::size_t kMaxListings = 1024;
std::mutex listings_mutex;  // guards listings
std::unordered_map<std::string, FolderListing> listings;

std::vector<std::string> cached_listing(const std::string& dir, const files::ChangeStamp& stamp) {
    std::lock_guard lock(listings_mutex);
    auto found = listings.find(dir);
    if (found == listings.end() || found->second.stamp != stamp) return {};
    return found->second.names;
}

void keep_listing(const std::string& dir, const files::ChangeStamp& stamp, const std::vector<std::string>& names) {
    if (!stamp.settled()) return;
    std::lock_guard lock(listings_mutex);
    if (listings.size() >= kMaxListings) listings.clear();
    listings[dir] = FolderListing{stamp, names};
}

bool is_hidden(const fs::path& path) {
    std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

bool is_inside(const fs::path& resolved, const fs::path& root) {
    auto [root_end, unused] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return root_end == root.end();
}

struct Listing {
    std::vector<fs::path> folders;
    std::vector<fs::path> files;  // regular files, and links to regular files inside the source
};

// One folder's entries. Links to folders are neither walked nor copied; links to files count
// as the file they point to, but only when that file lies inside the source tree.
std::optional<Listing> list_folder(const fs::path& folder, const fs::path& source_root) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    Listing listing;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return std::nullopt;
        const fs::path& path = entries->path();
        fs::file_status own = entries->symlink_status(error);
        if (error) continue;
        if (fs::is_directory(own)) {
            listing.folders.push_back(path);
        } else if (fs::is_regular_file(own)) {
            listing.files.push_back(path);
        } else if (fs::is_symlink(own)) {
            std::error_code link_error;
            fs::path target = fs::canonical(path, link_error);
            if (link_error || fs::is_directory(target, link_error)) continue;
            if (fs::is_regular_file(target, link_error) && is_inside(target, source_root))
                listing.files.push_back(path);
            else
                logging::line("Not copied: " + path.string() + " is a link that leads out of " + source_root.string());
        }
    }
    if (error) return std::nullopt;
    return listing;
}

// One file of a copy: where it goes, the new content staged beside it and the old file kept
// aside until every new file is in place.
struct Placement {
    fs::path source;
    fs::path destination;
    fs::path staged;
    fs::path kept;
    bool placed = false;
};

fs::path beside(const fs::path& file, const std::string& kind) {
    const auto suffix = std::to_string(std::uniform_int_distribution<std::uint64_t>()(random_engine()));
    return file.parent_path() / ("." + file.filename().string() + "." + kind + "-" + suffix);
}

// What a copy of `source_folder` over `destination_folder` makes: its folders, in the order
// they must exist, and its files.
void plan_tree(const fs::path& source_folder, const fs::path& destination_folder, const fs::path& source_root,
               const fs::path& destination_root, std::vector<fs::path>& folders, std::vector<Placement>& files) {
    auto listing = list_folder(source_folder, source_root);
    if (!listing) return;
    folders.push_back(destination_folder);
    for (const auto& file : listing->files) {
        const fs::path destination = destination_folder / file.filename();
        std::error_code error;
        if (fs::exists(fs::symlink_status(destination, error)) && fs::equivalent(file, destination, error) && !error)
            continue;
        files.push_back({file, destination, {}, {}});
    }
    for (const auto& folder : listing->folders) {
        // A destination inside the source would otherwise be copied into itself without end.
        std::error_code error;
        if (fs::equivalent(folder, destination_root, error) && !error) continue;
        plan_tree(folder, destination_folder / folder.filename(), source_root, destination_root, folders, files);
    }
}

// Puts back what a copy that failed part-way changed: the old files return to their places,
// staged files and the folders it made (while empty) go. What cannot be put back is logged.
void roll_back(std::vector<Placement>& files, const std::vector<fs::path>& made_folders) {
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        std::error_code error;
        // The old file goes back over the new one in one step; a file that was new goes.
        if (!file->kept.empty()) fs::rename(file->kept, file->destination, error);
        else if (file->placed) fs::remove(file->destination, error);
        if (error) logging::line("Copy: " + file->destination.string() + " could not be put back: " + error.message());
        if (!file->staged.empty()) fs::remove(file->staged, error);
    }
    for (auto folder = made_folders.rbegin(); folder != made_folders.rend(); ++folder) {
        std::error_code error;
        fs::remove(*folder, error);  // only while empty
    }
}

}  // namespace

std::optional<std::string> random_item(const std::string& dir) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) return dir;
    // A step sound is picked from its folder at every step: the folder is listed again only
    // when its stamp says that a file came, went or was renamed.
    const std::optional<files::ChangeStamp> stamp = files::change_stamp(dir);
    std::vector<std::string> names;
    if (stamp) names = cached_listing(dir, *stamp);
    if (names.empty()) {
        fs::directory_iterator entries(dir, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            std::error_code type_error;
            if (!is_hidden(entries->path()) && entries->is_regular_file(type_error))
                names.push_back(entries->path().filename().string());
        }
        if (error) {
            logging::line("Cannot list the folder " + dir + ": " + error.message());
            return std::nullopt;
        }
        if (names.empty()) {
            logging::line("Cannot choose from an empty sequence: " + dir + " holds no file to choose");
            return std::nullopt;
        }
        if (stamp) keep_listing(dir, *stamp, names);
    }
    return dir + "/" + names[pick(names.size())];
}

void copy_folder(const std::string& src, const std::string& dst) {
    std::error_code error;
    fs::path source_root = fs::canonical(src, error);
    if (error || !fs::is_directory(source_root)) return;
    fs::path destination_root = fs::absolute(dst);
    std::vector<fs::path> folders;
    std::vector<Placement> files;
    plan_tree(fs::path(src), fs::path(dst), source_root, destination_root, folders, files);

    // All or nothing: every new file is staged before the first old one is touched, and a
    // failure on the way puts the old ones back.
    std::vector<fs::path> made_folders;
    try {
        for (const fs::path& folder : folders) {
            std::vector<fs::path> missing;
            for (fs::path up = folder; !up.empty() && !fs::exists(fs::symlink_status(up)); up = up.parent_path())
                missing.push_back(up);
            fs::create_directories(folder);
            made_folders.insert(made_folders.end(), missing.rbegin(), missing.rend());
        }
        for (Placement& file : files) {
            if (fs::is_directory(fs::symlink_status(file.destination)))
                throw fs::filesystem_error("a folder stands where a file goes", file.destination,
                                           std::make_error_code(std::errc::is_a_directory));
            file.staged = beside(file.destination, "part");
            fs::copy_file(file.source, file.staged, fs::copy_options::none);
            fs::permissions(file.staged, fs::status(file.source).permissions(), fs::perm_options::replace);
        }
        for (Placement& file : files) {
            if (fs::exists(fs::symlink_status(file.destination))) {
                const fs::path kept = beside(file.destination, "old");
                fs::rename(file.destination, kept);
                file.kept = kept;
            }
            fs::rename(file.staged, file.destination);
            file.staged.clear();
            file.placed = true;
        }
    } catch (...) {
        roll_back(files, made_folders);
        throw;
    }
    for (const Placement& file : files) {
        if (file.kept.empty()) continue;
        fs::remove(file.kept, error);
        if (error) logging::line("Copy: the old " + file.destination.string() + " stays as " + file.kept.string());
    }
}

}  // namespace path_utils
