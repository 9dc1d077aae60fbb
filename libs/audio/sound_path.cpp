/*
 * Checks sound paths and the files they name. is_safe_relative tests only the text,
 * split_sound_reference peels the "server_sounds:" prefix so is_safe_sound tests just the file
 * part, and the two filesystem checks compare canonical paths, links resolved, against the
 * canonical data folder.
 */
#include "audio/sound_path.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace sound_path {

namespace {

bool refuse(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}

// The data folder with every link resolved; data/ may itself be a link (build folders link it).
std::optional<fs::path> data_root() {
    std::error_code error;
    // Resolved on every call, so a missing data folder makes both filesystem checks fail.
    fs::path root = fs::canonical(fs::path(kDataFolder), error);
    if (error) return std::nullopt;
    return root;
}

bool lies_within(const fs::path& path, const fs::path& root) {
    // Compares whole components: with root /g/data, /g/data/a.ogg lies within, while /g/database
    // does not.
    auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

}  // namespace

bool is_safe_relative(std::string_view rel, std::string* why) {
    if (rel.empty()) return refuse(why, "empty path");
    if (rel.front() == '/') return refuse(why, "absolute path");
    for (char c : rel) {
        if (c == '\\') return refuse(why, "backslash in path");
        if (c == ':') return refuse(why, "drive letter or colon in path");
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refuse(why, "control character in path");
    }
    // One trailing "/" names a folder of variants; every other empty component is refused.
    std::string_view body = rel.back() == '/' ? rel.substr(0, rel.size() - 1) : rel;
    std::size_t start = 0;
    // The <= lets the part after the final "/" be checked: "a/b" tests "a" and "b", then start
    // passes the end; "a//b" yields an empty part.
    while (start <= body.size()) {
        std::size_t end = body.find('/', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view part = body.substr(start, end - start);
        if (part.empty()) return refuse(why, "empty path component");
        if (part == "..") return refuse(why, "parent-folder component");
        if (part == ".") return refuse(why, "current-folder component");
        start = end + 1;
    }
    return true;
}

std::optional<SoundReference> split_sound_reference(std::string_view path) {
    const std::size_t colon = path.find(':');
    // With no colon substr gives the whole path, so bare "server_sounds" reaches the nullopt
    // below, while "maps/x:y" comes back whole and is later refused for its colon.
    if (path.substr(0, colon) != "server_sounds") return SoundReference{path, false};
    if (colon == std::string_view::npos) return std::nullopt;
    const std::size_t next = path.find(':', colon + 1);
    // "server_sounds:a/b.ogg:7" gives file "a/b.ogg".
    return SoundReference{path.substr(colon + 1, next == std::string_view::npos ? std::string_view::npos : next - colon - 1),
                          true};
}

bool is_safe_sound(std::string_view path, std::string* why) {
    const auto reference = split_sound_reference(path);
    if (!reference) return refuse(why, "a server sound without a file");
    return is_safe_relative(reference->file, why);
}

std::optional<fs::path> existing_inside_data(const fs::path& path) {
    std::optional<fs::path> root = data_root();
    if (!root) return std::nullopt;
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    if (error || !lies_within(resolved, *root)) return std::nullopt;
    return resolved;
}

Writable writable_inside_data(const fs::path& path) {
    std::optional<fs::path> root = data_root();
    if (!root) return Writable::no_folder;
    std::error_code error;
    fs::path folder = fs::canonical(path.parent_path(), error);
    if (error || !fs::is_directory(folder, error)) return Writable::no_folder;
    // The link test is on path itself, which resolving only the folder does not cover.
    if (!lies_within(folder, *root) || fs::is_symlink(fs::symlink_status(path, error))) return Writable::outside_data;
    return Writable::yes;
}

}  // namespace sound_path
