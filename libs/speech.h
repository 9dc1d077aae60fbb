#pragma once
// Speech output and the history of what was said. Safe from any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class SpeechSettings;

namespace speech {

struct HistoryEntry {
    std::string text;
    std::optional<std::string> id;
};

struct SpeakOptions {
    bool interupt = true;
    bool store_in_history = true;
    std::optional<std::string> id;
    bool silent = false;
};

void speak(const std::string& text, bool interupt = true, bool store_in_history = true,
           std::optional<std::string> id = std::nullopt, bool silent = false);
// speak(text, {.interupt = false, .id = "progress"})
void speak(const std::string& text, const SpeakOptions& opts);

std::vector<HistoryEntry> history();
// Texts of the last `count` entries, oldest first.
std::vector<std::string> last_texts(std::size_t count);
// Changes with every change of the history and never takes a lock, so a reader that polls
// every frame can tell at a glance that nothing was said since it last looked.
std::uint64_t history_version();

// The voice settings of the speech service that speaks the texts (Linux): output module, rate,
// pitch and volume. Main thread only.
SpeechSettings& linux_speaker();

// Test seam: empties the history.
void clear_history_for_tests();
// Test seam: replaces the window focus query (nullptr restores SDL's keyboard focus).
void set_focus_query_for_tests(std::function<bool()> has_focus);
// Test seam: puts `settings` in place of the speech service's own (nullptr restores them).
void set_linux_speaker_for_tests(SpeechSettings* settings);

}  // namespace speech
