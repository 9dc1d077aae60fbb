/*
 * Runs a screen that plays a start sound and asks for a key, then binds the named action to the
 * first key pressed and speaks that key's name. The callback given to the constructor is what ends
 * the screen, because update itself always returns an empty result.
 */
#include "key_config_screen.h"

#include "audio/soundgroup.h"
#include "game.h"
#include "keyconfig.h"
#include "speech.h"

Key_config_screen::Key_config_screen(Game& game_, std::string func_, std::function<void()> options_menu)
    : State(game_), func(std::move(func_)), func_call(std::move(options_menu)) {}

void Key_config_screen::enter() {
    if (game.direct_soundgroup) game.direct_soundgroup->play("ui/keyconfig/start.ogg");
    speech::speak("Please press the key you want for " + func + ".");
}

ScreenResult Key_config_screen::update(const Events& events) {
    for (const InputEvent& event : events) {
        if (!event.is_key_down()) continue;
        speech::speak(keyconfig::key_name(event.key()));
        // set saves the whole table at once through its default autosave.
        if (game.keyconfig) game.keyconfig->set(event.key(), func);
        // The callback usually removes this screen; run a copy, and touch nothing after it.
        const std::function<void()> callback = func_call;
        if (callback) callback();
        break;
    }
    return {};
}

void Key_config_screen::exit() {
    if (game.direct_soundgroup) game.direct_soundgroup->play("ui/keyconfig/end.ogg");
    speech::speak("Done.", false);
}
