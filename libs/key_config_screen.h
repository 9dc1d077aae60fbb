#pragma once
// Binds one binding name to the next key the user presses. The key binding menu makes one per
// binding it lists; the callback it passes removes this screen (which says "Done.").
#include "state.h"

#include <functional>
#include <string>

class Key_config_screen : public State {
public:
    Key_config_screen(Game& game, std::string func, std::function<void()> options_menu);

    std::string func;
    std::function<void()> func_call;

    void enter() override;
    // Binds the first key pressed in the frame (every key counts, Escape and modifier keys
    // included), stores it in the user's file at once and runs the callback.
    ScreenResult update(const Events& events) override;
    void exit() override;
};
