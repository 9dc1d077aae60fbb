#pragma once
// Building ZIP archives for tests, hostile ones included: names are written as given.
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

struct ZipEntry {
    std::string name;  // a name ending in "/" is a folder
    std::string content;
    std::optional<mode_t> unix_mode = std::nullopt;  // type and permission bits, as `st_mode`
};

// Writes the archive to `path`, entries stored uncompressed. Throws std::runtime_error.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
// The bytes of such an archive.
std::string zip_bytes(const std::vector<ZipEntry>& entries);

}  // namespace test_support
