// Moving between buffers and items, and the commands on the current buffer.
#include "buffer.h"

#include "platform/clipboard.h"
#include "speech.h"
#include "values.h"

#include <algorithm>
#include <utility>

namespace buffer {

namespace {

std::int64_t buffer_count() { return static_cast<std::int64_t>(buffers().size()); }

// Non-negative place of a position that may count from the end.
std::size_t resolved(std::int64_t position) {
    // A position that list_index cannot place falls back to 0, the first buffer.
    return values::list_index(position, buffers().size()).value_or(0);
}

}  // namespace

// dir 1 steps to the previous buffer and 2 to the next, both held at the ends; 3 jumps to the
// first and 4 to the last; any other value keeps the place. It speaks even when held: with 3
// buffers at place 2, dir 2 keeps 2 and says "3 of 3".
void cycle(int dir) {
    std::int64_t& position = bufferindex();
    const std::int64_t last = buffer_count() - 1;
    switch (dir) {
    case 1: position = std::max<std::int64_t>(position - 1, 0); break;
    case 2: position = std::min(position + 1, last); break;
    case 3: position = 0; break;
    case 4: position = last; break;
    default: break;
    }
    const buffer& current = current_buffer();
    std::string text = current.name + (current.muted ? " (muted)" : "") + ". " + std::to_string(current.items.size()) +
                       ". " + std::to_string(resolved(position) + 1) + " of " + std::to_string(buffer_count());
    speech::speak(text, true, true, "buffer_name");
}

// The directions are the same as in cycle, but a step past either end is undone and nothing is
// spoken, so the user hears silence at the first or last item.
void cycle_item(int dir) {
    buffer& current = current_buffer();
    const auto count = static_cast<std::int64_t>(current.items.size());
    bool speak = true;
    switch (dir) {
    case 1:
        if (--current.index < 0) {
            current.index = 0;
            speak = false;
        }
        break;
    case 2:
        if (++current.index >= count) {
            current.index = count - 1;
            speak = false;
        }
        break;
    case 3: current.index = 0; break;
    case 4: current.index = count - 1; break;
    default: break;
    }
    if (speak) current.speak_item();
}

// Swaps the current buffer with its neighbour and moves bufferindex along, so the same buffer
// stays current. From place 1, dir 1 swaps places 1 and 0 and says "moved to 1".
void move(int dir) {
    std::int64_t& position = bufferindex();
    if (position <= 0 && dir == 1) {
        speech::speak("Top");
        return;
    }
    if (position >= buffer_count() - 1 && dir == 2) {
        speech::speak("Bottom");
        return;
    }
    if (dir != 1 && dir != 2) return;
    const std::int64_t step = dir == 1 ? -1 : 1;
    auto& list = buffers();
    std::swap(list[resolved(position)], list[resolved(position + step)]);
    position += step;
    speech::speak(current_buffer().name + " moved to " + std::to_string(resolved(position) + 1));
}

void toggle_mute() {
    buffer& current = current_buffer();
    current.muted = !current.muted;
    speech::speak(current.name + (current.muted ? " muted" : " unmuted"));
}

void toggle_interrupt() {
    buffer& current = current_buffer();
    current.interrupt = !current.interrupt;
    speech::speak(current.name + (current.interrupt ? " interrupting" : " polite"));
}

void copy_item() {
    buffer& current = current_buffer();
    // list_index checks the item index against the item count; an empty buffer, or an index it
    // cannot place, gives no position.
    auto position = values::list_index(current.index, current.items.size());
    if (!position) {
        speech::speak("No events.");
        return;
    }
    clipboard::put(current.items[*position]->text);
    speech::speak("Copied");
}

void speak_total_item_count() {
    std::size_t total = 0;
    for (const auto& b : buffers()) total += b->items.size();
    speech::speak(std::to_string(total) + " items across " + std::to_string(buffers().size()) + " buffers.");
}

void remove_buffer() {
    buffer& current = current_buffer();
    // The module always keeps one buffer: every operation needs a current one.
    if (current.permanent || buffers().size() == 1) {
        speech::speak("This buffer is permanent.");
        return;
    }
    // Spoken before the erase, while current still refers to the buffer being removed.
    speech::speak(current.name + " removed.");
    const std::size_t place = resolved(bufferindex());
    buffers().erase(buffers().begin() + static_cast<std::ptrdiff_t>(place));
    // The previous buffer becomes current: removing place 1 of three leaves place 0. Removing
    // place 0 leaves -1, which resolved takes as counting from the end.
    bufferindex() = static_cast<std::int64_t>(place) - 1;
}

}  // namespace buffer
