#pragma once
#include <optional>
#include <string>

namespace path_utils {

// A path naming a folder becomes the path of one of its regular, non-hidden files, chosen at
// random; any other path comes back unchanged. A folder with no such file gives nullopt and
// one log line.
std::optional<std::string> random_item(const std::string& dir);

// Copies the tree under `src` over `dst`, keeping permission bits, never following links out
// of `src`. All or nothing: the new files are staged beside their places and renamed in only
// when every one of them is there. On the first failure the old files are put back and
// std::filesystem::filesystem_error is thrown.
void copy_folder(const std::string& src, const std::string& dst);

}  // namespace path_utils
