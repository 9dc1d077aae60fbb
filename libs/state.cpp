/*
 * Builds each frame's InputEvents from SDL events and gives every State its default stack
 * behaviour. InputEventBuilder folds text-input events into the key-down before them, or into a
 * made-up SDLK_UNKNOWN press, and drops key repeats together with their text. A State holds its
 * sub-states as shared pointers. Adding one enters it and then appends it; taking one off goes
 * through pop_entry or remove_entry, which erase first and exit afterwards. Only the last
 * sub-state is updated each frame. CallableState wraps a function and is never entered or exited.
 */
#include "state.h"

#include "speech.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Both the union's type and key.type are set, and the scancode is derived from the key, so a
// handler reading either field sees a consistent press.
InputEvent key_event(Uint32 type, SDL_Keycode key, Uint16 mod) {
    InputEvent event;
    event.sdl.type = type;
    event.sdl.key.type = type;
    event.sdl.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.sdl.key.keysym.sym = key;
    event.sdl.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.sdl.key.keysym.mod = mod;
    return event;
}

}  // namespace

InputEvent InputEvent::key_down(SDL_Keycode key, Uint16 mod, std::string text) {
    InputEvent event = key_event(SDL_KEYDOWN, key, mod);
    event.text = std::move(text);
    return event;
}

InputEvent InputEvent::key_up(SDL_Keycode key, Uint16 mod) { return key_event(SDL_KEYUP, key, mod); }

void InputEventBuilder::add(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
            // Any new key-down ends the attachment to the previous press, whether or not this one
            // is kept.
            typed_by_.reset();
            // Held keys give one key-down; only the text prompt repeats keys, itself.
            in_dropped_repeat_ = event.key.repeat != 0;
            if (in_dropped_repeat_) return;
            list_.push_back(InputEvent{event, {}});
            typed_by_ = list_.size() - 1;
            return;
        case SDL_TEXTINPUT:
            if (in_dropped_repeat_) return;
            // Text with nothing to attach to gets a made-up key-down and key-up pair, with
            // typed_by_ pointing at the key-down. Later pieces before another event join the same
            // press, so "ab" arriving as "a" then "b" yields one key-down with text "ab", followed
            // by its key-up.
            if (!typed_by_) {
                list_.push_back(InputEvent::key_down(SDLK_UNKNOWN));
                list_.push_back(InputEvent::key_up(SDLK_UNKNOWN));
                typed_by_ = list_.size() - 2;
            }
            list_[*typed_by_].text += event.text.text;
            return;
        case SDL_TEXTEDITING:
            // The input method's unfinished text: only what it commits is typed.
            return;
        // Every other event, a real key-up included, ends both the attachment and a dropped
        // repeat.
        default:
            typed_by_.reset();
            in_dropped_repeat_ = false;
            list_.push_back(InputEvent{event, {}});
    }
}

State::State(Game& game_, State* parrent_) : game(game_), parrent(parrent_) {}

void State::enter() {
    // Entering may add sub-states; walk a copy so the walk sees the list as it was.
    auto entries = substates;
    for (const auto& entry : entries) {
        if (entry && !entry->is_plain_callable()) entry->enter();
    }
}

void State::exit() {
    auto entries = substates;
    for (const auto& entry : entries) {
        if (entry && !entry->is_plain_callable()) entry->exit();
    }
}

ScreenResult State::update(const Events& events) {
    if (substates.empty()) return false;
    // Held for the call: the entry may remove itself while it runs.
    StackEntry last = substates.back();
    if (!last) return false;
    return last->update(events);
}

// The sub-state is entered before it is appended, so an exception from enter leaves it out of the
// list. The same pointer is returned for the caller to keep.
StackEntry State::add_substate(StackEntry substate) {
    if (!substate) return substate;
    if (!substate->is_plain_callable()) substate->enter();
    substates.push_back(substate);
    return substate;
}

StackEntry State::pop_last_substate() { return pop_entry(substates); }

// The old last entry is exited before the new one is entered. With an empty list, this only adds.
StackEntry State::replace_last_substate(StackEntry substate) {
    pop_last_substate();
    return add_substate(std::move(substate));
}

// Pops even when there is nothing to pop, and speaks the message in either case.
void State::cancel(const std::string& message) {
    pop_last_substate();
    speech::speak(message);
}

bool State::remove_substate(const State* substate) { return remove_entry(substates, substate); }

// The entry is already erased when exit runs. Only std::out_of_range from exit is absorbed,
// turning the result into nullptr; any other exception propagates with the entry still gone.
StackEntry pop_entry(std::vector<StackEntry>& entries) {
    if (entries.empty()) return nullptr;
    StackEntry last = entries.back();
    entries.pop_back();
    if (last && !last->is_plain_callable()) {
        try {
            last->exit();
        } catch (const std::out_of_range&) {
            return nullptr;  // the entry stays removed
        }
    }
    return last;
}

// Matches by address. The entry is erased before it is exited so that exit may change the list,
// and `removed` keeps it alive through its own exit.
bool remove_entry(std::vector<StackEntry>& entries, const State* entry) {
    auto found = std::find_if(entries.begin(), entries.end(), [entry](const StackEntry& e) { return e.get() == entry; });
    if (found == entries.end()) return false;
    StackEntry removed = *found;
    entries.erase(found);
    if (!removed->is_plain_callable()) removed->exit();
    return true;
}

CallableState::CallableState(Game& game_, std::function<ScreenResult()> function)
    : State(game_), function_(std::move(function)) {}

ScreenResult CallableState::update(const Events&) {
    // Whoever runs an entry holds it for the call, so the function outlives a callable that
    // removes its own entry.
    if (!function_) return false;
    return function_();
}
