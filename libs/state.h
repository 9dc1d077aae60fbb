#pragma once
// Screens and sub-screens. Everything on the game's stack, and everything a screen holds as
// a sub-state, is a `State`: a plain per-frame callable (a text prompt, the login wait) is
// wrapped in a small adapter so the stack is one type.
#include <SDL.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

class Game;

// The one input event the screens see: SDL's event plus, for a key-down, the text that the
// press typed (taken from the SDL_TEXTINPUT that follows it; empty for keys that type nothing).
// Key-downs that SDL marks as repeats never become an InputEvent.
struct InputEvent {
    SDL_Event sdl{};
    std::string text;

    Uint32 type() const { return sdl.type; }
    bool is_key_down() const { return sdl.type == SDL_KEYDOWN; }
    bool is_key_up() const { return sdl.type == SDL_KEYUP; }
    // Key code and modifier bits of a key event (0 for other events).
    SDL_Keycode key() const { return is_key_down() || is_key_up() ? sdl.key.keysym.sym : 0; }
    Uint16 mod() const { return is_key_down() || is_key_up() ? sdl.key.keysym.mod : 0; }

    static InputEvent key_down(SDL_Keycode key, Uint16 mod = KMOD_NONE, std::string text = {});
    static InputEvent key_up(SDL_Keycode key, Uint16 mod = KMOD_NONE);
};

using Events = std::vector<InputEvent>;

// Builds the frame's events from SDL's, fed in the order they were polled: the text of an
// SDL_TEXTINPUT goes into the key-down just before it (a long text comes in several pieces,
// all of them its); text with no key-down before it (an input method, a compose key, pasted
// or emoji text) is typed as if one key produced it, as a key-down with that text and its
// key-up; a key-down that SDL marks as a repeat is dropped, and its text with it.
class InputEventBuilder {
public:
    explicit InputEventBuilder(Events& list) : list_(list) {}
    void add(const SDL_Event& event);

private:
    Events& list_;
    // The key-down that the next text belongs to, while no other event came between.
    std::optional<std::size_t> typed_by_;
    bool in_dropped_repeat_ = false;
};

// What a screen's update or a per-frame callable returns: nothing, false, true, or a list of
// events. The frame ignores it; a screen holding sub-states reads it (true: the sub-state
// used this frame's input; a list: the events to handle instead of the frame's).
using ScreenResult = std::variant<std::monostate, bool, Events>;

inline bool result_is_true(const ScreenResult& result) {
    const bool* value = std::get_if<bool>(&result);
    return value && *value;
}
inline const Events* result_events(const ScreenResult& result) { return std::get_if<Events>(&result); }

class State;
using StackEntry = std::shared_ptr<State>;

class State {
public:
    explicit State(Game& game, State* parrent = nullptr);
    virtual ~State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    Game& game;
    // The screen holding this one as a sub-state; nullptr for an entry of the game's stack.
    // Not owned: the holder outlives what it holds.
    State* parrent;
    std::vector<StackEntry> substates;

    virtual void enter();
    virtual ScreenResult update(const Events& events);
    virtual void exit();
    virtual StackEntry add_substate(StackEntry substate);
    // The removed entry, or nullptr when there was none.
    virtual StackEntry pop_last_substate();
    virtual StackEntry replace_last_substate(StackEntry substate);
    virtual void cancel(const std::string& message = "Canceled.");

    // Removes `substate` wherever it stands in the list (then exits it); false when it is not
    // there. A screen that closes itself uses this, so that whatever its action pushed over
    // it stays.
    bool remove_substate(const State* substate);

    // True for the adapter of a plain callable: it is neither entered nor exited and is
    // called without the events.
    virtual bool is_plain_callable() const { return false; }
};

// The one rule for taking an entry off the game's stack or a screen's sub-states: it is
// removed first, then exited (a plain callable is never exited).
// The last entry, or nullptr when there is none.
StackEntry pop_entry(std::vector<StackEntry>& entries);
// `entry` wherever it stands; false when it is not there.
bool remove_entry(std::vector<StackEntry>& entries, const State* entry);

// A plain per-frame callable as a stack entry or sub-state.
class CallableState final : public State {
public:
    CallableState(Game& game, std::function<ScreenResult()> function);
    void enter() override {}
    void exit() override {}
    ScreenResult update(const Events& events) override;
    bool is_plain_callable() const override { return true; }

private:
    std::function<ScreenResult()> function_;
};

// Wraps a callable (returning a ScreenResult, a bool, or nothing) as a stack entry.
template <typename F>
StackEntry make_entry(Game& game, F function) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        return std::make_shared<CallableState>(game, [f = std::move(function)]() mutable -> ScreenResult {
            f();
            return {};
        });
    } else {
        return std::make_shared<CallableState>(
            game, [f = std::move(function)]() mutable -> ScreenResult { return ScreenResult(f()); });
    }
}
