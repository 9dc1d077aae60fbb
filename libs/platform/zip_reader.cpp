/*
 * Unpacks a zip archive into a folder that already exists, all or nothing. extract opens the
 * archive with its consistency checks. checked_entries then vets every entry before anything is
 * written: names split into segments that can be neither absolute nor climb out, Unix links and
 * special files refused, and entry count and declared size bounded by Limits. Unpacker then writes
 * the entries in archive order and records each folder and file it creates. Any Refusal, from
 * vetting or from writing, makes extract remove everything recorded, set `error`, log it and
 * return false.
 */
#include "platform/zip_reader.h"

#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zip_reader {

namespace {

struct ArchiveCloser {
    // zip_discard closes the archive without writing anything back to it.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

// Closes the descriptor on every way out of write_file, throws included.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct Entry {
    zip_uint64_t index = 0;
    std::vector<std::string> segments;  // the path below the destination, one folder or file each
    bool directory = false;
    bool executable = false;
    std::uint64_t size = 0;
};

// A type of its own, so extract catches only these refusals and takes back what was written.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Splits an entry name into safe segments. Backslashes count as separators too, since
// archives made on Windows may use them.
std::vector<std::string> safe_segments(const std::string& name) {
    if (name.empty()) throw Refusal("an entry without a name");
    // A second character ':' is taken as a drive letter ("C:...").
    if (name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':'))
        throw Refusal("absolute path \"" + name + "\"");
    std::vector<std::string> segments;
    std::string segment;
    auto close_segment = [&] {
        // ".." is refused as any segment. Empty and "." segments are dropped, so "a//./b" gives
        // "a", "b", and "dir/" gives just "dir".
        if (segment == "..") throw Refusal("path \"" + name + "\" climbs out of the folder");
        if (!segment.empty() && segment != ".") segments.push_back(segment);
        segment.clear();
    };
    for (char c : name) {
        if (c == '/' || c == '\\') close_segment();
        else segment += c;
    }
    close_segment();
    return segments;
}

