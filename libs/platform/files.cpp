#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace files {
namespace {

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
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw std::system_error(error, std::generic_category(), what + " " + path);
}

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

// Writes `content` to a new temporary file in the folder of `path`; returns its path.
std::string write_temporary(const std::string& path, std::string_view content, unsigned mode) {
    std::string temporary = parent_of(path) + "/." + name_of(path) + ".XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) fail("cannot create a temporary file for", path, errno);
    try {
        if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) fail("cannot set the permissions of", temporary, errno);
        write_all(fd.get(), content, temporary);
        if (::fsync(fd.get()) != 0) fail("cannot flush", temporary, errno);
        if (fd.close() != 0) fail("cannot close", temporary, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return temporary;
}

}  // namespace

ReadResult read_whole(const std::string& path, std::size_t max_size) {
    ReadResult result;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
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
    std::string temporary = write_temporary(path, content, mode);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot replace", path, error);
    }
}

bool create_new(const std::string& path, std::string_view content, unsigned mode) {
    std::string temporary = write_temporary(path, content, mode);
    // A hard link never replaces what is there, and the name appears with its whole content.
    int linked = ::link(temporary.c_str(), path.c_str());
    int error = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) return true;
    if (error == EEXIST) return false;
    if (error != EPERM && error != EOPNOTSUPP) fail("cannot create", path, error);
    // A file system without hard links: exclusive creation, at the price of atomicity.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (fd.get() < 0) {
        if (errno == EEXIST) return false;
        fail("cannot create", path, errno);
    }
    write_all(fd.get(), content, path);
    if (::fsync(fd.get()) != 0 || fd.close() != 0) fail("cannot flush", path, errno);
    return true;
}

}  // namespace files
