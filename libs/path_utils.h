#pragma once
#include <optional>
#include <string>

namespace path_utils {

// A path naming a folder becomes the path of one of its regular, non-hidden files, chosen at
// random; any other path comes back unchanged. A folder with no such file gives nullopt and
// one log line.
std::optional<std::string> random_item(const std::string& dir);

// Copies the tree under `src` over `dst`, file by file through a temporary name renamed into
// place, keeping permission bits, never following links out of `src`. Throws
// std::filesystem::filesystem_error on the first failure.
void copy_folder(const std::string& src, const std::string& dst);

}  // namespace path_utils
