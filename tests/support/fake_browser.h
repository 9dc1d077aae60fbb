#pragma once
// A stand-in for xdg-open, first on PATH while the object lives: it writes each address it is
// given to a file instead of opening a browser.
#include "support/test_env.h"

#include <string>
#include <vector>

namespace test_support {

class FakeBrowser {
public:
    FakeBrowser();
    ~FakeBrowser();
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    // The addresses opened so far; waits up to `expected` of them (the opener runs apart).
    std::vector<std::string> opened(std::size_t expected = 0) const;

private:
    TempDir dir_;
    std::string old_path_;
};

}  // namespace test_support
