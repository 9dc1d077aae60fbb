/*
 * Exercises two path helpers against real folders made in temporary directories: picking a random
 * visible file from a folder, and copying one folder tree onto another. Two small helpers write a
 * file after making its parent folders, and list a tree as relative paths with folders marked by a
 * trailing slash, so that whole trees compare as sets. The copy tests check which entries appear,
 * their contents and modes, how links and blocked destinations are handled, and that a copy
 * failing part-way leaves the destination as it was.
 */
#include "path_utils.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// Missing parent folders are made first, so a test can name a deep path in one call; binary mode
// keeps the content byte for byte.
void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        found.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return found;
}

// A path naming a file, or naming nothing, comes back unchanged; only a folder is picked from.
TEST(PathUtils, RandomItemPassesOtherPathsThrough) {
    test_support::TempDir dir;
    write(dir.path() / "click.ogg", "x");
    EXPECT_EQ(path_utils::random_item((dir.path() / "click.ogg").string()), (dir.path() / "click.ogg").string());
    EXPECT_EQ(path_utils::random_item((dir.path() / "nothing").string()), (dir.path() / "nothing").string());
}

TEST(PathUtils, RandomItemPicksEveryVisibleFile) {
    test_support::TempDir dir;
    const std::string steps = (dir.path() / "steps").string();
    write(dir.path() / "steps" / "a.ogg", "a");
    write(dir.path() / "steps" / "b.ogg", "b");
    write(dir.path() / "steps" / ".hidden.ogg", "h");
    fs::create_directories(dir.path() / "steps" / "folder");
    std::set<std::string> seen;
    // With two candidates, 200 random picks miss one of them with negligible chance, so the set
    // shows every file that can be chosen, and that the hidden file and the subfolder cannot.
    for (int i = 0; i < 200; ++i) seen.insert(path_utils::random_item(steps).value());
    EXPECT_EQ(seen, (std::set<std::string>{steps + "/a.ogg", steps + "/b.ogg"}));
    // A trailing slash on the folder is kept as given, so the pick is that text plus "/" plus the
    // name, a doubled slash.
    EXPECT_EQ(path_utils::random_item(steps + "/").value().rfind(steps + "//", 0), 0u);
}

// The listing of a folder is kept between picks, but a file that comes or goes is seen at once,
// also one placed with the folder's old time of writing put back (as tar, `rsync -a` and unzip do).
TEST(PathUtils, RandomItemSeesFilesThatComeAndGoAfterItsFolderWasListed) {
    test_support::TempDir dir;
    const fs::path steps = dir.path() / "steps";
    write(steps / "a.ogg", "a");
    test_support::wait_until_settled(steps);
    const auto picks = [&] {
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) seen.insert(path_utils::random_item(steps.string()).value());
        return seen;
    };
    EXPECT_EQ(picks(), (std::set<std::string>{steps.string() + "/a.ogg"}));
    const fs::file_time_type written = fs::last_write_time(steps);
    write(steps / "b.ogg", "b");
    // With the folder's write time put back, a listing cache that checked only that time would
    // miss b.ogg; the next picks must still find it.
    fs::last_write_time(steps, written);
    EXPECT_EQ(picks(), (std::set<std::string>{steps.string() + "/a.ogg", steps.string() + "/b.ogg"}));
    fs::remove(steps / "a.ogg");
    EXPECT_EQ(picks(), (std::set<std::string>{steps.string() + "/b.ogg"}));
}

TEST(PathUtils, RandomItemOfAFolderWithoutFilesFailsClearly) {
    test_support::TempDir dir;
    // Only a hidden file and a subfolder, so there is nothing to pick: the result is empty and the
    // message goes to standard error.
    write(dir.path() / ".only_hidden", "h");
    fs::create_directories(dir.path() / "sub");
    testing::internal::CaptureStderr();
    EXPECT_EQ(path_utils::random_item(dir.str()), std::nullopt);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot choose from an empty sequence"), std::string::npos);
}

TEST(PathUtils, CopyFolderReplacesFilesAndLeavesOthers) {
    test_support::TempDir src, dst;
    write(src.path() / "a.txt", "new a");
    write(src.path() / "sub" / "b.txt", "b");
    write(src.path() / "quorvane", "#!/bin/sh\n");
    // Mode 0755 on the source file lets the check below confirm that permission bits reach the
    // copy.
    fs::permissions(src.path() / "quorvane", fs::perms(0755));
    fs::create_directories(src.path() / "empty");
    write(dst.path() / "a.txt", "old a");
    write(dst.path() / "c.txt", "c");

    // The trailing slash on the source must not change where files land: they go straight into
    // dst, not under a subfolder named after the source.
    path_utils::copy_folder(src.str() + "/", dst.str());

    // c.txt, present only in the destination, survives, and the empty source folder is still made.
    EXPECT_EQ(tree(dst.path()), (std::set<std::string>{"a.txt", "c.txt", "quorvane", "sub/", "sub/b.txt", "empty/"}));
    EXPECT_EQ(test_support::read_file(dst.path() / "a.txt"), "new a");
    EXPECT_EQ(test_support::read_file(dst.path() / "sub" / "b.txt"), "b");
    EXPECT_EQ(fs::status(dst.path() / "quorvane").permissions() & fs::perms::all, fs::perms(0755));
    // Five entries: a.txt, quorvane, sub/, sub/b.txt and empty/.
    EXPECT_EQ(tree(src.path()).size(), 5u);  // nothing taken from the source
}

