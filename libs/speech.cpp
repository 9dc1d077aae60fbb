/*
 * Keeps one process-wide history of spoken texts and hands each text to a single speech output.
 * `speak` first decides whether to stay silent: the mute-on-focus-loss option combined with window
 * focus, which comes from a test query or SDL's keyboard focus. It then updates the history and
 * raises the version under the mutex, and speaks only after the lock is released. `history` and
 * `last_texts` copy out under the same mutex, while `history_version` reads the counter without
 * it. The test seams swap the focus query and the Linux speech settings.
 */
#include "speech.h"

#include "options.h"
#include "platform/speech_output.h"
#include "values.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace speech {
namespace {

struct History {
    // Guards entries and focus_query: no call sees or leaves the list half-updated, whichever
    // thread speaks.
    std::mutex mutex;
    std::vector<HistoryEntry> entries;
    std::function<bool()> focus_query;
    // Raised under the mutex after each change, so a reader that sees the new value and then
    // takes the mutex reads the changed list.
    std::atomic<std::uint64_t> version{0};
};

// Function-local statics are built on first use, once for the process, whichever thread calls
// first.
History& state() {
    static History instance;
    return instance;
}

SpeechOutput& speaker() {
    static SpeechOutput instance;
    return instance;
}

// The test query runs while the history mutex is held, and std::mutex is not recursive, so the
// query must not speak or read the history.
bool window_has_focus() {
    {
        std::lock_guard lock(state().mutex);
        if (state().focus_query) return state().focus_query();
    }
    return SDL_GetKeyboardFocus() != nullptr;
}

// A plain static with no lock and no ownership: it suits only the main-thread use that
// `linux_speaker` states.
SpeechSettings*& replaced_speaker() {
    static SpeechSettings* replacement = nullptr;
    return replacement;
}

}  // namespace

SpeechSettings& linux_speaker() {
    if (SpeechSettings* replacement = replaced_speaker()) return *replacement;
    return speaker();
}

void set_linux_speaker_for_tests(SpeechSettings* settings) { replaced_speaker() = settings; }

// The option is read on every call. An id first drops every earlier entry carrying it, so repeated
// "progress" calls leave only the latest one, at the end. An id with store_in_history false only
// removes.
void speak(const std::string& text, bool interupt, bool store_in_history, std::optional<std::string> id, bool silent) {
    if (values::truthy(options::get("mute_speech_on_focus_loss", false)) && !window_has_focus()) silent = true;
    {
        std::lock_guard lock(state().mutex);
        auto& entries = state().entries;
        // An id counts as a change even when no entry carried it, so the version may advance with
        // the list unchanged.
        const bool changes = store_in_history || id.has_value();
        if (id) entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const HistoryEntry& entry) { return entry.id == id; }),
                              entries.end());
        if (store_in_history) entries.push_back({text, std::move(id)});
        if (changes) state().version.fetch_add(1, std::memory_order_release);
    }
    // The history is complete before any speech starts, whatever the output then does.
    if (!silent) speaker().output(text, interupt);
}

void speak(const std::string& text, const SpeakOptions& opts) {
    speak(text, opts.interupt, opts.store_in_history, opts.id, opts.silent);
}

std::vector<HistoryEntry> history() {
    std::lock_guard lock(state().mutex);
    return state().entries;
}

// The start index is size minus min(count, size): with 5 entries and count 2 it walks indices 3
// and 4. A count of 0 gives an empty list, and a count above the size gives all entries.
std::vector<std::string> last_texts(std::size_t count) {
    std::lock_guard lock(state().mutex);
    const auto& entries = state().entries;
    std::vector<std::string> texts;
    for (std::size_t i = entries.size() - std::min(count, entries.size()); i < entries.size(); ++i)
        texts.push_back(entries[i].text);
    return texts;
}

// Acquire pairs with the release increments, so a changed value is seen only together with the
// changed list.
std::uint64_t history_version() { return state().version.load(std::memory_order_acquire); }

// The version advances even when the list was already empty.
void clear_history_for_tests() {
    std::lock_guard lock(state().mutex);
    state().entries.clear();
    state().version.fetch_add(1, std::memory_order_release);
}

void set_focus_query_for_tests(std::function<bool()> has_focus) {
    std::lock_guard lock(state().mutex);
    state().focus_query = std::move(has_focus);
}

}  // namespace speech
