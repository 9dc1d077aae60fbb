#pragma once
// What the in-game screen reads of the keyboard and mouse between events: which keys and
// buttons are down, the modifier mask, and the mouse grab. SDL answers in the program; a test
// puts its own in place to hold keys and buttons.
#include <SDL.h>

#include <functional>

class InputState {
public:
    // Whether a key (by key code) is down in the reading it was taken from.
    using KeyboardState = std::function<bool(SDL_Keycode)>;

    virtual ~InputState() = default;
    // The keyboard as it stands now.
    virtual KeyboardState keyboard() = 0;
    // The modifier mask as it stands now.
    virtual Uint16 modifiers() = 0;
    // Whether mouse button `button` (1 left, 2 middle, 3 right) is down now.
    virtual bool mouse_button_down(int button) = 0;
    virtual bool mouse_grabbed() = 0;
    // Grabs the mouse: the pointer stays inside the window.
    virtual void grab_mouse() = 0;
};

// SDL's view of the keyboard and mouse. Without a window nothing is grabbed and the mouse
// counts as grabbed, so no grab is asked for again and again.
class SdlInputState final : public InputState {
public:
    explicit SdlInputState(SDL_Window* window) : window_(window) {}
    KeyboardState keyboard() override;
    Uint16 modifiers() override;
    bool mouse_button_down(int button) override;
    bool mouse_grabbed() override;
    void grab_mouse() override;

private:
    SDL_Window* window_;
};
