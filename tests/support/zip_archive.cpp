/*
 * Writes ZIP archives from a list of entries with libzip: folders for names ending in "/", stored
 * files otherwise, and optional Unix modes. It can also return the archive's bytes through a
 * temporary file.
 */
#include "support/zip_archive.h"

#include "support/test_env.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

namespace test_support {

namespace {

// The deleter discards the archive, so one abandoned by a throw is never written.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    // ZIP_TRUNCATE replaces any archive already at the path.
    std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive) throw std::runtime_error("cannot create " + path.string());
    for (const auto& entry : entries) {
        zip_int64_t index;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive.get(), entry.name.c_str(), 0);
        } else {
            // libzip does not copy a buffer source, so the content must stay alive until
            // zip_close; entries is held by the caller for the whole call.
            zip_source_t* source = zip_source_buffer(archive.get(), entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive.get(), entry.name.c_str(), source, 0);
            // A source that the archive did not take over is freed here.
            if (index < 0) zip_source_free(source);
            else zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) throw std::runtime_error(entry.name + ": " + zip_strerror(archive.get()));
        // ZIP keeps Unix mode bits in the upper 16 bits of the external attributes; for example,
        // 0100644 marks a regular file readable by all.
        if (entry.unix_mode)
            zip_file_set_external_attributes(archive.get(), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(*entry.unix_mode) << 16);
    }
    if (zip_close(archive.get()) != 0) throw std::runtime_error("cannot write " + path.string());
    // zip_close has already freed the archive, so the unique_ptr must not discard it again.
    archive.release();  // closed
}

std::string zip_bytes(const std::vector<ZipEntry>& entries) {
    // The temporary folder and the archive in it are removed on return.
    TempDir dir;
    write_zip(dir.path() / "archive.zip", entries);
    return read_file(dir.path() / "archive.zip");
}

}  // namespace test_support
