#pragma once
// The user's Documents folder, the folder that message logs are exported to, and the safe
// way of writing a log file there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace documents_dir {

// $HOME, else the home folder of the user's account entry.
std::filesystem::path home_folder();

// "~/Documents".
std::filesystem::path documents_folder();

// The folder the message logs go to, chosen anew at each call:
//  - "~/Documents/quorvane" when it is a folder;
//  - else, when the Documents folder is there (also spelt "~/documents"), that folder is
//    made now, one level deep;
//  - else, or when making it fails, "./logs" in the working folder, made when missing.
// nullopt, with one log line and `error` set, when not even "./logs" can be had.
std::optional<std::filesystem::path> export_folder(std::string* error = nullptr);

// One file name for a name that came from elsewhere (a server's buffer name), safe to use
// inside a folder: no separators, no "." or "..", nothing a file system refuses, no device
// names. Different names never share a file name: every changed character is written as
// "%XX", a '%' itself included. Plain names come back unchanged.
std::string safe_file_name(std::string_view name);

// Appends `bytes` as one block to `folder`/`file_name`, creating the file when it is missing.
// A symbolic link or anything but a regular file in that place is refused. On failure returns
// false with the system's text of the error in `error`.
bool append_to_file(const std::filesystem::path& folder, const std::string& file_name,
                    std::string_view bytes, std::string& error);

}  // namespace documents_dir
