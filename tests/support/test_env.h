#pragma once
// Shared fixtures for the tests: a fresh temporary folder, and the environment every test
// process starts with (no display, no sound card, printed speech, a fresh HOME).
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The fixed settings key that the test process is started with.
inline constexpr const char* kTestSettingsKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

// Path of a file in tests/data.
std::string data_file(const std::string& name);
// Whole content of a file.
std::string read_file(const std::filesystem::path& path);

// Waits (10 s at most) until the change stamp of what is at `path` is settled, so that the caches
// keyed on it keep what they read there. Fails the test when it does not settle.
void wait_until_settled(const std::filesystem::path& path);

// Bytes of the heap in use by the whole process now (the sanitizer's count under
// AddressSanitizer, the C library's otherwise). For tests of what a piece of work keeps.
std::size_t heap_in_use();

// What reached speech output while `calls` ran (printed speech goes to standard output), one
// text per line.
template <typename F>
std::vector<std::string> printed_speech(F&& calls) {
    testing::internal::CaptureStdout();
    calls();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

}  // namespace test_support
