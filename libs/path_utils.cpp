#include "path_utils.h"

#include "log.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace path_utils {
namespace {

std::mt19937_64& random_engine() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_engine()); }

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

// Copies beside the destination first and renames into place, so a failure part-way never
// leaves a half-written file where the installed one was.
void copy_file_into_place(const fs::path& source_file, const fs::path& destination_file) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(destination_file, error)) && fs::equivalent(source_file, destination_file, error) &&
        !error)
        return;
    auto suffix = std::to_string(std::uniform_int_distribution<std::uint64_t>()(random_engine()));
    fs::path temporary = destination_file.parent_path() / ("." + destination_file.filename().string() + ".part-" + suffix);
    try {
        fs::copy_file(source_file, temporary, fs::copy_options::none);
        fs::permissions(temporary, fs::status(source_file).permissions(), fs::perm_options::replace);
        fs::rename(temporary, destination_file);
    } catch (...) {
        fs::remove(temporary, error);
        throw;
    }
}

void copy_tree(const fs::path& source_folder, const fs::path& destination_folder, const fs::path& source_root,
               const fs::path& destination_root) {
    auto listing = list_folder(source_folder, source_root);
    if (!listing) return;
    if (!fs::exists(fs::symlink_status(destination_folder))) fs::create_directories(destination_folder);
    for (const auto& file : listing->files) copy_file_into_place(file, destination_folder / file.filename());
    for (const auto& folder : listing->folders) {
        // A destination inside the source would otherwise be copied into itself without end.
        std::error_code error;
        if (fs::equivalent(folder, destination_root, error) && !error) continue;
        copy_tree(folder, destination_folder / folder.filename(), source_root, destination_root);
    }
}

}  // namespace

std::optional<std::string> random_item(const std::string& dir) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) return dir;
    std::vector<std::string> names;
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
    return dir + "/" + names[pick(names.size())];
}

void copy_folder(const std::string& src, const std::string& dst) {
    std::error_code error;
    fs::path source_root = fs::canonical(src, error);
    if (error || !fs::is_directory(source_root)) return;
    fs::path destination_root = fs::absolute(dst);
    copy_tree(fs::path(src), fs::path(dst), source_root, destination_root);
}

}  // namespace path_utils
