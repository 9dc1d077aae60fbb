/*
 * Tests the volume mixer screen as a substate on top of a bare parent State. Each test drives the
 * mixer with batches of synthetic key events and checks the speech it prints and the category
 * volumes the audio manager holds. The fixture builds a fresh Game and parent for every test after
 * resetting options and speech history; open() pushes a mixer and swallows its opening
 * announcement. The tests cover Tab order among the ten sliders, the limits of each volume key,
 * closing, and which key releases the mixer hands back to the screen beneath.
 */
#include "volume_mixer.h"

#include "audio_manager.h"
#include "game.h"
#include "options.h"
#include "platform/window.h"
#include "speech.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sstream>

namespace {

using Lines = std::vector<std::string>;

class VolumeMixer : public ::testing::Test {
protected:
    // Options and speech history are reset first, so each test starts from the same settings and
    // an empty speech log before the Game is built.
    VolumeMixer() {
        options::reset_for_tests();
        speech::clear_history_for_tests();
        // The program's entry makes the per-user folder before it builds the game.
        std::filesystem::create_directories(options::config_dirs().user_config_dir);
        game = std::make_unique<Game>();
        parent = std::make_unique<State>(*game);
    }

    template <typename F>
    Lines spoken(F&& calls) {
        // Returns the lines spoken while the callable runs, in order, so a test compares exactly
        // what one batch of keys said.
        return test_support::printed_speech(std::forward<F>(calls));
    }
    // Adds the mixer to the parent and discards the "volume mixer." line spoken on opening, so
    // later captures start with the first key's speech.
    std::shared_ptr<volume_mixer> open() {
        auto mixer = std::make_shared<volume_mixer>(*game, parent.get());
        (void)spoken([&] { parent->add_substate(mixer); });
        return mixer;
    }
    // Each pair becomes one key-down event with its modifier, in the order given; no releases are
    // added.
    static Events keys(std::initializer_list<std::pair<SDL_Keycode, Uint16>> pressed) {
        Events events;
        for (const auto& [key, mod] : pressed) events.push_back(InputEvent::key_down(key, mod));
        return events;
    }

