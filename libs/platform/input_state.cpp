/*
 * Reads keys, modifiers, mouse buttons and the window grab straight from SDL's current state.
 */
#include "platform/input_state.h"

InputState::KeyboardState SdlInputState::keyboard() {
    int count = 0;
    const Uint8* flags = SDL_GetKeyboardState(&count);
    return [flags, count](SDL_Keycode key) {
        if (!flags) return false;
        const SDL_Scancode code = SDL_GetScancodeFromKey(key);
        // Keys without a scancode give SDL_SCANCODE_UNKNOWN; codes at or past count lie outside
        // SDL's array.
        return code > SDL_SCANCODE_UNKNOWN && code < count && flags[code] != 0;
    };
}

Uint16 SdlInputState::modifiers() { return static_cast<Uint16>(SDL_GetModState()); }

bool SdlInputState::mouse_button_down(int button) {
    // SDL_BUTTON(n) sets bit n-1 of the 32-bit mask, so only buttons 1 to 32 fit.
    if (button < 1 || button > 32) return false;
    return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(static_cast<Uint32>(button))) != 0;
}

bool SdlInputState::mouse_grabbed() { return !window_ || SDL_GetWindowGrab(window_) == SDL_TRUE; }

void SdlInputState::grab_mouse() {
    if (window_) SDL_SetWindowGrab(window_, SDL_TRUE);
}
