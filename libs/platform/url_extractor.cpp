#include "platform/url_extractor.h"

#include "log.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Characters that end a word: blanks and what may not stand unescaped in a URL.
bool is_word_break(char c) {
    switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '\f': case '\v':
    case '<': case '>': case '"': case '`': case '{': case '}': case '|': case '\\': case '^':
        return true;
    default:
        return false;
    }
}

// Drops the punctuation a sentence wraps around a link: "(see example.com)." gives
// "example.com". A closing bracket stays when the link itself opened one (wiki links).
std::string_view trim_punctuation(std::string_view word) {
    // Every leading opening bracket or quote goes, whether or not something closes it:
    // "(example.com" gives "example.com".
    while (!word.empty() && std::string_view("([{'").find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
    while (!word.empty()) {
        char last = word.back();
        if (std::string_view(".,;:!?'*").find(last) != std::string_view::npos) {
            word.remove_suffix(1);
            continue;
        }
        char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
        // A closing bracket is dropped only while it outnumbers its opener. In
        // "en.wikipedia.org/wiki/Foo_(bar))." the '.' goes first; then ')' counts 2 against one
        // '(' and goes; the next ')' counts 1 against 1 and stays.
        if (open && std::count(word.begin(), word.end(), open) < std::count(word.begin(), word.end(), last)) {
            word.remove_suffix(1);
            continue;
        }
        break;
    }
    return word;
}

// Letters, digits and hyphens, or any non-ASCII byte (internationalised names); no label
// starts or ends with a hyphen.
bool valid_label(std::string_view label) {
    // 63 bytes is the DNS limit for a single label.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80;
    });
}

// Always gives at least one label, and an empty one for a leading, trailing or doubled dot ("a..b"
// gives "a", "", "b"), which valid_label then rejects.
std::vector<std::string_view> split_labels(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels;
}

bool valid_host_name(std::string_view host) {
    // 253 is the DNS limit for a whole name.
    if (host.empty() || host.size() > 253) return false;
    auto labels = split_labels(host);
    return std::all_of(labels.begin(), labels.end(), valid_label);
}

bool is_localhost(std::string_view host_in) {
    std::string host = lower_ascii(host_in);
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    // The IPv6 loopback is matched only in the bracketed form that host_of_authority returns.
    if (host == "[::1]" || host == "0.0.0.0") return true;
    // 127.0.0.0/8, written as a dotted quad.
    if (host.starts_with("127.")) {
        auto labels = split_labels(host);
        return labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](std::string_view l) {
                   return !l.empty() && l.size() <= 3 && std::all_of(l.begin(), l.end(), is_ascii_digit);
               });
    }
    return false;
}

// End of the host part: the first '/', '?' or '#'.
std::size_t authority_end(std::string_view text) {
    std::size_t end = text.find_first_of("/?#");
    return end == std::string_view::npos ? text.size() : end;
}

// "user@host:port" -> "host" ("[::1]:80" -> "[::1]").
std::string_view host_of_authority(std::string_view authority) {
    // The last '@' ends the user part, so a host is found even when the user part holds an '@' of
    // its own.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        std::size_t close = authority.find(']');
        // An unclosed bracket gives an empty host, which link_in_word rejects.
        return close == std::string_view::npos ? std::string_view() : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

}  // namespace

// Each line's rule is its first field up to a blank or CR, lower-cased. Empty lines and "//"
// comments are skipped. A leading "!" or "*." is stripped before the rule is stored in its set.
UrlExtractor::UrlExtractor(bool extract_localhost, const std::string& suffix_list_path)
    : extract_localhost_(extract_localhost) {
    std::ifstream in(suffix_list_path);
    if (!in) {
        logging::line("Public suffix list " + suffix_list_path + " could not be read; bare domains are not taken as links");
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::size_t end = line.find_first_of(" \t\r");
        std::string rule = lower_ascii(line.substr(0, end));
        if (rule.empty() || rule.starts_with("//")) continue;
        if (rule.starts_with("!"))
            exceptions_.insert(rule.substr(1));
        else if (rule.starts_with("*."))
            wildcards_.insert(rule.substr(2));
        else
            rules_.insert(rule);
    }
}

// Scans the suffixes from the longest ("a.b.c") to the shortest ("c"), so the first hit is the
// longest matching rule.
bool UrlExtractor::has_public_suffix(std::string_view host_in) const {
    std::string host = lower_ascii(host_in);
    auto labels = split_labels(host);
    std::size_t count = labels.size();
    // Offsets of each label in `host`, so a suffix is one substring.
    std::vector<std::size_t> starts;
    // Each start is the previous one plus that label and its dot: for "a.bc.d" the starts are 0, 2
    // and 5.
    for (std::size_t i = 0, pos = 0; i < count; ++i) {
        starts.push_back(pos);
        pos += labels[i].size() + 1;
    }
    auto suffix = [&](std::size_t first) { return host.substr(starts[first]); };

    // The longest matching rule decides; an exception rule gives back its leftmost label.
    std::size_t suffix_labels = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::string tail = suffix(i);
        if (exceptions_.count(tail)) {
            suffix_labels = count - i - 1;
            break;
        }
        // A wildcard rule "*.ck" matches any one label in front of "ck". For "a.b.ck" it hits at i
        // = 1 ("b.ck"), giving 2 suffix labels out of 3, so the result is true.
        if (rules_.count(tail) || (i + 1 < count && wildcards_.count(suffix(i + 1)))) {
            suffix_labels = count - i;
            break;
        }
    }
    // Zero means no rule matched; there is no default rule, so an unlisted ending is false. A host
    // that is itself a suffix ("co.uk", 2 of 2) is false too.
    return suffix_labels >= 1 && suffix_labels < count;
}

