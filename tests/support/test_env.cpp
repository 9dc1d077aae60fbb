/*
 * Provides the shared test helpers and the test program's main, which sets up an isolated
 * environment before it runs every test.
 */
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// Chosen when AddressSanitizer is on: GCC defines this macro, and other compilers report it
// through __has_feature.
#define QUORVANE_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_HEAP_FROM_SANITIZER 1
#endif
#endif
#ifdef QUORVANE_HEAP_FROM_SANITIZER
// The sanitizer runtime's own count (its header is not installed with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "platform/files.h"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern lives in a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

std::string data_file(const std::string& name) { return std::string(QUORVANE_TEST_DATA_DIR) + "/" + name; }

std::string read_file(const std::filesystem::path& path) {
    // Binary mode returns the bytes unchanged, with no line-ending translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void wait_until_settled(const std::filesystem::path& path) {
    // 100 checks 100 ms apart give the 10 s limit.
    for (int waits = 0; waits < 100; ++waits) {
        const auto stamp = files::change_stamp(path.string());
        // As in any gtest helper, a failed ASSERT returns from this function, not from the calling
        // test.
        ASSERT_TRUE(stamp) << path;
        if (stamp->settled()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << path << " changed less than a moment ago for 10 s";
}

std::size_t heap_in_use() {
#ifdef QUORVANE_HEAP_FROM_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    // In glibc's mallinfo2, uordblks is the arena space in use and hblkhd is the space in mmapped
    // blocks; together they give the bytes allocated.
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace test_support

int main(int argc, char** argv) {
    // Every test process gets its own HOME so settings and key files never touch the user's.
    static test_support::TempDir home;
    setenv("HOME", home.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    // These use overwrite 0, so a value already set in the environment wins; HOME, the speech mode
    // and the key are always forced.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    setenv("QUORVANE_SPEECH", "print", 1);
    setenv("QUORVANE_SETTINGS_KEY", test_support::kTestSettingsKey, 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
