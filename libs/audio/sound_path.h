#pragma once
// The one home of sound-path safety. A sound path may come from the server, where it picks
// both a file under data/ and a URL on the web host, so it is checked here before anything
// is read, fetched or written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sound_path {

// The shipped sounds, the server sound cache and nothing else, relative to the working folder.
inline constexpr std::string_view kDataFolder = "data";

// Whether `rel` is a plain relative path: not absolute, no backslash, no drive letter or other
// colon, no control character, no empty, "." or ".." component. One trailing "/" is allowed (a
// folder of variants). On refusal `why` says what is wrong.
bool is_safe_relative(std::string_view rel, std::string* why = nullptr);

// The canonical form of `path` (relative to the working folder) when it exists and, with every
// link resolved, still lies inside the data folder; nullopt otherwise.
std::optional<std::filesystem::path> existing_inside_data(const std::filesystem::path& path);

enum class Writable { yes, no_folder, outside_data };
// Whether a file may be written at `path`: its folder must exist and, with every link
// resolved, lie inside the data folder, and `path` itself must not be a link.
Writable writable_inside_data(const std::filesystem::path& path);

}  // namespace sound_path
