/*
 * Runs a text prompt on top of Text_model. run resets the editor and returns a stack entry whose
 * callable calls prompt_frame each frame. prompt_frame passes every key-down to ck, tracks held
 * keys in _key_times and posts their repeats as new events for the next frame. Enter and Escape
 * end in accept or cancel, which save the echo settings, lower the typing indicator and call the
 * handler.
 */
#include "virtual_input.h"

#include "clock.h"
#include "consts.h"
#include "game.h"
#include "networking.h"
#include "options.h"
#include "speech.h"

#include <algorithm>
#include <cstring>

namespace {

// Once raised, the typing indicator is lowered this many milliseconds after typing_clock
// restarted, even if typing goes on; the next edit raises it again.
constexpr double kTypingTimeoutMs = 50000;

}  // namespace

// hist_pos starts at the last history index, which is the blank slot accept keeps at the end, or
// at -1 when the history is empty.
Virtual_input::Virtual_input(Game& game_, const Json& kwargbs)
    : Text_model(kwargbs),
      game(game_),
      key_clock(game_.new_clock()),
      typing_clock(game_.new_clock()),
      hist_pos(static_cast<int>(game_.input_history.size()) - 1) {}

Virtual_input::~Virtual_input() = default;

// Held keys are forgotten and key_clock restarts, so no repeat of a key pressed before the reset
// fires afterwards.
void Virtual_input::clear() {
    Text_model::clear();
    _key_times.clear();
    key_clock->restart();
}

void Virtual_input::send_typing(bool value) {
    if (game.network) game.network->send(consts::CHANNEL_MISC, "set_typing", Json{{"typing", value}});
}

// typing_clock restarts here, so the timeout in prompt_frame counts from when the indicator went
// up; with may_send false the flag is still set but the server is not told.
void Virtual_input::raise_typing(bool may_send) {
    if (may_send) send_typing(true);
    typing = true;
    typing_clock->restart();
}

// Order matters: a password prompt still hiding is ended before clear. The default text is
// inserted, which echoes it and may raise typing. Only then are the clocks, history position,
// lines and line counter reset, since insert_character may have moved line_num. The entry captures
// this, so the editor must outlive it.
StackEntry Virtual_input::run(const std::string& message, bool validate, const std::string& default_text,
                              std::function<void(const std::string&)> handeler) {
    speech::speak(message, true, true, "text_entry_title");
    if (hidden_by_prompt_) end_password();
    clear();
    if (!default_text.empty()) insert_character(default_text);
    typing_clock->restart();
    hist_pos = static_cast<int>(game.input_history.size()) - 1;
    rebuild_lines();
    line_num = 0;
    return make_entry(game, [this, message, validate, handeler = std::move(handeler)]() {
        return prompt_frame(message, validate, handeler);
    });
}

StackEntry Virtual_input::run_password(const std::string& message,
                                       std::function<void(const std::string&)> handeler) {
    // The password ends before the caller's handler runs, on Enter and Escape alike; the handler
    // still gets the text, because accept passes it the string returned by current_text.
    StackEntry entry = run(message, false, "", [this, handeler = std::move(handeler)](const std::string& password) {
        end_password();
        if (handeler) handeler(password);
    });
    // hidden goes on after run, because run calls end_password, which would turn it off again.
    hidden = true;
    hidden_by_prompt_ = true;
    return entry;
}

void Virtual_input::end_password() {
    current_string.clear();
    _cursor = 0;
    selection.clear();
    start_selection = 0;
    end_selection = 0;
    selecting = false;
    rebuild_lines();
    line_num = 0;
    hidden = false;
    hidden_by_prompt_ = false;
}

ScreenResult Virtual_input::prompt_frame(std::string message, bool /*validate*/,
                                         std::function<void(const std::string&)> handeler) {
    // `message` and `handeler` are copies: a handler that removes this prompt from the stack
    // destroys the callable that holds the originals while the pass is still running.
    if (typing && typing_clock->elapsed() >= kTypingTimeoutMs) {
        typing = false;
        send_typing(false);
        typing_clock->restart();
    }
    const Events events = game.events;
    // Key-ups of keys this prompt never saw pressed (the Enter that opened it) belong to the
    // screen that holds it. The rest of the frame is still ours: a key-up skipped here would
    // leave its key repeating for ever.
    Events foreign_key_ups;
    for (const InputEvent& event : events) {
        if (event.is_key_down()) {
            // A key already held is not rescheduled, so a repeat key-down posted by post_repeat
            // does not push back its own next repeat. The first repeat comes
            // initial_key_repeating_time after the press.
            if (repeating_keys && !held_key(event.key())) {
                _key_times.emplace_back(event.key(),
                                        Held_key{key_clock->elapsed() + initial_key_repeating_time, event.text, event.mod()});
            }
            ck(event, message, handeler);
        } else if (event.is_key_up()) {
            const auto held = std::find_if(_key_times.begin(), _key_times.end(),
                                           [&](const auto& entry) { return entry.first == event.key(); });
            // A key-up of a held key stops its repeats.
            if (held == _key_times.end()) {
                foreign_key_ups.push_back(event);
            } else {
                _key_times.erase(held);
            }
        }
    }
    for (auto& [key, held] : _key_times) {
        // At most one repeat per key per frame. With the defaults and a press at 1000, a frame at
        // 1510 posts one repeat and sets 1550. A frame at 1620 posts one and sets 1600, so the
        // next frame posts again.
        if (key_clock->elapsed() >= held.next_time) {
            held.next_time += repeating_increment;
            post_repeat(key, held);
        }
    }
    if (!foreign_key_ups.empty()) return foreign_key_ups;
    return true;
}

