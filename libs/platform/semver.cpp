/*
 * Parses and orders semantic version texts. parse splits the text in a fixed order: build metadata
 * at the first "+", then the pre-release at the first "-" of what is left, then the core at its
 * first two dots. Each piece goes through helpers that throw InvalidVersion through refuse, and
 * the message quotes the whole text. compare ranks major, minor and patch as numbers, then the
 * pre-release identifiers one by one, and never looks at build metadata. str rebuilds the text
 * from the stored parts.
 */
#include "platform/semver.h"

#include <algorithm>
#include <charconv>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

[[noreturn]] void refuse(std::string_view text, std::string_view why) {
    throw InvalidVersion("\"" + std::string(text) + "\" is not a semantic version: " + std::string(why));
}

// A numeric core part: "0" or digits without a leading zero, within 64 bits.
std::uint64_t parse_core_number(std::string_view part, std::string_view whole) {
    // all_digits is false on an empty part, so "1..2" is refused here as not a number.
    if (!all_digits(part)) refuse(whole, "major, minor and patch must be numbers");
    if (part.size() > 1 && part.front() == '0') refuse(whole, "numbers may not have leading zeros");
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    // from_chars reports result_out_of_range past 64 bits, for example for "18446744073709551616".
    if (error != std::errc() || end != part.data() + part.size()) refuse(whole, "number out of range");
    return number;
}

// Only pre-release identifiers pass numeric_rule as true, so a build identifier such as "007" is
// accepted. A trailing, leading or doubled dot, as in "1.0.0-" or "a..b", gives an empty
// identifier and is refused.
std::vector<std::string> split_identifiers(std::string_view part, std::string_view whole, bool numeric_rule) {
    std::vector<std::string> identifiers;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = part.find('.', start);
        std::string_view identifier = part.substr(start, dot == std::string_view::npos ? part.size() - start : dot - start);
        if (identifier.empty()) refuse(whole, "empty identifier");
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
            refuse(whole, "identifiers hold only ASCII letters, digits and hyphens");
        if (numeric_rule && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0')
            refuse(whole, "numeric pre-release identifiers may not have leading zeros");
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return identifiers;
}

// Numeric identifiers carry no leading zeros, so the longer one is the larger, whatever
// its size (they may exceed 64 bits).
int compare_numeric(const std::string& a, const std::string& b) {
    // Sizes decide first: "10" against "9" compares sizes 2 and 1 and gives 1, even though "10" is
    // lower as text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compare_identifier(const std::string& a, const std::string& b) {
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) return compare_numeric(a, b);
    // A numeric identifier ranks below any alphanumeric one, so "1" comes before "alpha".
    if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
    int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

template <typename T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::string join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += '.';
        text += part;
    }
    return text;
}

}  // namespace

SemVer::SemVer(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::vector<std::string> prerelease,
               std::vector<std::string> build)
    : major(major), minor(minor), patch(patch), prerelease(std::move(prerelease)), build(std::move(build)) {}

SemVer SemVer::parse(std::string_view text) {
    std::string_view rest = text;
    std::vector<std::string> build;
    // Build metadata is cut off before the hyphen search, so in "1.0.0+build-7" the "-" stays in
    // the build part and is not read as a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = split_identifiers(rest.substr(plus + 1), text, false);
        rest = rest.substr(0, plus);
    }
    std::vector<std::string> prerelease;
    if (auto hyphen = rest.find('-'); hyphen != std::string_view::npos) {
        prerelease = split_identifiers(rest.substr(hyphen + 1), text, true);
        rest = rest.substr(0, hyphen);
    }
    auto first_dot = rest.find('.');
    auto second_dot = first_dot == std::string_view::npos ? first_dot : rest.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) refuse(text, "expected major.minor.patch");
    std::uint64_t major = parse_core_number(rest.substr(0, first_dot), text);
    std::uint64_t minor = parse_core_number(rest.substr(first_dot + 1, second_dot - first_dot - 1), text);
    std::uint64_t patch = parse_core_number(rest.substr(second_dot + 1), text);
    return SemVer(major, minor, patch, std::move(prerelease), std::move(build));
}

// The parsed value is thrown away; only whether parse threw matters.
bool SemVer::is_valid(std::string_view text) {
    try {
        parse(text);
        return true;
    } catch (const InvalidVersion&) {
        return false;
    }
}

int SemVer::compare(const SemVer& other) const {
    if (int order = three_way(major, other.major)) return order;
    if (int order = three_way(minor, other.minor)) return order;
    if (int order = three_way(patch, other.patch)) return order;
    // A release ranks above any of its pre-releases.
    if (prerelease.empty() && other.prerelease.empty()) return 0;
    if (prerelease.empty()) return 1;
    if (other.prerelease.empty()) return -1;
    // When all shared identifiers are equal, the shorter list ranks lower: "alpha" comes before
    // "alpha.1".
    std::size_t common = std::min(prerelease.size(), other.prerelease.size());
    for (std::size_t i = 0; i < common; ++i)
        if (int order = compare_identifier(prerelease[i], other.prerelease[i])) return order;
    return three_way(prerelease.size(), other.prerelease.size());
}

// A text that is no version throws InvalidVersion from parse before any comparison takes place.
int SemVer::compare(std::string_view text) const { return compare(parse(text)); }

std::string SemVer::str() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!prerelease.empty()) text += "-" + join(prerelease);
    if (!build.empty()) text += "+" + join(build);
    return text;
}
