#pragma once
// Keys and mouse buttons a test holds down, read by the in-game screen in place of SDL's.
#include "platform/input_state.h"

#include <set>

namespace test_support {

class HeldInput : public InputState {
public:
    std::set<SDL_Keycode> keys;
    std::set<int> buttons;
    Uint16 mods = KMOD_NONE;
    bool grabbed = false;
    int grabs = 0;

    KeyboardState keyboard() override {
        return [this](SDL_Keycode key) { return keys.contains(key); };
    }
    Uint16 modifiers() override { return mods; }
    bool mouse_button_down(int button) override { return buttons.contains(button); }
    bool mouse_grabbed() override { return grabbed; }
    void grab_mouse() override {
        grabbed = true;
        ++grabs;
    }
};

}  // namespace test_support