Virtual_input::Held_key* Virtual_input::held_key(SDL_Keycode key) {
    for (auto& [code, held] : _key_times) {
        if (code == key) return &held;
    }
    return nullptr;
}

void Virtual_input::post_repeat(SDL_Keycode key, const Held_key& held) {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) {
        game.inject_events({InputEvent::key_down(key, held.mod, held.text)});
        return;
    }
    // The frame folds a text event into the key-down just before it, so the repeat reaches
    // the next frame exactly like the first press did.
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.timestamp = SDL_GetTicks();
    down.key.state = SDL_PRESSED;
    down.key.repeat = 0;
    down.key.keysym.sym = key;
    down.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    down.key.keysym.mod = held.mod;
    SDL_PushEvent(&down);
    // A text event holds a few bytes only; a longer text goes in pieces, cut between
    // characters, which the frame joins again.
    constexpr std::size_t kPieceBytes = sizeof(SDL_TextInputEvent::text) - 1;
    for (std::size_t from = 0; from < held.text.size();) {
        std::size_t to = std::min(from + kPieceBytes, held.text.size());
        while (to < held.text.size() && to > from && (static_cast<unsigned char>(held.text[to]) & 0xC0) == 0x80) --to;
        // If the whole piece is continuation bytes, the cut falls at the byte limit, so the loop
        // still advances.
        if (to == from) to = std::min(from + kPieceBytes, held.text.size());
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        text.text.timestamp = down.key.timestamp;
        std::memcpy(text.text.text, held.text.data() + from, to - from);
        SDL_PushEvent(&text);
        from = to;
    }
}

void Virtual_input::store_echo_settings() {
    options::set("repeat_chars", repeating_characters);
    options::set("repeat_words", repeating_words);
}

void Virtual_input::accept(const std::function<void(const std::string&)>& handeler) {
    store_echo_settings();
    if (!current_string.empty() && !hidden) {
        // The history ends with a blank slot: the text fills it and a new blank follows, so ["a",
        // ""] with "hi" becomes ["a", "hi", ""]. A hidden text is never stored.
        if (game.input_history.empty()) game.input_history.emplace_back();
        game.input_history.back() = current_text();
        game.input_history.emplace_back();
    }
    send_typing(false);
    typing = false;
    // The handler comes last, after the typing state is settled, since it may remove this prompt.
    if (handeler) handeler(current_text());
}

void Virtual_input::cancel(const std::function<void(const std::string&)>& handeler) {
    store_echo_settings();
    send_typing(false);
    typing = false;
    if (handeler) handeler("");
}

// hist_pos is clamped first, as the history may have changed since it was set. Past either end,
// the current text is spoken and selected unchanged. With ["a", "b", ""] and hist_pos 2, Alt+Up
// recalls "b" at 1 and then "a" at 0.
void Virtual_input::history_step(int direction) {
    const int last = static_cast<int>(game.input_history.size()) - 1;
    if (last < 0) return;
    hist_pos = std::clamp(hist_pos, 0, last);
    const int next = hist_pos + direction;
    if (next < 0 || next > last) {
        show_recalled(current_string, false);
        return;
    }
    hist_pos = next;
    show_recalled(virtual_input::decode(game.input_history[static_cast<std::size_t>(hist_pos)]), true);
}

void Virtual_input::ck(const InputEvent& event, const std::string& message,
                       const std::function<void(const std::string&)>& handeler) {
    const SDL_Keycode key = event.key();
    const Uint16 mod = event.mod();
    const bool shift = mod & KMOD_SHIFT;
    const bool ctrl = mod & KMOD_CTRL;
    const bool alt = mod & KMOD_ALT;
    switch (key) {
        case SDLK_RETURN:
            // Shift+Enter, or Enter when can_exit is off, inserts a CR LF line break instead of
            // accepting.
            if (can_exit && !shift) return accept(handeler);
            return insert_character("\r\n");
        case SDLK_ESCAPE:
            // With can_escape off, Escape falls through to typing whatever text its event carries.
            if (can_escape) return cancel(handeler);
            break;
        case SDLK_BACKSPACE:
            return ctrl ? delete_word() : delete_selection();
        case SDLK_DELETE:
            return delete_selection();
        case SDLK_TAB:
            return speech::speak(message, true, false);
        case SDLK_UP:
        case SDLK_DOWN:
            if (!alt) return line_step(key == SDLK_UP);
            return history_step(key == SDLK_UP ? -1 : 1);
        case SDLK_LEFT:
            if (!ctrl) return shift ? select_left() : cursor_left();
            if (shift) return select_word_left();
            move_word_left();
            return collapse_selection();
        case SDLK_RIGHT:
            if (!ctrl) return shift ? select_right() : cursor_right();
            if (shift) return select_word_right();
            move_word_right();
            return collapse_selection();
        case SDLK_HOME:
            return shift ? select_home() : go_home();
        case SDLK_END:
            return shift ? select_end() : go_end();
        case SDLK_a:
            if (ctrl) return select_all();
            break;
        case SDLK_c:
            if (ctrl) return copy();
            break;
        case SDLK_v:
            if (ctrl) return paste();
            break;
        case SDLK_F1:
            return switch_word_echo();
        case SDLK_F2:
            return switch_character_echo();
        default:
            break;
    }
    // Keys without a case, and a, c and v pressed without Ctrl, type the text their event carries.
    if (!event.text.empty()) type_text(event.text);
}
