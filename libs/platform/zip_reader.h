#pragma once
// ZIP archives on libzip. An archive is untrusted (the release archive is code that will
// run): it is unpacked whole or not at all.
#include <cstdint>
#include <filesystem>
#include <string>

namespace zip_reader {

struct Limits {
    std::uint64_t max_total_bytes = 2048ull * 1024 * 1024;  // unpacked size of all entries
    std::uint64_t max_entries = 100000;
};

// Unpacks every entry of `archive` into `destination`, an existing folder that the caller
// made. The whole archive is refused (false, `error` set, one log line, nothing left
// behind) when an entry's path is absolute or climbs out with "..", when an entry is a
// symbolic link or another special file, when an entry would replace something already
// there, or when the unpacked size passes the limit. Files keep the execute bits of their
// entry's Unix attributes; they are otherwise 0644, folders 0755.
bool extract(const std::filesystem::path& archive, const std::filesystem::path& destination, std::string& error,
             const Limits& limits = {});

}  // namespace zip_reader
