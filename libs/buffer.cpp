/*
 * Keeps the message buffers, the current-buffer index and a cache of link previews in one state
 * object made on first use. Each item finds its links when it is built; `add_item` files it under
 * its buffer's name (making the buffer if needed), adds it to the first buffer too, and plays and
 * speaks it. `format_text` speaks links in a shortened form, and previews are fetched through a
 * test fetcher or the web and kept once fetched.
 */
#include "buffer.h"

#include "audio/soundgroup.h"
#include "game.h"
#include "options.h"
#include "platform/http_client.h"
#include "speech.h"
#include "time_utils.h"
#include "values.h"

#include <stdexcept>

namespace buffer {

namespace {

struct ModuleState {
    std::vector<std::unique_ptr<buffer>> buffers;
    std::int64_t bufferindex = 0;
    UrlExtractor url_extract{false};
    std::map<std::string, LinkPreview> url_previews;
    std::function<LinkPreview(const std::string&)> preview_fetcher;

    // `reset_for_tests` calls the same helper, so a reset gives the same four buffers in the same
    // order as a fresh start.
    ModuleState() { add_initial_buffers(); }
    void add_initial_buffers() {
        for (const char* name : {"main", "chat", "tell", "players"}) buffers.push_back(std::make_unique<buffer>(name));
    }
};

ModuleState& module() {
    // A function-local static is built on the first call, so the state exists before any other
    // function here uses it.
    static ModuleState state;
    return state;
}

std::string speech_id(const buffer& b) { return "buffer_" + b.name; }

// Text between the first `open` tag and `close`, or empty.
std::string between(const std::string& page, const std::string& open, const std::string& close) {
    std::size_t start = page.find(open);
    if (start == std::string::npos) return {};
    // Going on to the next '>' skips the attributes, so for "<title lang=en>Hi</title>" the result
    // is "Hi".
    start = page.find('>', start);
    if (start == std::string::npos) return {};
    std::size_t end = page.find(close, start + 1);
    return end == std::string::npos ? std::string() : page.substr(start + 1, end - start - 1);
}

std::string meta_content(const std::string& page, const std::string& name) {
    std::size_t at = page.find("name=\"" + name + "\"");
    if (at == std::string::npos) return {};
    // The tag is found by going back from the attribute to the nearest '<' and forward to the next
    // '>'; the 9 added below is the length of the text `content="`.
    std::size_t tag_start = page.rfind('<', at);
    std::size_t tag_end = page.find('>', at);
    if (tag_start == std::string::npos || tag_end == std::string::npos) return {};
    std::string tag = page.substr(tag_start, tag_end - tag_start);
    std::size_t content = tag.find("content=\"");
    if (content == std::string::npos) return {};
    content += 9;
    return tag.substr(content, tag.find('"', content) - content);
}

// Title and description of a web page. Only http and https addresses are asked for.
LinkPreview fetch_preview_from_web(const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        throw std::runtime_error("no preview for " + url);
    http_client::RequestOptions options;
    // Only the first mebibyte of a page is taken.
    options.max_body_bytes = 1024 * 1024;
    http_client::Response response = http_client::get(url, options);
    if (!response.ok())
        throw std::runtime_error(response.error.empty() ? "HTTP status " + std::to_string(response.status) : response.error);
    return {between(response.body, "<title", "</title>"), meta_content(response.body, "description")};
}

std::size_t code_point_count(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

// Byte length of the first `count` code points.
std::size_t prefix_bytes(const std::string& text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size(); ++pos) {
        // The loop stops on the lead byte of the code point after the first `count`: for "héllo"
        // and 2 it stops at 3, after 'h' and the two bytes of 'é'. A count at or past the end
        // gives the whole length.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
    }
    return pos;
}

}  // namespace

// --- module state ------------------------------------------------------------------------------

std::vector<std::unique_ptr<buffer>>& buffers() { return module().buffers; }
std::int64_t& bufferindex() { return module().bufferindex; }
const UrlExtractor& url_extract() { return module().url_extract; }
std::map<std::string, LinkPreview>& url_previews() { return module().url_previews; }

buffer& current_buffer() {
    auto& list = buffers();
    auto position = values::list_index(bufferindex(), list.size());
    // When `list_index` gives no position, the first buffer is taken.
    return *list[position.value_or(0)];
}

void reset_for_tests() {
    ModuleState& state = module();
    state.buffers.clear();
    state.add_initial_buffers();
    state.bufferindex = 0;
    state.url_previews.clear();
}

void set_preview_fetcher_for_tests(std::function<LinkPreview(const std::string&)> fetcher) {
    module().preview_fetcher = std::move(fetcher);
}

// --- items and links -----------------------------------------------------------------------------

buffer_item::buffer_item(std::string text_in) : text(std::move(text_in)), time(time_utils::now()) {
    for (std::string& link : url_extract().find_urls(text, true))
        urls.push_back({"", "", convert_to_valid_url(link), std::move(link)});
}

// One pass over the original text: where links overlap (one a prefix of another) the longest
// one starting at a place wins, and a replacement is never searched again.
std::string buffer_item::format_text() const {
    std::vector<std::string> spoken;
    spoken.reserve(urls.size());
    // Each link's spoken form is worked out once, before the scan.
    for (const UrlRecord& record : urls) spoken.push_back(format_url(record, true, false, true));

    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t best = urls.size();
        for (std::size_t i = 0; i < urls.size(); ++i) {
            const std::string& link = urls[i].origin_str;
            if (link.empty() || text.compare(pos, link.size(), link) != 0) continue;
            // For "see a.com/x" with links "a.com" and "a.com/x", both match at the same place and
            // the longer one is taken, so no trailing "/x" is left over; between links of the same
            // length the earlier one is kept.
            if (best == urls.size() || link.size() > urls[best].origin_str.size()) best = i;
        }
        if (best < urls.size()) {
            out += spoken[best];
            pos += urls[best].origin_str.size();
        } else {
            out += text[pos++];
        }
    }
    return out;
}