    std::unique_ptr<Game> game;
    std::unique_ptr<State> parent;
};

TEST_F(VolumeMixer, TabWalksTheTenSlidersBothWays) {
    // Master is set to 80 so it reads apart from the other sliders, which stay at 100.
    game->audio_mngr->set_volume("master", 80);
    auto mixer = std::make_shared<volume_mixer>(*game, parent.get());
    EXPECT_EQ(spoken([&] { parent->add_substate(mixer); }), Lines{"volume mixer."});
    ASSERT_EQ(mixer->sliders.size(), 10u);
    EXPECT_EQ(mixer->sliders.back().label, "miscelaneous");

    // The first Tab lands on slider 0 (master); Shift-Tab then wraps to the last slider, and a
    // second Shift-Tab steps back one more, to sound_source. Each move speaks the label and the
    // volume as a percentage.
    Lines said = spoken([&] { mixer->update(keys({{SDLK_TAB, KMOD_NONE}, {SDLK_TAB, KMOD_LSHIFT}, {SDLK_TAB, KMOD_LSHIFT}})); });
    EXPECT_EQ(said, (Lines{"master. Slider: 80%", "miscelaneous. Slider: 100%", "sound_source. Slider: 100%"}));
    // From sound_source, Tab goes forward to the last slider and then wraps round to master.
    said = spoken([&] { mixer->update(keys({{SDLK_TAB, KMOD_NONE}, {SDLK_TAB, KMOD_NONE}})); });
    EXPECT_EQ(said, (Lines{"miscelaneous. Slider: 100%", "master. Slider: 80%"}));

    auto fresh = open();
    // On a freshly opened mixer the first Shift-Tab lands on the last slider, just as the first
    // Tab lands on the first.
    said = spoken([&] { fresh->update(keys({{SDLK_TAB, KMOD_LSHIFT}})); });
    EXPECT_EQ(said, Lines{"miscelaneous. Slider: 100%"});
}

TEST_F(VolumeMixer, VolumeKeysStayWithinTheirLimits) {
    // Each case sets the miscelaneous volume, opens a mixer and presses one key with no Tab first,
    // so the key acts on the miscelaneous slider.
    struct Case {
        int start;
        SDL_Keycode key;
        int expected;  // -1: nothing changes and nothing is said
    };
    // Down and Up step by 1 and PageDown and PageUp by 10, within 1 to 100; a page step that would
    // pass a limit does nothing (91 with PageUp, 10 with PageDown). Home goes to 100 and End to 1,
    // and End speaks 1 even when already there. From 0 only raising keys act: Up gives 1 and
    // PageUp 10, while End and Down leave it at 0.
    const Case cases[] = {
        {50, SDLK_DOWN, 49},     {1, SDLK_DOWN, -1},     {50, SDLK_UP, 51},       {100, SDLK_UP, -1},
        {50, SDLK_HOME, 100},    {100, SDLK_HOME, -1},   {90, SDLK_PAGEUP, 100},  {91, SDLK_PAGEUP, -1},
        {11, SDLK_PAGEDOWN, 1},  {10, SDLK_PAGEDOWN, -1}, {50, SDLK_END, 1},      {1, SDLK_END, 1},
        {0, SDLK_END, -1},       {0, SDLK_UP, 1},        {0, SDLK_PAGEUP, 10},    {0, SDLK_DOWN, -1},
        {50, SDLK_KP_ENTER, -1}, {50, SDLK_a, -1},
    };
    for (const Case& c : cases) {
        game->audio_mngr->set_volume("miscelaneous", c.start);
        auto mixer = open();
        const Lines said = spoken([&] { mixer->update(keys({{c.key, KMOD_NONE}})); });
        const int now = static_cast<int>(game->audio_mngr->category_volume("miscelaneous"));
        if (c.expected < 0) {
            EXPECT_EQ(said, Lines{}) << c.start << " " << c.key;
            EXPECT_EQ(now, c.start) << c.start << " " << c.key;
        } else {
            EXPECT_EQ(said, Lines{std::to_string(c.expected)}) << c.start << " " << c.key;
            EXPECT_EQ(now, c.expected) << c.start << " " << c.key;
        }
        // Taking the mixer off the parent keeps the next case's open() from stacking a second
        // mixer on this one.
        parent->substates.clear();
    }
}

TEST_F(VolumeMixer, ClosingRemovesOnlyTheMixer) {
    auto beneath = std::make_shared<State>(*game);
    parent->add_substate(beneath);
    auto mixer = open();
    game->audio_mngr->set_volume("miscelaneous", 50);
    // The slider keeps its own copy of the volume, read when the mixer opened, so it is set to
    // match the category volume changed after opening.
    mixer->sliders.back().volume = 50;
    Events events = keys({{SDLK_ESCAPE, KMOD_NONE}, {SDLK_RETURN, KMOD_NONE}, {SDLK_UP, KMOD_NONE}});
    // The F7 release goes first, so it is handled before the close within the same batch.
    events.insert(events.begin(), InputEvent::key_up(SDLK_F7));
    ScreenResult result;
    const Lines said = spoken([&] { result = mixer->update(events); });
    // F7 went down before the mixer opened: its release is handed back.
    const Events* handed = result_events(result);
    ASSERT_NE(handed, nullptr);
    ASSERT_EQ(handed->size(), 1u);
    EXPECT_EQ(handed->front().key(), SDLK_F7);
    // Escape and Return together give a single "closed", and the Up after them in the same batch
    // is still applied, raising 50 to 51.
    EXPECT_EQ(said, (Lines{"closed", "51"}));
    // Only the mixer is taken off the parent; the State beneath it stays.
    ASSERT_EQ(parent->substates.size(), 1u);
    EXPECT_EQ(parent->substates.front(), beneath);
    EXPECT_EQ(game->audio_mngr->category_volume("miscelaneous"), 51);
}

// Keys pressed while the mixer is open are its own, releases included; the releases of keys held
// down before it opened go back to the screen beneath, in order, and nothing else does.
TEST_F(VolumeMixer, ReleasesOfKeysPressedBeforeItOpenedAreHandedBack) {
    auto mixer = open();
    const auto up = [](SDL_Keycode key) { return InputEvent::key_up(key); };
    ScreenResult result;
    (void)spoken([&] { result = mixer->update(keys({{SDLK_TAB, KMOD_NONE}, {SDLK_w, KMOD_NONE}})); });
    // Presses made while the mixer is open are consumed, so update reports true instead of events
    // to pass on.
    EXPECT_TRUE(result_is_true(result));
    (void)spoken([&] { result = mixer->update({up(SDLK_TAB), up(SDLK_w), InputEvent::key_down(SDLK_UP)}); });
    EXPECT_TRUE(result_is_true(result));

    (void)spoken([&] { result = mixer->update({up(SDLK_g), up(SDLK_UP), up(SDLK_LSHIFT)}); });
    // Up was pressed while the mixer was open, so its release is kept; g and left Shift were never
    // pressed here, so their releases come back in their original order.
    const Events* handed = result_events(result);
    ASSERT_NE(handed, nullptr);
    ASSERT_EQ(handed->size(), 2u);
    EXPECT_EQ(handed->at(0).key(), SDLK_g);
    EXPECT_EQ(handed->at(1).key(), SDLK_LSHIFT);
}

}  // namespace
