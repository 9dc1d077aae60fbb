#pragma once
// Finds the links in a message text, and splits and joins URL texts.
//
// A link is a word that carries a scheme ("https://..."), a word that starts with "www.", or
// a bare domain whose ending is a real public suffix (example.com, but not file.txt). The
// public suffix list is Debian's copy; without it only the first two kinds are found.
// Finding a link never contacts it.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#ifndef QUORVANE_PUBLIC_SUFFIX_LIST
#define QUORVANE_PUBLIC_SUFFIX_LIST "/usr/share/publicsuffix/public_suffix_list.dat"
#endif

class UrlExtractor {
public:
    explicit UrlExtractor(bool extract_localhost = false,
                          const std::string& suffix_list_path = QUORVANE_PUBLIC_SUFFIX_LIST);

    // The links of `text`, each exactly as written, in the order of their first appearance;
    // with `only_unique` each distinct link once.
    std::vector<std::string> find_urls(std::string_view text, bool only_unique = true) const;

    // True when the lower-case host ends in a listed public suffix and has a label of its own
    // in front of it.
    bool has_public_suffix(std::string_view host) const;

    bool suffix_list_loaded() const { return !rules_.empty(); }

private:
    std::string link_in_word(std::string_view word) const;
    bool host_allowed(std::string_view host) const;

    bool extract_localhost_;
    std::unordered_set<std::string> rules_;       // "com", "co.uk"
    std::unordered_set<std::string> wildcards_;   // "*.ck" kept as "ck"
    std::unordered_set<std::string> exceptions_;  // "!www.ck" kept as "www.ck"
};

namespace url_text {

// The parts of a URL text: scheme://netloc/path;params?query#fragment.
struct UrlParts {
    std::string scheme;
    std::string netloc;
    std::string path;
    std::string params;
    std::string query;
    std::string fragment;
};

// Splits `text`, taking `default_scheme` when it names none. A leading "name:" counts as a
// scheme unless what follows the colon is a port number ("example.com:8080/x" has none).
// Without "//" the network location is empty and the text lands in the path.
UrlParts split(std::string_view text, std::string_view default_scheme = "");

// scheme "://" netloc path [";" params] ["?" query] ["#" fragment]; "://" only with a scheme.
std::string join(const UrlParts& parts);

}  // namespace url_text
