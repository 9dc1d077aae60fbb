/*
 * Tests zip_reader::extract against archives that make_zip builds with libzip, including hostile
 * entry names and Unix modes. Each test gets a TempDir holding the archive path and an empty
 * destination folder made in SetUp. The tests check that normal unpacking keeps permission bits
 * and that any refused entry rejects the whole archive with nothing written. They also check that
 * files written before a failing entry are taken back and that a non-archive is an error.
 */
#include "platform/zip_reader.h"

#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ArchiveEntry {
    std::string name;
    std::string content;
    // make_zip shifts it into the upper 16 bits of the external attributes, marked as Unix.
    std::optional<mode_t> unix_mode;  // type and permission bits, as `st_mode`
};

// Builds an archive the way a hostile one might be built: libzip writes names as given.
void make_zip(const fs::path& path, const std::vector<ArchiveEntry>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        zip_int64_t index;
        // A name ending in '/' becomes a directory entry, and its content is ignored.
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), 0);
        } else {
            // With freep 0 the source only points at entry.content, which must live until
            // zip_close reads it; the entries vector outlives the archive.
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, 0);
            // zip_file_add owns the source only on success, so a failed add must free it here.
            if (index < 0) zip_source_free(source);
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        if (entry.unix_mode)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(*entry.unix_mode) << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(destination); }
    std::size_t count_in(const fs::path& folder) const {
        // Counts every file and folder below `folder` recursively, so 0 means it is empty.
        return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(folder), {}));
    }

    test_support::TempDir dir;
    const fs::path archive = dir.path() / "qv.zip";
    const fs::path destination = dir.path() / "unpacked";
    std::string error;
};

TEST_F(ZipReaderTest, UnpacksFilesAndFoldersKeepingExecuteBits) {
    make_zip(archive, {{"quorvane/", "", S_IFDIR | 0755},
                       {"quorvane/quorvane", "#!/bin/sh\n", S_IFREG | 0755},
                       {"quorvane/data/intro.ogg", "OggS", S_IFREG | 0644},
                       {"quorvane/readme.txt", "hello", std::nullopt}});
    ASSERT_TRUE(zip_reader::extract(archive, destination, error)) << error;
    EXPECT_EQ(test_support::read_file(destination / "quorvane/quorvane"), "#!/bin/sh\n");
    EXPECT_EQ(test_support::read_file(destination / "quorvane/data/intro.ogg"), "OggS");
    EXPECT_EQ(mode_of(destination / "quorvane/quorvane") & 0777, 0755u);
    EXPECT_EQ(mode_of(destination / "quorvane/data/intro.ogg") & 0777, 0644u);
    // An entry without a Unix mode is expected to come out 0644.
    EXPECT_EQ(mode_of(destination / "quorvane/readme.txt") & 0777, 0644u);
}

TEST_F(ZipReaderTest, RefusesHostileArchivesWhole) {
    struct Case {
        const char* what;
        ArchiveEntry hostile;
        zip_reader::Limits limits;
    };
    // The process id keeps parallel runs from sharing the file that a traversal would drop in
    // /tmp.
    const std::string outside = "quorvane-zip-test-" + std::to_string(::getpid()) + ".txt";
    const std::vector<Case> cases = {
        {"traversal", {"../" + outside, "x", std::nullopt}, {}},
        {"traversal inside", {"quorvane/../../" + outside, "x", std::nullopt}, {}},
        {"backslash traversal", {"..\\" + outside, "x", std::nullopt}, {}},
        {"absolute", {"/tmp/" + outside, "x", std::nullopt}, {}},
        {"symbolic link", {"quorvane/link", "/etc/passwd", S_IFLNK | 0777}, {}},
        {"special file", {"quorvane/fifo", "", S_IFIFO | 0644}, {}},
        {"oversize", {"quorvane/big.bin", std::string(3000, '\0'), std::nullopt}, {.max_total_bytes = 2000}},
    };
    for (const auto& c : cases) {
        // The hostile entry sits between two good ones, so refusing the whole archive means even
        // first.txt must not be written.
        make_zip(archive, {{"quorvane/first.txt", "good", std::nullopt}, c.hostile,
                           {"quorvane/last.txt", "good", std::nullopt}});
        EXPECT_FALSE(zip_reader::extract(archive, destination, error, c.limits)) << c.what;
        EXPECT_NE(error.find("refused"), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(count_in(destination), 0u) << c.what;
        // Only the archive and the empty destination folder may remain in the temporary folder.
        EXPECT_EQ(count_in(dir.path()), 2u) << c.what;  // the archive and the empty folder
        EXPECT_FALSE(fs::exists("/tmp/" + outside));
    }
}

TEST_F(ZipReaderTest, TakesBackWhatWasWrittenWhenALaterEntryFails) {
    // The archive's own file lies beside the unpacked folder; an entry may not replace it.
    fs::create_directories(destination / "quorvane");
    const fs::path existing = destination / "quorvane/settings.txt";
    // The first entry creates a/b/new.txt, and the second collides with the existing settings.txt;
    // extract must fail, keep "mine", and remove the a folder it made.
    make_zip(archive, {{"quorvane/a/b/new.txt", "new", std::nullopt}, {"quorvane/settings.txt", "evil", std::nullopt}});
    {
        std::ofstream(existing) << "mine";
    }
    EXPECT_FALSE(zip_reader::extract(archive, destination, error));
    EXPECT_EQ(test_support::read_file(existing), "mine");
    EXPECT_FALSE(fs::exists(destination / "quorvane/a"));
}

TEST_F(ZipReaderTest, NotAnArchiveIsAnError) {
    {
        std::ofstream(archive) << "this is no zip";
    }
    EXPECT_FALSE(zip_reader::extract(archive, destination, error));
    EXPECT_FALSE(error.empty());
    // A path with no file behind it fails too, and the destination stays empty.
    EXPECT_FALSE(zip_reader::extract(dir.path() / "missing.zip", destination, error));
    EXPECT_EQ(count_in(destination), 0u);
}

}  // namespace
