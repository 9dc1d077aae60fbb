#include "platform/documents_dir.h"

#include "log.h"
#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace documents_dir {

namespace {

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Makes `path` (one level) or finds it there already as a folder.
bool make_folder(const fs::path& path, std::string& error) {
    std::error_code ec;
    fs::create_directory(path, ec);
    if (!ec && is_folder(path)) return true;
    error = ec ? ec.message() : "not a folder";
    return false;
}

bool is_reserved_device_name(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

bool needs_escape(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::string_view("%/\\<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

void append_escaped(std::string& out, unsigned char c) {
    static const char* hex = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

// Room for ".log" and a hash within the usual 255-byte limit of a file name.
constexpr std::size_t kMaxNameBytes = 200;

std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return ".";
}

fs::path documents_folder() { return home_folder() / "Documents"; }

std::optional<fs::path> export_folder(std::string* error) {
    const fs::path documents = documents_folder();
    const fs::path ours = documents / "quorvane";
    if (is_folder(ours)) return ours;
    // A file system that tells case apart may have only one of the two spellings.
    if (is_folder(home_folder() / "documents") || is_folder(documents)) {
        std::string reason;
        if (make_folder(ours, reason)) return ours;
        logging::line("Could not make the export folder " + ours.string() + ": " + reason + "; using ./logs");
    }
    const fs::path logs = "logs";
    std::string reason;
    if (is_folder(logs) || make_folder(logs, reason)) return fs::path("logs");
    logging::line("Could not make the export folder ./logs: " + reason);
    if (error) *error = reason;
    return std::nullopt;
}

std::string safe_file_name(std::string_view name) {
    std::string out;
    if (name.empty()) return "%";  // a lone '%' never comes out of the escaping below
    bool only_dots = std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
    bool device = is_reserved_device_name(name);
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (needs_escape(c) || only_dots || (device && i == 0))
            append_escaped(out, c);
        else
            out += static_cast<char>(c);
    }
    if (out.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes - 17;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(name)));
        out = out.substr(0, cut) + "~" + hash;
    }
    return out;
}

bool append_to_file(const fs::path& folder, const std::string& file_name, std::string_view bytes, std::string& error) {
    try {
        // Through a temporary file renamed into place: a block that fails half-way leaves the
        // log as it was, so the retry of the next export does not write its first half twice.
        files::append((folder / file_name).string(), bytes, 0644);
        return true;
    } catch (const std::system_error& failure) {
        // files::append refuses anything but a regular file with EINVAL.
        error = failure.code() == std::errc::invalid_argument ? "Not a regular file" : failure.code().message();
        return false;
    }
}

}  // namespace documents_dir
