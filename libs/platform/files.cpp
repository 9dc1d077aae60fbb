/*
 * Whole-file reads and writes over POSIX calls. Every write goes to a hidden temporary file in the
 * target's folder and reaches its final name in one step. `write_temporary` creates that file,
 * sets its permissions, fills, flushes and closes it, and removes it on any failure. `replace` and
 * `append` then rename it over the target, while `create_new` hard-links it so an existing name is
 * never overwritten. Write failures throw std::system_error through `fail`; `read_whole` reports
 * failures in its result instead.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <filesystem>
#include <system_error>

namespace files {
namespace {

// A negative value holds and closes nothing, so a failed open can be wrapped before it is checked.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closing can report a failed write-back, so callers that write check it.
    int close() {
        int result = fd_ >= 0 ? ::close(fd_) : 0;
        // Cleared even when close fails, so the destructor never closes the same number again
        // after it may have been reused.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    // generic_category reads `error` as an errno value; the message reads "<what> <path>".
    throw std::system_error(error, std::generic_category(), what + " " + path);
}

// "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives ".".
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write_all(int fd, std::string_view content, const std::string& path) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path, errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Makes a new temporary file in the folder of `path` with permissions `mode`, lets `fill`
// write to it, and flushes it to the disk; returns its path. Nothing is left behind on failure.
std::string write_temporary(const std::string& path, unsigned mode,
                            const std::function<void(int fd, const std::string& temporary)>& fill) {
    // In the target's own folder, so the later rename or link stays within one file system; the
    // leading dot hides it, and mkostemp replaces the six X's with a unique suffix.
    std::string temporary = parent_of(path) + "/." + name_of(path) + ".XXXXXX";
    // O_CLOEXEC keeps the descriptor out of any program started while the file is open.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) fail("cannot create a temporary file for", path, errno);
    try {
        // mkostemp creates the file with mode 0600; fchmod then sets exactly the requested mode,
        // regardless of the umask.
        if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) fail("cannot set the permissions of", temporary, errno);
        fill(fd.get(), temporary);
        // Flushed before any rename or link, so after a crash the final name never points at data
        // that never reached the disk.
        if (::fsync(fd.get()) != 0) fail("cannot flush", temporary, errno);
        if (fd.close() != 0) fail("cannot close", temporary, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return temporary;
}

std::string write_temporary(const std::string& path, std::string_view content, unsigned mode) {
    return write_temporary(path, mode, [&](int fd, const std::string& temporary) { write_all(fd, content, temporary); });
}

void rename_into_place(const std::string& temporary, const std::string& path) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot replace", path, error);
    }
}

std::string local_time_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    // Fifteen characters: eight date digits (year, month, day), a dash, then six time digits
    // (hours, minutes, seconds).
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

// Reads in 64 KiB chunks until end of file and retries reads cut short by a signal. The content is
// cleared on every failure, so a caller never sees part of a file.
ReadResult read_whole(const std::string& path, std::size_t max_size) {
    ReadResult result;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENOTDIR means a file stands where the path needs a folder, which also counts as missing.
        if (errno == ENOENT || errno == ENOTDIR) {
            result.status = ReadResult::Status::missing;
        } else {
            result.error = std::strerror(errno);
        }
        return result;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    // A folder or device at the path opens fine but is refused here.
    if (!S_ISREG(info.st_mode)) {
        result.error = "not a regular file";
        return result;
    }
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            result.error = std::strerror(errno);
            result.content.clear();
            return result;
        }
        if (got == 0) break;
        // Checked before appending: with max_size 100, chunks of 80 and 30 fail at 110, while a
        // file of exactly 100 bytes passes.
        if (result.content.size() + static_cast<std::size_t>(got) > max_size) {
            result.error = "larger than " + std::to_string(max_size) + " bytes";
            result.content.clear();
            return result;
        }
        result.content.append(buffer, static_cast<std::size_t>(got));
    }
    result.status = ReadResult::Status::ok;
    return result;
}

void replace(const std::string& path, std::string_view content, unsigned mode) {
    rename_into_place(write_temporary(path, content, mode), path);
}

void append(const std::string& path, std::string_view content, unsigned mode) {
    // O_NONBLOCK keeps a FIFO planted under the name from stalling the caller; it is refused below.
    FileDescriptor old(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // ENOENT means the file starts empty; thanks to O_NOFOLLOW, a symbolic link fails here with
    // ELOOP.
    if (old.get() < 0 && errno != ENOENT) fail("cannot open", path, errno);
    if (old.get() >= 0) {
        struct stat info {};
        if (::fstat(old.get(), &info) != 0) fail("cannot read", path, errno);
        if (!S_ISREG(info.st_mode)) fail("not a regular file:", path, EINVAL);
        // An existing file keeps its own permissions, and `mode` applies only to a new one; 07777
        // keeps the permission bits and drops the file type.
        mode = info.st_mode & 07777;
    }
    const std::string temporary = write_temporary(path, mode, [&](int fd, const std::string& name) {
        char buffer[65536];
        // Skipped when there was no old file; otherwise the old content is copied ahead of the
        // new.
        while (old.get() >= 0) {
            ssize_t got = ::read(old.get(), buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                fail("cannot read", path, errno);
            }
            if (got == 0) break;
            write_all(fd, std::string_view(buffer, static_cast<std::size_t>(got)), name);
        }
        write_all(fd, content, name);
    });
    rename_into_place(temporary, path);
}

bool create_new(const std::string& path, std::string_view content, unsigned mode) {
    std::string temporary = write_temporary(path, content, mode);
    // A hard link never replaces what is there, and the name appears with its whole content.
    int linked = ::link(temporary.c_str(), path.c_str());
    int error = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return true;
    if (error == EEXIST) return false;
    // EPERM and EOPNOTSUPP are how a file system without hard links answers; any other error
    // throws.
    if (error != EPERM && error != EOPNOTSUPP) fail("cannot create", path, error);
    // A file system without hard links: exclusive creation, at the price of atomicity.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) {
        if (errno == EEXIST) return false;
        fail("cannot create", path, errno);
    }
    write_all(fd.get(), content, path);
    // errno comes from whichever of the two calls failed, with fsync tried first.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) fail("cannot flush", path, errno);
    return true;
}

std::string set_aside(const std::string& path) {
    const std::string base = path + ".bad-" + local_time_stamp();
    std::string target = base;
    // symlink_status makes a dangling link count as taken; when the first name exists, "-2" is
    // tried, then "-3", and so on.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++n)
        target = base + "-" + std::to_string(n);
    std::error_code error;
    // A missing `path` throws here too.
    std::filesystem::rename(path, target, error);
    if (error) throw std::system_error(error, "cannot move " + path + " aside");
    return target;
}

bool ChangeStamp::settled() const {
    // Rebuilds the change time as a time point; a file changed 1.5 s ago is not settled, while one
    // changed 2 s ago is.
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                        std::chrono::nanoseconds(nanoseconds)));
    // A stamp from the future (the clock was set back) is no more trusted than a fresh one.
    return std::chrono::system_clock::now() - changed >= std::chrono::seconds(2);
}

std::optional<ChangeStamp> change_stamp(const std::string& path) {
    struct stat info {};
    // stat follows links; any failure, including a missing path or one it may not search, gives
    // none.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // st_ctim is the change time, not the time of writing, taken with its nanoseconds.
    return ChangeStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

}  // namespace files