TEST(PathUtils, CopyFolderDoesNotFollowLinksOutOfTheSource) {
    test_support::TempDir outside, src, dst;
    write(outside.path() / "secret", "secret");
    write(src.path() / "real.txt", "real");
    fs::create_symlink(outside.path() / "secret", src.path() / "leak");
    fs::create_directory_symlink(outside.path(), src.path() / "outside_dir");
    // Two links point out of the source and one points inside it; only the inside one is copied,
    // as a plain file holding its target's content.
    fs::create_symlink(src.path() / "real.txt", src.path() / "alias.txt");

    testing::internal::CaptureStderr();
    path_utils::copy_folder(src.str(), dst.str());
    // The captured output is dropped; only the resulting tree is checked.
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(tree(dst.path()), (std::set<std::string>{"real.txt", "alias.txt"}));
    EXPECT_FALSE(fs::is_symlink(dst.path() / "alias.txt"));
    EXPECT_EQ(test_support::read_file(dst.path() / "alias.txt"), "real");
}

TEST(PathUtils, CopyFolderEdgeCases) {
    test_support::TempDir dir;
    // A missing source copies nothing, and makes no destination.
    path_utils::copy_folder((dir.path() / "missing").string(), (dir.path() / "target").string());
    EXPECT_FALSE(fs::exists(dir.path() / "target"));

    // Onto itself: every file is already in place.
    write(dir.path() / "self" / "a.txt", "a");
    EXPECT_NO_THROW(path_utils::copy_folder((dir.path() / "self").string(), (dir.path() / "self").string()));
    EXPECT_EQ(tree(dir.path() / "self"), std::set<std::string>{"a.txt"});

    // A destination inside the source is not copied into itself.
    path_utils::copy_folder((dir.path() / "self").string(), (dir.path() / "self" / "copy").string());
    EXPECT_EQ(tree(dir.path() / "self"), (std::set<std::string>{"a.txt", "copy/", "copy/a.txt"}));
}

// A folder standing where a file must go stops the copy; no temporary file is left behind.
TEST(PathUtils, CopyFolderFailureLeavesNoPartialFile) {
    test_support::TempDir src, dst;
    write(src.path() / "a.txt", "a");
    fs::create_directories(dst.path() / "a.txt");
    // A folder named a.txt blocks the file: the copy throws, and the tree keeps only that folder.
    EXPECT_THROW(path_utils::copy_folder(src.str(), dst.str()), fs::filesystem_error);
    EXPECT_EQ(tree(dst.path()), std::set<std::string>{"a.txt/"});
}

// A copy that fails part-way (here its last file) leaves the old tree as it was: files that
// were already copied are put back, folders it made go, nothing staged stays.
TEST(PathUtils, CopyFolderThatFailsPartWayLeavesTheOldTreeWhole) {
    test_support::TempDir src, dst;
    write(src.path() / "a.txt", "new a");
    write(src.path() / "quorvane", "new program");
    write(src.path() / "fresh" / "d.txt", "d");
    write(src.path() / "sub" / "b.txt", "new b");
    write(src.path() / "sub" / "zz" / "c.txt", "new c");
    write(dst.path() / "a.txt", "old a");
    write(dst.path() / "quorvane", "old program");
    write(dst.path() / "sub" / "b.txt", "old b");
    // A folder at the path of sub/zz/c.txt blocks that file, so the copy fails after it has
    // already replaced the earlier files.
    fs::create_directories(dst.path() / "sub" / "zz" / "c.txt" / "in the way");
    const auto before = tree(dst.path());

    EXPECT_THROW(path_utils::copy_folder(src.str(), dst.str()), fs::filesystem_error);
    // Equal to the snapshot: fresh/ and fresh/d.txt, made during the copy, are gone again.
    EXPECT_EQ(tree(dst.path()), before);
    EXPECT_EQ(test_support::read_file(dst.path() / "a.txt"), "old a");
    EXPECT_EQ(test_support::read_file(dst.path() / "quorvane"), "old program");
    EXPECT_EQ(test_support::read_file(dst.path() / "sub" / "b.txt"), "old b");
}

}  // namespace
