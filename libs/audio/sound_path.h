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

// A sound path as the engine takes it: a file or folder under data/, or "server_sounds:"
// followed by one, fetched from the web host first (anything after a further colon is no part
// of the file). `file` is the part that names the file.
struct SoundReference {
    std::string_view file;
    bool from_server = false;
};
// The parts of `path`; none when "server_sounds" is followed by no file part at all.
std::optional<SoundReference> split_sound_reference(std::string_view path);

// Whether a sound path, in either form above, names a plain relative file: the check every
// sound path passes before anything is loaded or fetched for it. On refusal `why` says why.
bool is_safe_sound(std::string_view path, std::string* why = nullptr);

// The canonical form of `path` (relative to the working folder) when it exists and, with every
// link resolved, still lies inside the data folder; nullopt otherwise.
std::optional<std::filesystem::path> existing_inside_data(const std::filesystem::path& path);

enum class Writable { yes, no_folder, outside_data };
// Whether a file may be written at `path`: its folder must exist and, with every link
// resolved, lie inside the data folder, and `path` itself must not be a link.
Writable writable_inside_data(const std::filesystem::path& path);

}  // namespace sound_path