void buffer_item::preview_link(UrlRecord& url) {
    // When `get_preview` throws, the record is left as it was.
    LinkPreview preview = get_preview(url.url);
    url.title = preview.title;
    url.description = preview.description;
}

LinkPreview get_preview(const std::string& url) {
    auto& cache = url_previews();
    // Only successful fetches reach the cache, so a failing address is tried again on the next
    // request.
    if (auto found = cache.find(url); found != cache.end()) return found->second;
    const auto& fetcher = module().preview_fetcher;
    LinkPreview preview = fetcher ? fetcher(url) : fetch_preview_from_web(url);
    cache.emplace(url, preview);
    return preview;
}

std::string truncate_string(const std::string& text, std::size_t max_length) {
    if (code_point_count(text) <= max_length) return text;
    // The three dots count toward the limit: a link of 100 code points with a limit of 75 keeps 72
    // of them, and a limit below 3 leaves only "...".
    return text.substr(0, prefix_bytes(text, max_length < 3 ? 0 : max_length - 3)) + "...";
}

std::string format_url(const UrlRecord& url, bool truncate, bool include_description, bool original_url) {
    std::string out;
    // The result reads "title , description , link " with a trailing blank; empty parts are left
    // out.
    if (!url.title.empty()) out += url.title + " , ";
    if (!url.description.empty() && include_description) out += url.description + " , ";
    std::string link = original_url ? url.origin_str : url.url;
    if (truncate) link = truncate_string(link, 75);
    return out + link + " ";
}

std::string convert_to_valid_url(const std::string& url) {
    // Text that already has a scheme is kept as it is.
    if (url.find("://") != std::string::npos) return url;
    url_text::UrlParts parts = url_text::split(url, "https");
    // When the split finds no host, whatever it put in the path is used as the host, so that the
    // result gets "https" and a host rather than a bare path.
    if (parts.netloc.empty()) {
        parts.netloc = parts.path;
        parts.path.clear();
    }
    parts.scheme = "https";
    return url_text::join(parts);
}

std::span<UrlRecord> get_current_links() {
    buffer& current = current_buffer();
    auto position = values::list_index(current.index, current.items.size());
    if (!position) return {};
    return current.items[*position]->urls;
}

// --- buffers, adding and speaking -----------------------------------------------------------------

buffer::buffer(std::string name_in, bool permanent_in) : name(std::move(name_in)), permanent(permanent_in) {}

void buffer::speak_item() {
    // A timing of 1 (the default) adds the absolute time, 2 adds the relative time, and any other
    // value adds nothing.
    auto timing = values::as_int(options::get("buffer_timing", 1));
    auto position = values::list_index(index, items.size());
    if (!position) {
        speech::speak("No events.", true, true, speech_id(*this));
        return;
    }
    const buffer_item& item = *items[*position];
    std::string spoken = item.format_text();
    if (timing == 1)
        spoken += " , " + time_utils::absolute_time(false, time_utils::local_timestamp(item.time)) + ". ";
    else if (timing == 2)
        spoken += " , " + time_utils::relative_time(item.time);
    speech::speak(spoken, true, true, speech_id(*this));
}

void add_buffer(const std::string& name, bool permanent) {
    buffers().push_back(std::make_unique<buffer>(name, permanent));
}

void add_item(Game& game, const std::string& name, const std::string& text, bool speak, const std::string& sound) {
    auto item = std::make_shared<buffer_item>(text);
    auto& list = buffers();
    buffer* target = nullptr;
    // Names are compared exactly; a new buffer goes to the end of the list and is not permanent.
    for (auto& b : list) {
        if (b->name == name) {
            target = b.get();
            break;
        }
    }
    if (!target) {
        add_buffer(name);
        target = list.back().get();
    }
    // The sound is played only when one is named, the buffer is not muted and the game has a
    // direct sound group.
    if (!sound.empty() && !target->muted && game.direct_soundgroup) game.direct_soundgroup->play(sound);
    target->items.push_back(item);
    // This list is kept apart from `items`, so only the named buffer records the item for export,
    // not the first buffer's copy.
    target->unexported_items.push_back(item);
    // The first buffer shows every message; an item never stands twice in one list.
    if (name != "main" && list.front().get() != target) list.front()->items.push_back(item);
    // The buffer's own `interrupt` flag decides whether the text cuts off speech already going.
    if (speak && !target->muted) speech::speak(item->format_text(), target->interrupt, true, speech_id(*target));
}

}  // namespace buffer
