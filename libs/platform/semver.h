#pragma once
// Semantic Versioning 2.0.0: parsing and precedence.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class InvalidVersion : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class SemVer {
public:
    SemVer(std::uint64_t major, std::uint64_t minor, std::uint64_t patch,
           std::vector<std::string> prerelease = {}, std::vector<std::string> build = {});

    // Throws InvalidVersion for a text that is no semantic version (no trimming).
    static SemVer parse(std::string_view text);
    static bool is_valid(std::string_view text);

    // Precedence: negative when this is the lower, 0 when equal (build metadata never
    // counts), positive when this is the higher.
    int compare(const SemVer& other) const;
    // Parses `text` first; throws InvalidVersion when it is no version.
    int compare(std::string_view text) const;

    std::string str() const;

    std::uint64_t major, minor, patch;
    std::vector<std::string> prerelease;
    std::vector<std::string> build;
};