bool UrlExtractor::host_allowed(std::string_view host) const {
    return extract_localhost_ || !is_localhost(host);
}

// The link that a word holds, or the empty text. The result is always a substring of `word`.
std::string UrlExtractor::link_in_word(std::string_view word) const {
    // Scheme form: the link runs from the scheme to the end of the word, path and all, and needs
    // no public suffix.
    std::size_t sep = word.find("://");
    if (sep != std::string_view::npos) {
        std::size_t start = sep;
        while (start > 0 && is_scheme_char(word[start - 1])) --start;
        while (start < sep && !is_ascii_alpha(word[start])) ++start;
        if (start == sep) return {};
        std::string_view link = word.substr(start);
        std::string_view rest = link.substr(sep - start + 3);
        std::string_view host = host_of_authority(rest.substr(0, authority_end(rest)));
        if (host.empty() || !host_allowed(host)) return {};
        // A bracketed (IPv6) host skips the name check.
        if (host.front() != '[' && !valid_host_name(host)) return {};
        return std::string(link);
    }

    std::string_view link = word;
    // A protocol-relative "//" is skipped for the checks but kept in the result.
    if (link.starts_with("//")) link.remove_prefix(2);
    std::string_view authority = link.substr(0, authority_end(link));
    std::size_t end = link.size();
    // An '@' before the first '/', '?' or '#' makes the word an e-mail address, which is not a
    // link.
    if (authority.find('@') != std::string_view::npos) return {};  // an e-mail address
    std::size_t colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        bool numeric_port = !port.empty() && std::all_of(port.begin(), port.end(), is_ascii_digit);
        // An empty or non-numeric port cuts the link before the colon: "example.com:see" and
        // "example.com:" both give "example.com".
        if (!numeric_port) end = colon;  // "example.com:see" ends at the colon
    }
    if (!valid_host_name(host) || !host_allowed(host)) return {};
    auto labels = split_labels(host);
    // A single label ("foo", "localhost") is never a bare link.
    if (labels.size() < 2) return {};
    bool www = lower_ascii(labels.front()) == "www";
    if (!www && !has_public_suffix(host)) return {};
    // The length is counted from the start of `word`, so a skipped "//" stays in the result.
    return std::string(word.substr(0, (link.data() - word.data()) + end));
}

// Each word yields at most one link. The uniqueness test searches the links found so far one by
// one.
std::vector<std::string> UrlExtractor::find_urls(std::string_view text, bool only_unique) const {
    std::vector<std::string> found;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_word_break(text[pos])) ++pos;
        std::size_t end = pos;
        while (end < text.size() && !is_word_break(text[end])) ++end;
        if (end > pos) {
            // The trimmed view still points into `text`, so the link is a substring of it.
            std::string link = link_in_word(trim_punctuation(text.substr(pos, end - pos)));
            if (!link.empty() && (!only_unique || std::find(found.begin(), found.end(), link) == found.end()))
                found.push_back(std::move(link));
        }
        pos = end;
    }
    return found;
}

namespace url_text {

namespace {

// "name:" at the start counts as a scheme unless the colon opens a port ("host:8080/x").
std::size_t scheme_length(std::string_view text) {
    std::size_t colon = text.find(':');
    // A scheme must start with a letter and must not be empty.
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0])) return 0;
    if (!std::all_of(text.begin(), text.begin() + colon, is_scheme_char)) return 0;
    std::string_view after = text.substr(colon + 1);
    std::size_t digits = 0;
    while (digits < after.size() && is_ascii_digit(after[digits])) ++digits;
    // Digits up to the end or up to '/', '?' or '#' make a port: "host:8080/x" and "host:80" have
    // no scheme. "a:80b" does have one, "a".
    bool is_port = digits > 0 && (digits == after.size() || std::string_view("/?#").find(after[digits]) != std::string_view::npos);
    return is_port ? 0 : colon;
}

}  // namespace

UrlParts split(std::string_view text, std::string_view default_scheme) {
    UrlParts parts;
    parts.scheme = std::string(default_scheme);
    if (std::size_t length = scheme_length(text)) {
        parts.scheme = lower_ascii(text.substr(0, length));
        text.remove_prefix(length + 1);
    }
    if (text.starts_with("//")) {
        // The end is found after the "//", so 2 is added back to make it an offset into `text`.
        std::size_t end = authority_end(text.substr(2)) + 2;
        parts.netloc = std::string(text.substr(2, end - 2));
        text.remove_prefix(end);
    }
    // The fragment is cut first, so a '?' inside it stays in the fragment.
    if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (std::size_t question = text.find('?'); question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    // Parameters belong to the last path segment only.
    std::size_t last_slash = text.rfind('/');
    // Searching from the last '/' leaves earlier semicolons in the path: "/a;x/b;y" gives path
    // "/a;x/b" and params "y".
    std::size_t semicolon = text.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
    if (semicolon != std::string_view::npos) {
        parts.params = std::string(text.substr(semicolon + 1));
        text = text.substr(0, semicolon);
    }
    parts.path = std::string(text);
    return parts;
}

std::string join(const UrlParts& parts) {
    std::string out;
    // An empty part adds no separator either, so "a?" splits into an empty query and joins back as
    // "a".
    if (!parts.scheme.empty())
        out = parts.scheme + "://" + parts.netloc;
    else if (!parts.netloc.empty())
        out = "//" + parts.netloc;
    out += parts.path;
    if (!parts.params.empty()) out += ";" + parts.params;
    if (!parts.query.empty()) out += "?" + parts.query;
    if (!parts.fragment.empty()) out += "#" + parts.fragment;
    return out;
}

}  // namespace url_text
