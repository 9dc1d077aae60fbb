#pragma once
// The volume mixer: a spoken sub-screen of the in-game screen with one slider per volume
// category. Tab walks the sliders, the arrows, Page Up/Down, Home and End change the chosen
// one, Enter or Escape closes it. While open it takes every key press of the frame; the releases
// of keys pressed before it opened go back to the in-game screen.
#include "state.h"

#include <memory>
#include <string>
#include <vector>

class AudioManager;

class volume_mixer : public State {
public:
    struct Slider {
        std::string label;  // the category name
        int volume = 0;
    };

    explicit volume_mixer(Game& game, State* parent = nullptr);

    std::shared_ptr<AudioManager> audio_mngr;
    std::vector<Slider> sliders;
    // The chosen slider; -1 until one is chosen, which stands for the last.
    int current_index = -1;

    void enter() override;
    void exit() override;
    // True: the in-game screen does none of its own key handling meanwhile; or, when keys
    // pressed before the mixer opened were let go, the list of those releases in order, so that
    // what they held in the game (push-to-talk, running, turning) ends there.
    ScreenResult update(const Events& events) override;

private:
    Slider& current_slider();
    void set_current_volume(int volume);
    void close();
    bool closed_ = false;
    // Keys pressed while the mixer was open and not yet let go: their releases are the mixer's.
    std::vector<SDL_Keycode> pressed_;
};
