#pragma once
// The volume mixer: a spoken sub-screen of the in-game screen with one slider per volume
// category. Tab walks the sliders, the arrows, Page Up/Down, Home and End change the chosen
// one, Enter or Escape closes it. While open it takes every key of the frame.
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
    // Always true: the in-game screen does none of its own key handling meanwhile.
    ScreenResult update(const Events& events) override;

private:
    Slider& current_slider();
    void set_current_volume(int volume);
    void close();
    bool closed_ = false;
};
