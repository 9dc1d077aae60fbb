#include "log_limits.h"

#include "log.h"
#include "platform/json.h"

#include <iterator>
#include <utility>

namespace logging {
namespace {

// Whatever outside text a caller forgot to cut, a throttled line stays this short.
constexpr std::size_t kMaxThrottledLine = 1000;

// The part of `text` that a cut to `max_bytes` keeps: it ends before the UTF-8 sequence the cut
// would split (a continuation byte is 10xxxxxx).
std::string_view kept_part(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string cut(std::string_view text, std::size_t max_bytes) {
    const std::string_view kept = kept_part(text, max_bytes);
    return std::string(kept) + (kept.size() < text.size() ? "..." : "");
}

std::string cut_path(std::string_view path) { return cut(path, kPathBytes); }

// Whether bytes were dropped is told by the cut, not by the length of its result: a cut that
// backs off inside a character is, "..." included, as long as the text it came from.
std::string quoted(std::string_view text, std::size_t max_bytes) {
    const std::string_view kept = kept_part(text, max_bytes);
    return json_text::dump(Json(std::string(kept))) + (kept.size() < text.size() ? "..." : "");
}

Throttled::~Throttled() {
    for (Kind& kind : kinds_) write_held(kind);
}

void Throttled::write_held(Kind& kind) {
    if (kind.held == 0) return;
    logging::line(kind.name + ": " + std::to_string(kind.held) + " more within a second were not written");
    kind.held = 0;
}

void Throttled::line(std::string_view kind_name, std::string_view text) {
    std::string shown = cut(text, kMaxThrottledLine);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(mutex_);
    auto kind = kinds_.begin();
    while (kind != kinds_.end() && kind->name != kind_name) ++kind;
    if (kind == kinds_.end()) {
        Kind added;
        added.name = kind_name;
        added.second_began = now;
        kinds_.push_back(std::move(added));
        kind = std::prev(kinds_.end());
    } else if (now - kind->second_began >= std::chrono::seconds(1)) {
        write_held(*kind);
        kind->second_began = now;
        kind->written = 0;
        kind->last_written.clear();
    }
    if (kind->written < per_second_ && shown != kind->last_written) {
        ++kind->written;
        logging::line(shown);
        kind->last_written = std::move(shown);
    } else {
        ++kind->held;
    }
}

}  // namespace logging
