/*
 * Builds one slider per volume category from the game's audio manager and passes each change back
 * to the manager by its label. When there is no manager, or it lists no categories, the fixed
 * category names are used at 100. `update` walks the frame's events in order: it records and
 * handles key presses, swallows the releases of keys it saw pressed, and hands every other release
 * back to the caller. `close` runs only once and detaches the mixer from its parent's substates or
 * from the game.
 */
#include "volume_mixer.h"

#include "audio_manager.h"
#include "game.h"
#include "speech.h"

#include <algorithm>
#include <cmath>

volume_mixer::volume_mixer(Game& game_, State* parent) : State(game_, parent), audio_mngr(game_.audio_mngr) {
    if (audio_mngr) {
        for (const VolumeCategory& category : audio_mngr->volume_categories) {
            // Stored volumes are rounded to the nearest whole number, halves away from zero: 72.5
            // becomes 73.
            sliders.push_back({category.name, static_cast<int>(std::lround(category.volume))});
        }
    }
    // The slider list is never empty, so the index -1 always names a slider.
    if (sliders.empty()) {
        for (const char* name : kVolumeCategoryNames) sliders.push_back({name, 100});
    }
}

void volume_mixer::enter() {
    State::enter();
    speech::speak("volume mixer.");
}

void volume_mixer::exit() {
    State::exit();
    speech::speak("closed");
}

volume_mixer::Slider& volume_mixer::current_slider() {
    const int count = static_cast<int>(sliders.size());
    // With 4 sliders, the unchosen index -1 reads slider 3, the last.
    return sliders[static_cast<std::size_t>(current_index < 0 ? count - 1 : current_index)];
}

void volume_mixer::set_current_volume(int volume) {
    Slider& slider = current_slider();
    slider.volume = volume;
    // The slider keeps the new value even when there is no manager to apply it to.
    if (audio_mngr) audio_mngr->set_volume(slider.label, volume);
    speech::speak(std::to_string(volume));
}

void volume_mixer::close() {
    // A second Enter or Escape in the same frame must not take away whatever screen now
    // stands where the mixer stood.
    if (closed_) return;
    closed_ = true;
    // With a parent, the mixer leaves as one of its substates; otherwise the game itself removes
    // it.
    if (parrent) {
        parrent->remove_substate(this);
    } else {
        game.remove(this);
    }
}

ScreenResult volume_mixer::update(const Events& events) {
    State::update(events);
    const int count = static_cast<int>(sliders.size());
    Events handed_back;
    for (const InputEvent& event : events) {
        if (event.is_key_up()) {
            // A release is swallowed only if its key was pressed while the mixer was open. Every
            // other release goes back, in arrival order.
            const auto own = std::find(pressed_.begin(), pressed_.end(), event.key());
            if (own == pressed_.end()) handed_back.push_back(event);
            else pressed_.erase(own);
            continue;
        }
        if (!event.is_key_down()) continue;
        // A repeated press of a held key is stored once, so its single release clears it.
        if (std::find(pressed_.begin(), pressed_.end(), event.key()) == pressed_.end())
            pressed_.push_back(event.key());
        // Read before the switch, so for Tab this is the old slider's value, which Tab never uses.
        const int v = current_slider().volume;
        switch (event.key()) {
            case SDLK_TAB:
                if (event.mod() & KMOD_SHIFT) {
                    // From the unchosen -1, Tab goes to slider 0 and Shift+Tab to the last. With 4
                    // sliders, Shift+Tab at 0 wraps to 3 and Tab at 3 wraps to 0.
                    current_index = current_index > 0 ? current_index - 1 : count - 1;
                } else {
                    current_index = current_index < count - 1 ? current_index + 1 : 0;
                }
                speech::speak(current_slider().label + ". Slider: " + std::to_string(current_slider().volume) + "%");
                break;
            case SDLK_RETURN:
            case SDLK_ESCAPE:
                close();
                break;
            case SDLK_DOWN:
                // The keys never go below 1. Down stops at 1, End sets 1, and Page Down acts only
                // from 11 up (15 becomes 5, 10 stays). A stored 0 is left alone.
                if (v > 1) set_current_volume(v - 1);
                break;
            case SDLK_END:
                if (v > 0) set_current_volume(1);
                break;
            case SDLK_PAGEDOWN:
                if (v >= 11) set_current_volume(v - 10);
                break;
            case SDLK_UP:
                // Up stops at 100, and Page Up acts only up to 90 (85 becomes 95, 95 stays).
                if (v < 100) set_current_volume(v + 1);
                break;
            case SDLK_HOME:
                if (v < 100) set_current_volume(100);
                break;
            case SDLK_PAGEUP:
                if (v <= 90) set_current_volume(v + 10);
                break;
            default:
                break;
        }
    }
    // Releases that belong to keys held before the mixer opened are returned so the caller can end
    // what they held; otherwise `true`.
    if (!handed_back.empty()) return handed_back;
    return true;
}
