#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace files {

struct ReadResult {
    enum class Status { ok, missing, failed };
    Status status = Status::failed;
    std::string content;  // the whole file when ok
    std::string error;    // why, when failed
};

// Reads a whole file. `missing`: nothing at the path, or a folder on the path is missing.
// A file larger than `max_size` bytes counts as failed.
ReadResult read_whole(const std::string& path, std::size_t max_size);

// Writes `content` to a fresh temporary file beside `path` with permissions `mode`, flushes
// it to the disk and renames it over `path`, so that `path` holds either its old or its new
// content, never a torn one. Throws std::system_error naming the path.
void replace(const std::string& path, std::string_view content, unsigned mode = 0600);

// Like `replace`, but never replaces: false when something already exists at `path`.
bool create_new(const std::string& path, std::string_view content, unsigned mode = 0600);

}  // namespace files