std::vector<Entry> checked_entries(zip_t* archive, const Limits& limits) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // A negative count means the archive could not report its entries.
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
        throw Refusal("too many entries (" + std::to_string(count) + ")");
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            throw Refusal("unreadable entry " + std::to_string(index));
        const std::string name = stat.name;
        Entry entry;
        entry.index = index;
        entry.segments = safe_segments(name);
        entry.size = stat.size;
        entry.directory = name.back() == '/' || name.back() == '\\';

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            // Zip keeps the Unix mode in the top 16 bits of the external attributes.
            const mode_t mode = attributes >> 16;
            const mode_t type = mode & S_IFMT;
            if (type == S_IFLNK) throw Refusal("symbolic link \"" + name + "\"");
            // Type 0 means no file type was recorded, which is accepted.
            if (type != 0 && type != S_IFREG && type != S_IFDIR) throw Refusal("special file \"" + name + "\"");
            entry.directory = entry.directory || type == S_IFDIR;
            // Any execute bit gives the file mode 0755 when it is written.
            entry.executable = (mode & 0111) != 0;
        }
        if (entry.directory && entry.size != 0) throw Refusal("folder entry with content \"" + name + "\"");
        // Comparing against the remaining room instead of total + size cannot overflow; total
        // stays at or below the limit.
        if (entry.size > limits.max_total_bytes - total)
            throw Refusal("unpacked size passes " + std::to_string(limits.max_total_bytes) + " bytes");
        total += entry.size;
        // A name of only "." or separators counts towards the size but is not unpacked.
        if (!entry.segments.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

// Writes entries below one folder and remembers what it made, so that a failure can take
// all of it back.
class Unpacker {
public:
    Unpacker(zip_t* archive, std::filesystem::path destination, const Limits& limits)
        : archive_(archive), destination_(std::move(destination)), limits_(limits) {}

    void unpack(const Entry& entry) {
        std::filesystem::path path = destination_;
        // Folders are made for every entry as it comes, so a file may precede the entry of its own
        // folder.
        const std::size_t folders = entry.directory ? entry.segments.size() : entry.segments.size() - 1;
        for (std::size_t i = 0; i < folders; ++i) {
            path /= entry.segments[i];
            make_folder(path);
        }
        if (!entry.directory) write_file(entry, path / entry.segments.back());
    }

    void take_back() {
        // Reverse order removes files before their folders and inner folders before outer ones, so
        // each folder is empty by the time ::remove reaches it. Folders that already existed were
        // never recorded and stay.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::remove(it->c_str());
        made_.clear();
    }

private:
    void make_folder(const std::filesystem::path& path) {
        if (::mkdir(path.c_str(), 0755) == 0) {
            made_.push_back(path);
            return;
        }
        struct stat info {};
        // Only a real folder may already be there; never follow a link planted in the way.
        if (errno != EEXIST || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw Refusal("cannot make the folder " + path.string());
    }

    void write_file(const Entry& entry, const std::filesystem::path& path) {
        // O_EXCL refuses an existing file and O_NOFOLLOW a link as the last component. The mode
        // stays 0600 until the whole entry is written.
        FdCloser file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0) throw Refusal("cannot write " + path.string() + " (is something there already?)");
        // Recorded at once, so a half-written file is removed too.
        made_.push_back(path);
        EntryReader reader(zip_fopen_index(archive_, entry.index, 0));
        if (!reader) throw Refusal("cannot read the entry for " + path.string() + ": " + zip_strerror(archive_));
        std::uint64_t written = 0;
        char buffer[64 * 1024];
        for (;;) {
            const zip_int64_t got = zip_fread(reader.get(), buffer, sizeof buffer);
            if (got < 0) throw Refusal("broken entry for " + path.string() + ": " + zip_file_strerror(reader.get()));
            if (got == 0) break;
            written += static_cast<std::uint64_t>(got);
            unpacked_ += static_cast<std::uint64_t>(got);
            // The sizes in the archive were checked before, but they are the archive's word.
            if (written > entry.size || unpacked_ > limits_.max_total_bytes)
                throw Refusal("entry for " + path.string() + " is larger than it says");
            // Loops over short writes and retries on EINTR.
            for (zip_int64_t done = 0; done < got;) {
                const ssize_t n = ::write(file.fd, buffer + done, static_cast<std::size_t>(got - done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) throw Refusal("cannot write " + path.string());
                done += n;
            }
        }
        // Fewer bytes than declared is refused as well.
        if (written != entry.size) throw Refusal("entry for " + path.string() + " is shorter than it says");
        if (::fchmod(file.fd, entry.executable ? 0755 : 0644) != 0) throw Refusal("cannot set the mode of " + path.string());
    }

    zip_t* archive_;
    std::filesystem::path destination_;
    const Limits& limits_;
    std::uint64_t unpacked_ = 0;
    std::vector<std::filesystem::path> made_;
};

}  // namespace

bool extract(const std::filesystem::path& archive_path, const std::filesystem::path& destination, std::string& error,
             const Limits& limits) {
    int code = 0;
    Archive archive(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, code);
        error = "cannot open the archive " + archive_path.string() + ": " + zip_error_strerror(&detail);
        zip_error_fini(&detail);
        logging::line(error);
        return false;
    }
    // Made before the try so the handler can take back what it recorded.
    Unpacker unpacker(archive.get(), destination, limits);
    try {
        struct stat info {};
        if (::stat(destination.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw Refusal("no folder at " + destination.string());
        // Every entry is vetted before the first one is unpacked.
        for (const Entry& entry : checked_entries(archive.get(), limits)) unpacker.unpack(entry);
        return true;
    } catch (const Refusal& refusal) {
        unpacker.take_back();
        error = "refused the archive " + archive_path.string() + ": " + refusal.what();
        logging::line(error);
        return false;
    }
}

}  // namespace zip_reader
