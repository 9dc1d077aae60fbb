/*
 * Puts a shell script named xdg-open in a temporary folder and puts that folder first on PATH, so
 * anything that runs xdg-open by name appends its first argument as one line to opened.txt beside
 * it. The destructor restores the old PATH, and opened() rereads the file.
 */
#include "support/fake_browser.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {

FakeBrowser::FakeBrowser() {
    const auto script_path = dir_.path() / "xdg-open";
    {
        std::ofstream script(script_path);
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_.path() / "opened.txt").string() << "'\n";
    }
    // The script must be executable to be found on PATH.
    std::filesystem::permissions(script_path, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (dir_.str() + ":" + old_path_).c_str(), 1);
}

FakeBrowser::~FakeBrowser() { setenv("PATH", old_path_.c_str(), 1); }

std::vector<std::string> FakeBrowser::opened(std::size_t expected) const {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        lines.clear();
        std::istringstream text(read_file(dir_.path() / "opened.txt"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        // At the deadline it returns whatever lines exist, even fewer than expected; with expected
        // 0 the first read is returned at once.
        if (lines.size() >= expected || std::chrono::steady_clock::now() >= deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_support
