#pragma once
// The named message buffers: every text the server sends to be read is kept in a buffer the
// player can go back through, follow the links of, and export to log files.
//
// The module state lives for the whole run. It has no lock of its own: the network thread adds
// items while it holds the game lock, and every other operation runs inside a frame, which
// holds the same lock.
#include "platform/url_extractor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

class Game;

namespace buffer {

// One link of an item. Only a preview fills `title` and `description`.
struct UrlRecord {
    std::string title;
    std::string description;
    std::string url;         // with a scheme: the address the link menu opens
    std::string origin_str;  // exactly as written in the message
};

struct LinkPreview {
    std::string title;
    std::string description;
};

class buffer_item {
public:
    // Takes the current time and finds the links of `text`.
    explicit buffer_item(std::string text);

    // The spoken form: each link as written, cut when long, followed by a blank.
    std::string format_text() const;
    // Fills the record's title and description from the preview of its `url`. Nothing in the
    // client calls this: a message never makes the client contact an address.
    void preview_link(UrlRecord& url);

    std::string text;
    double time;  // seconds since the epoch, to the microsecond
    std::vector<UrlRecord> urls;
};

using ItemPtr = std::shared_ptr<buffer_item>;

class buffer {
public:
    explicit buffer(std::string name, bool permanent = false);

    // Speaks the current item with the timestamp form of the setting "buffer_timing".
    void speak_item();

    std::string name;
    std::vector<ItemPtr> items;             // oldest first; the first buffer also holds copies
    std::vector<ItemPtr> unexported_items;  // added by add_item since the last export
    std::int64_t index = 0;                 // negative counts from the end
    bool muted = false;
    bool interrupt = false;
    bool permanent = false;
};

// --- module state ----------------------------------------------------------------------------
std::vector<std::unique_ptr<buffer>>& buffers();
std::int64_t& bufferindex();
const UrlExtractor& url_extract();
std::map<std::string, LinkPreview>& url_previews();

// The buffer at `bufferindex` (always there: the last buffer can never be removed).
buffer& current_buffer();

// Test seam: the four empty buffers of a fresh start, the first one current, no previews.
void reset_for_tests();
// Test seam: where previews come from; an empty function restores the web fetch.
void set_preview_fetcher_for_tests(std::function<LinkPreview(const std::string&)> fetcher);

// --- adding and speaking ---------------------------------------------------------------------
void add_buffer(const std::string& name, bool permanent = false);
// Stores `text` in the buffer `name` (made when new) and a copy in the first buffer, plays
// `sound` on the game's direct sound group and speaks the text, both unless the buffer is muted.
void add_item(Game& game, const std::string& name, const std::string& text, bool speak = true,
              const std::string& sound = "");

// --- links -----------------------------------------------------------------------------------
std::string truncate_string(const std::string& text, std::size_t max_length);
std::string format_url(const UrlRecord& url, bool truncate = true, bool include_description = true,
                       bool original_url = false);
std::string convert_to_valid_url(const std::string& url);
// The links of the current item (the item's own list); empty when the buffer has no items.
std::span<UrlRecord> get_current_links();
// Fetched on first use, then kept. A failing fetch throws and stores nothing.
LinkPreview get_preview(const std::string& url);

// --- navigation and commands -------------------------------------------------------------------
// Direction codes: 1 previous, 2 next, 3 first, 4 last.
void cycle(int dir);
void cycle_item(int dir);
// 1 one place toward the front, 2 toward the end.
void move(int dir);
void toggle_mute();
void toggle_interrupt();
void copy_item();
void speak_total_item_count();
void remove_buffer();

// --- export ------------------------------------------------------------------------------------
// Appends every buffer's new items to its log file and speaks the outcome.
void export_buffers();
// "[2024-05-01 13:45:10] " followed by `message`.
std::string absolute_time(const std::string& message = "");

}  // namespace buffer
