#pragma once
// Whole-file reads and crash-safe whole-file writes, and the stamp that tells a cache whether a
// file or folder changed.
#include <cstddef>
#include <cstdint>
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

// Adds `content` at the end of the file at `path` (made with permissions `mode` when missing)
// the way `replace` writes: the old content and `content` go to a temporary file that is
// renamed over `path`. After a failure `path` holds exactly its old content, so a retry never
// repeats a part already written. A symbolic link or anything but a regular file at `path` is
// refused. Throws std::system_error naming the path.
void append(const std::string& path, std::string_view content, unsigned mode = 0644);

// Like `replace`, but never replaces: false when something already exists at `path`.
bool create_new(const std::string& path, std::string_view content, unsigned mode = 0600);

// Moves a file that the program cannot use, untouched, to "<path>.bad-<local time>" (with
// "-2", "-3", ... added when that name is taken), so that it is kept for the player and never
// written over. Returns the new path. Throws std::system_error when it cannot be moved.
std::string set_aside(const std::string& path);

// Which file or folder stands at a path, and when it last changed. The change time moves with
// every write to a file, every change of its metadata and, for a folder, every entry added,
// removed or renamed in it; unlike the time of writing, no tool can put an old one back (tar,
// `rsync -a` and unzip restore the time of writing of what they place).
struct ChangeStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const ChangeStamp&) const = default;

    // False while the stamp is under 2 seconds old: the file system's clock moves in coarse
    // steps, so a change still to come may get this very stamp. A cache keeps nothing that it
    // read under a stamp that is not settled.
    bool settled() const;
};

// The stamp of what is at `path` (links followed); none when nothing can be read there.
std::optional<ChangeStamp> change_stamp(const std::string& path);

}  // namespace files
