#pragma once
// The one text editor (`game.input`). Every typed answer of the client passes through it:
// `run` announces a question, resets the editor and returns the per-frame prompt that a
// screen puts on the stack or among its sub-states; Enter hands the text to the handler,
// Escape hands it the empty text. The editing itself is Text_model's.
#include "platform/json.h"
#include "state.h"
#include "virtual_input_model.h"

#include <SDL.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Clock;
class Game;

class Virtual_input : public Text_model {
public:
    // A held key: when it next repeats (on key_clock), and the text and modifiers of the
    // press, which every repeat carries.
    struct Held_key {
        double next_time = 0;
        std::string text;
        Uint16 mod = KMOD_NONE;
    };

    explicit Virtual_input(Game& game, const Json& kwargbs = Json::object());
    ~Virtual_input() override;

    Game& game;
    std::shared_ptr<Clock> key_clock;
    std::shared_ptr<Clock> typing_clock;
    int hist_pos = 0;
    // Keys held while the prompt runs, in the order they were pressed.
    std::vector<std::pair<SDL_Keycode, Held_key>> _key_times;

    void clear() override;

    // `default_text` is the text the editor starts with; `handeler` gets the accepted text
    // (or "" on Escape). `validate` is carried along and has no effect.
    StackEntry run(const std::string& message, bool validate = false, const std::string& default_text = "",
                   std::function<void(const std::string&)> handeler = {});
    // A prompt that asks for a password: as `run`, with `hidden` on until the handler has the
    // text, so the password is never spoken, shown, copied or kept in the history.
    StackEntry run_password(const std::string& message, std::function<void(const std::string&)> handeler);

    // One frame of a prompt: every event of the frame is handled; the result is true, or,
    // when some key-ups were of keys the prompt never saw pressed, the list of those key-ups
    // for the screen that holds the prompt.
    ScreenResult prompt_frame(std::string message, bool validate, std::function<void(const std::string&)> handeler);

    // The key table: acts on one key-down.
    void ck(const InputEvent& event, const std::string& message,
            const std::function<void(const std::string&)>& handeler);

protected:
    void raise_typing(bool may_send) override;
    // The one place the typing indicator reaches the server (when a client is connected).
    virtual void send_typing(bool value);

private:
    void accept(const std::function<void(const std::string&)>& handeler);
    void cancel(const std::function<void(const std::string&)>& handeler);
    void history_step(int direction);
    void store_echo_settings();
    void post_repeat(SDL_Keycode key, const Held_key& held);
    Held_key* held_key(SDL_Keycode key);
    // Turns off the hiding of a password prompt and forgets the password, selection included,
    // so that nothing of it reaches the next prompt's copy or deletion messages.
    void end_password();

    // `hidden` was turned on by a password prompt rather than by the editor's options, so it
    // goes off again also when that prompt is left without an answer.
    bool hidden_by_prompt_ = false;
};
