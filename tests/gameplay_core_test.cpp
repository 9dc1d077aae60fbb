// The in-game screen's frame: its key tables, the order in which it hands input to them, the
// drowning step, the mouse, the screens it opens over the world, the sonar and the music volume.
#include "gameplay.h"

#include "audio_manager.h"
#include "camera.h"
#include "clock.h"
#include "consts.h"
#include "event_handeler.h"
#include "keyconfig.h"
#include "menu.h"
#include "networking.h"
#include "objects/player.h"
#include "options.h"
#include "platform/input_state.h"
#include "support/game_driver.h"
#include "support/game_server.h"
#include "support/held_input.h"
#include "volume_mixer.h"
#include "weapons/weapon.h"
#include "weapons/weaponmanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using test_support::GameServer;
using test_support::HeldInput;
using test_support::press;
using test_support::release;

// Builds a mouse button event with only its type and button number set; in these tests button 1
// comes out as the game's "left" flag and button 2 as "middle".
InputEvent mouse_button(Uint32 type, Uint8 button) {
    InputEvent event;
    event.sdl.type = type;
    event.sdl.button.button = button;
    return event;
}
// A wheel event carrying only the vertical amount; in the wheel test a negative y moves to a
// higher slot, and a zero or positive y moves to a lower one.
InputEvent wheel(Sint32 y) {
    InputEvent event;
    event.sdl.type = SDL_MOUSEWHEEL;
    event.sdl.wheel.y = y;
    return event;
}
// A motion event with only the horizontal relative move set, which is what mouse look turns by.
InputEvent motion(Sint32 dx) {
    InputEvent event;
    event.sdl.type = SDL_MOUSEMOTION;
    event.sdl.motion.xrel = dx;
    return event;
}

// Fixture for a lone Gameplay screen: its input is swapped for `held`, so each frame's polled
// keys, buttons and modifiers are whatever the test put there, and `log` collects what the
// recorders placed by `record` see.
class GameplayCoreTest : public test_support::GameTest {
protected:
    // The screen is built but not put on the game's stack; update() drives it directly, and tests
    // that need whole frames append it themselves.
    std::shared_ptr<Gameplay> make_gameplay() {
        auto screen = std::make_shared<Gameplay>(game());
        screen->input = held;
        return screen;
    }
    // Puts a recorder in place of the action of `key` in each table, keeping its place.
    void record(Gameplay& screen, SDL_Keycode key, const std::string& name) {
        // The Uint16 each action gets is the modifier mask (the tests call actions with KMOD
        // values); the recorders drop it, so a log line names only the table and the key.
        screen.keys_held.add(key, [this, name](Uint16) { log.push_back("held " + name); });
        screen.keys_pressed.add(key, [this, name](Uint16) { log.push_back("pressed " + name); });
        screen.keys_released.add(key, [this, name](Uint16) { log.push_back("released " + name); });
    }

    // Shared so the fixture and the screen read the same object: tests change its keys, buttons
    // and mods between updates and read back `grabs`.
    std::shared_ptr<HeldInput> held = std::make_shared<HeldInput>();
    std::vector<std::string> log;
};

// How often the character's sound `path` was played and still sounds.
int plays(const Gameplay& screen, const std::string& path) {
    // The buffer comes from the same audio manager the sounds use, so equality with a source's
    // buffer marks a sound made from that file.
    const al::BufferPtr buffer = screen.game.audio_mngr->load_buffer(path);
    const auto holds = [&](const SoundPtr& sound) {
        // A null sound, or a sound without a source, counts as not holding the file; each match
        // adds 1 through the bool-to-int conversion.
        return sound && sound->source() && sound->source()->buffer() == buffer;
    };
    int count = 0;
    for (const SoundPtr& sound : screen.player->soundgroup->unlabeled_sources) count += holds(sound);
    for (const auto& entry : screen.player->soundgroup->labeled_sources) count += holds(entry.second);
    return count;
}

// Keys come out in the table's row order, so comparing vectors checks both which keys are bound
// and where each one sits.
std::vector<SDL_Keycode> keys_of(const KeyTable& table) {
    std::vector<SDL_Keycode> keys;
    for (const auto& row : table.rows()) keys.push_back(row.first);
    return keys;
}

TEST_F(GameplayCoreTest, TheDefaultTablesHoldEveryKeyInItsRowOrder) {
    auto screen = make_gameplay();
    // Twelve keys are polled as held each frame.
    EXPECT_EQ(keys_of(screen->keys_held),
              (std::vector<SDL_Keycode>{SDLK_q, SDLK_e, SDLK_w, SDLK_a, SDLK_s, SDLK_d, SDLK_PAGEUP, SDLK_PAGEDOWN,
                                        SDLK_k, SDLK_j, SDLK_SPACE, SDLK_LSHIFT}));
    // Forty-eight press rows by default; the next test counts from this number.
    EXPECT_EQ(keys_of(screen->keys_pressed),
              (std::vector<SDL_Keycode>{
                  SDLK_g,     SDLK_RETURN, SDLK_F7,     SDLK_o,      SDLK_SLASH, SDLK_QUOTE,     SDLK_COMMA,
                  SDLK_PERIOD, SDLK_LEFTBRACKET, SDLK_RIGHTBRACKET, SDLK_w, SDLK_a, SDLK_s, SDLK_d,
                  SDLK_k,     SDLK_j,      SDLK_l,      SDLK_SEMICOLON, SDLK_F4, SDLK_q,        SDLK_e,
                  SDLK_ESCAPE, SDLK_F3,    SDLK_F1,     SDLK_c,      SDLK_v,     SDLK_F11,       SDLK_LSHIFT,
                  SDLK_F2,    SDLK_F5,     SDLK_LCTRL,  SDLK_i,      SDLK_h,     SDLK_y,         SDLK_1,
                  SDLK_2,     SDLK_3,      SDLK_4,      SDLK_SPACE,  SDLK_r,     SDLK_z,         SDLK_x,
                  SDLK_BACKSLASH, SDLK_f,  SDLK_BACKSPACE, SDLK_p,   SDLK_BACKQUOTE, SDLK_F6}));
    // Nine keys have release rows, and each of them also has a press row above.
    EXPECT_EQ(keys_of(screen->keys_released),
              (std::vector<SDL_Keycode>{SDLK_g, SDLK_q, SDLK_e, SDLK_a, SDLK_d, SDLK_k, SDLK_j, SDLK_LSHIFT,
                                        SDLK_LCTRL}));
    // 25 is also the fallback when the stored music volume is not a number, as the volume test
    // shows.
    EXPECT_EQ(screen->music_volume, 25);
}

TEST_F(GameplayCoreTest, ALaterBindingOnAKeyTakesTheActionAndKeepsTheEarlierPlace) {
    // Binds the quit action to O; Escape held it by default.
    game().keyconfig->set(SDLK_o, "quit", false);
    auto screen = make_gameplay();
    // 48 default rows less Escape's, which lost its only action: O's row takes quit in place
    // instead of adding a row.
    EXPECT_EQ(screen->keys_pressed.size(), 47u);
    // Index 3 is O's default place (G, Return, F7, O), so the new action keeps that position.
    EXPECT_EQ(screen->keys_pressed.rows()[3].first, SDLK_o);
    EXPECT_EQ(screen->keys_pressed.find(SDLK_ESCAPE), nullptr);
    // O now opens the exit question, as Escape did.
    screen->update({press(SDLK_o)});
    ASSERT_EQ(screen->substates.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<Menu>(screen->substates.back())->title, "Are you sure you want to exit?");
}

TEST_F(GameplayCoreTest, HeldKeysComeBeforePressesAndAPressAndReleaseInOneFrameBothRun) {
    auto screen = make_gameplay();
    record(*screen, SDLK_w, "w");
    record(*screen, SDLK_q, "q");
    // W is polled as down, so the held table fires for it before any event is read.
    held->keys = {SDLK_w};
    screen->update({press(SDLK_w), press(SDLK_q), release(SDLK_q)});
    // Held rows run first from the polled state, then press and release rows in event order; Q's
    // press and release in one frame both run.
    EXPECT_EQ(log, (std::vector<std::string>{"held w", "pressed w", "pressed q", "released q"}));
}

TEST_F(GameplayCoreTest, WhatTheSubstateReturnsDecidesWhatTheWorldInputSees) {
    auto screen = make_gameplay();
    record(*screen, SDLK_w, "w");
    record(*screen, SDLK_q, "q");
    std::vector<std::string> sub_log;
    auto sub = std::make_shared<test_support::RecordingState>(game(), "sub", sub_log);
    screen->add_substate(sub);
    held->keys = {SDLK_w};
    // The same events go in under all three results, so only what the sub-state returns changes
    // what the world does.
    const Events frame_events{press(SDLK_q), mouse_button(SDL_MOUSEBUTTONDOWN, 1)};

    // True means the sub-state took the frame: no world table runs, the click sets no flag and
    // `grabs` stays 0.
    sub->result = ScreenResult(true);
    screen->update(frame_events);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(held->grabs, 0);
    EXPECT_FALSE(game().mouse_buttons["left"]);

    // A list of releases: only the release table sees them; the sub-state still has the keys.
    sub->result = ScreenResult(Events{release(SDLK_q), press(SDLK_q), mouse_button(SDL_MOUSEBUTTONDOWN, 1)});
    screen->update(frame_events);
    // From the returned list only the release reaches the world; its press and click are dropped,
    // and W is not polled, so there is no "held w".
    EXPECT_EQ(log, (std::vector<std::string>{"released q"}));
    EXPECT_FALSE(game().mouse_buttons["left"]);
    EXPECT_EQ(held->grabs, 0);

    log.clear();
    // False hands the frame to the world as it came: W is polled, Q's press runs, the click sets
    // "left" and `grabs` rises to 1.
    sub->result = ScreenResult(false);
    screen->update(frame_events);
    EXPECT_EQ(log, (std::vector<std::string>{"held w", "pressed q"}));
    EXPECT_TRUE(game().mouse_buttons["left"]);
    EXPECT_EQ(held->grabs, 1);
}

TEST_F(GameplayCoreTest, ReleasesMissedUnderASubstateDoNotLeaveFlagsSet) {
    auto screen = make_gameplay();
    held->keys = {SDLK_LCTRL};
    // Buttons 1 and 2 poll as down, matching the clicks sent in the same frame.
    held->buttons = {1, 2};
    screen->update({press(SDLK_LCTRL), mouse_button(SDL_MOUSEBUTTONDOWN, 1), mouse_button(SDL_MOUSEBUTTONDOWN, 2)});
    // Ctrl's press row sets turn_mod.
    ASSERT_TRUE(screen->turn_mod);
    ASSERT_TRUE(game().mouse_buttons["left"]);

    // A sub-state that takes every key of the frame; the releases happen meanwhile and the
    // world never sees them.
    std::vector<std::string> sub_log;
    auto sub = std::make_shared<test_support::RecordingState>(game(), "sub", sub_log);
    sub->result = ScreenResult(true);
    screen->add_substate(sub);
    // Ctrl and button 1 go up while the sub-state holds the keys; button 2 stays down.
    held->keys.clear();
    held->buttons = {2};
    screen->update({release(SDLK_LCTRL), mouse_button(SDL_MOUSEBUTTONUP, 1)});
    // The sub-state swallowed the release, so the flag is still set at this point.
    EXPECT_TRUE(screen->turn_mod);
    screen->pop_last_substate();

    // With the keys back the flags are checked against the polled state: Ctrl and button 1 are up,
    // so turn_mod and "left" clear; button 2 is still down, so "middle" keeps the flag its click
    // set.
    screen->update({});
    EXPECT_FALSE(screen->turn_mod);
    EXPECT_FALSE(game().mouse_buttons["left"]);
    EXPECT_TRUE(game().mouse_buttons["middle"]) << "a button still down keeps its flag";
    EXPECT_FALSE(game().mouse_buttons["right"]) << "nothing is set this way";
}

TEST_F(GameplayCoreTest, AReleaseMissedWhileAnotherScreenStoodAboveIsClearedWhenUncovered) {
    auto screen = make_gameplay();
    // On the stack this time, so frame() runs it as part of the game.
    game().append(screen);
    held->keys = {SDLK_LCTRL};
    frame({press(SDLK_LCTRL)});
    ASSERT_TRUE(screen->turn_mod);
    // A plain State above takes the frames; Ctrl goes up while it is on top and its release never
    // reaches the world.
    game().append(std::make_shared<State>(game()));
    held->keys.clear();
    frames(2);
    game().pop();
    // One frame with the world on top again is enough for the polled state to clear turn_mod.
    frame();
    EXPECT_FALSE(screen->turn_mod);
}

// Running, the side-step lock of running and a turn, each begun in the world and its key let go
// while the world did not have the keys: under a sub-state that took them, or under a screen
// above on the stack.
TEST_F(GameplayCoreTest, HeldKeysLetGoElsewhereAreSetAgainWhenTheWorldGetsTheKeysBack) {
    // Each entry covers the world one way and runs `meanwhile` at the point where the keys go up;
    // both end with the world on top again.
    const std::vector<std::pair<std::string, std::function<void(Gameplay&, std::function<void()>)>>> covers = {
        {"a sub-state that takes every key",
         [this](Gameplay& screen, const std::function<void()>& meanwhile) {
             std::vector<std::string> sub_log;
             auto sub = std::make_shared<test_support::RecordingState>(game(), "sub", sub_log);
             sub->result = ScreenResult(true);
             screen.add_substate(sub);
             // One frame under the sub-state before the keys go up, so the letting-go happens
             // while it already holds them.
             screen.update({});
             meanwhile();
             // These releases reach only the sub-state, which returns true for them.
             screen.update({release(SDLK_LSHIFT), release(SDLK_q), release(SDLK_a)});
             screen.pop_last_substate();
         }},
        {"a screen above",
         [this](Gameplay&, const std::function<void()>& meanwhile) {
             game().append(std::make_shared<State>(game()));
             // A frame with the other screen on top before the keys go up.
             frame();
             meanwhile();
             frame({release(SDLK_LSHIFT), release(SDLK_q), release(SDLK_a)});
             game().pop();
         }},
    };
    for (const auto& [name, cover] : covers) {
        SCOPED_TRACE(name);
        auto screen = make_gameplay();
        game().append(screen);
        screen->player->turntime = 0;
        held->keys = {SDLK_LSHIFT};
        // Shift's press row starts running.
        frame({press(SDLK_LSHIFT)});
        ASSERT_TRUE(screen->running);
        held->keys = {SDLK_LSHIFT, SDLK_q, SDLK_a};
        // Q starts a turn, and A, a side step, clears can_run.
        frame({press(SDLK_q), press(SDLK_a)});
        ASSERT_FALSE(screen->can_run);
        ASSERT_TRUE(screen->turning);
        // Pressing the side step stopped the run; a fresh run is what the world must end.
        screen->running = true;
        // The run pace is put back too, so the check after the cover shows it falling back to the
        // walk pace.
        screen->player->movetime = screen->player->runtime;
        // Shift is now up without its release having been seen; Q and A stay down until
        // `meanwhile` clears them.
        held->keys = {SDLK_q, SDLK_a};

        // Count of spoken lines before the cover, to show the turn's end is not announced.
        const std::size_t said = spoken().size();
        cover(*screen, [&] { held->keys.clear(); });
        // The first frame back finds none of the keys down and ends the run, the side-step lock
        // and the turn.
        frame();
        EXPECT_FALSE(screen->running);
        EXPECT_EQ(screen->player->movetime, screen->player->walktime);
        EXPECT_TRUE(screen->can_run);
        EXPECT_FALSE(screen->turning);
        EXPECT_EQ(spoken().size(), said) << "a turn stop the world never saw is not spoken";
        // Takes the screen off the stack so the next case starts from an empty stack.
        game().pop();
    }
}

// Keys still down when the world gets them back keep what they hold.
TEST_F(GameplayCoreTest, HeldKeysStillDownKeepWhatTheyHoldWhenTheWorldGetsTheKeysBack) {
    auto screen = make_gameplay();
    game().append(screen);
    // Shift, E and D stay polled as down through the whole test.
    held->keys = {SDLK_LSHIFT, SDLK_e, SDLK_d};
    // E starts a turn and D, a side step, clears can_run.
    frame({press(SDLK_e), press(SDLK_d)});
    // Set by hand: Shift is polled as down but its press was not among the events.
    screen->running = true;
    game().append(std::make_shared<State>(game()));
    frames(2);
    game().pop();
    // The keys are all still down, so the first frame back leaves the run, the side-step lock and
    // the turn as they were.
    frame();
    EXPECT_TRUE(screen->running);
    EXPECT_FALSE(screen->can_run);
    EXPECT_TRUE(screen->turning);
}

// Keys pressed inside the volume mixer or the exit question are theirs, also while the key that
// opened it goes up and its release is handed back to the world: the world's held keys are not
// polled then, so nothing runs or steps, whether the screen stays open or closes in that frame.
TEST_F(GameplayCoreTest, KeysPressedInsideAScreenOverTheWorldDoNothingThereAsItsOpenerGoesUp) {
    // Each case opens a screen with `opener`, sends `inside` to it, then lets the opener go with
    // the keys in `down` still polled.
    const struct {
        const char* name;
        SDL_Keycode opener;
        Events inside;
        std::set<SDL_Keycode> down;  // as the opener goes up
        Events opener_up;
        bool stays_open;
    } cases[] = {
        {"mixer, Shift+Tab, Shift still down",
         SDLK_F7,
         {press(SDLK_LSHIFT), press(SDLK_TAB, "", KMOD_LSHIFT), release(SDLK_TAB)},
         {SDLK_LSHIFT},
         {release(SDLK_F7)},
         true},
        {"mixer, Page Down still down", SDLK_F7, {press(SDLK_PAGEDOWN)}, {SDLK_PAGEDOWN}, {release(SDLK_F7)}, true},
        {"mixer closed by Escape in that frame, Shift and Page Down still down",
         SDLK_F7,
         {press(SDLK_LSHIFT), press(SDLK_PAGEDOWN)},
         {SDLK_LSHIFT, SDLK_PAGEDOWN, SDLK_ESCAPE},
         {press(SDLK_ESCAPE), release(SDLK_F7)},
         false},
        {"exit question, Shift still down",
         SDLK_ESCAPE,
         {press(SDLK_LSHIFT)},
         {SDLK_LSHIFT},
         {release(SDLK_ESCAPE)},
         true},
        {"exit question, Page Down still down",
         SDLK_ESCAPE,
         {press(SDLK_PAGEDOWN)},
         {SDLK_PAGEDOWN},
         {release(SDLK_ESCAPE)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = make_gameplay();
        held->keys = {c.opener};
        held->mods = KMOD_NONE;
        // The opener's press row opens the screen as a sub-state.
        screen->update({press(c.opener)});
        ASSERT_EQ(screen->substates.size(), 1u);
        // A step would be due at once.
        screen->player->movement_clock->set_elapsed(10000);
        // The keys pressed inside are polled as down too, on top of the opener.
        held->keys.insert(c.down.begin(), c.down.end());
        // These events go to the open screen.
        screen->update(c.inside);

        // The opener is up now; only `down` is polled, with modifiers that match whether Shift is
        // among them.
        held->keys = c.down;
        held->mods = c.down.contains(SDLK_LSHIFT) ? KMOD_LSHIFT : KMOD_NONE;
        // The opener's release is handed back; the world runs its release rows but does not poll
        // held keys in this frame.
        screen->update(c.opener_up);
        EXPECT_EQ(screen->substates.size(), c.stays_open ? 1u : 0u);
        // Shift down started no run and Page Down took no step.
        EXPECT_FALSE(screen->running);
        EXPECT_EQ(plays(*screen, "foley/run/start.ogg"), 0);
        EXPECT_EQ(screen->player->movement_clock->elapsed(), 10000) << "no step was asked for";
    }
}

// What the world's keys held before the screen opened still ends when they are let go inside it,
// in the frame in which the opener goes up too.
TEST_F(GameplayCoreTest, ReleasesHandedBackByAScreenOverTheWorldEndWhatTheirKeysHeld) {
    // F7 opens the volume mixer and Escape the exit question; both hand the opener's release back
    // to the world.
    for (const SDL_Keycode opener : {SDLK_F7, SDLK_ESCAPE}) {
        SCOPED_TRACE(SDL_GetKeyName(opener));
        log.clear();
        auto screen = make_gameplay();
        // G gets a recorder in all three tables, so each table's use of it shows in the log.
        record(*screen, SDLK_g, "talk");
        held->keys = {SDLK_LSHIFT, SDLK_g};
        // Shift's press starts the run; G logs its held row and its press row.
        screen->update({press(SDLK_LSHIFT), press(SDLK_g)});
        ASSERT_TRUE(screen->running);
        held->keys.insert(opener);
        // The world still polls G in this frame, since the screen opens only while the frame runs;
        // that gives the second "held talk".
        screen->update({press(opener)});
        ASSERT_EQ(screen->substates.size(), 1u);

        held->keys.clear();
        // All three go up in one frame; the screen hands back the releases of G and Shift along
        // with the opener's.
        screen->update({release(opener), release(SDLK_g), release(SDLK_LSHIFT)});
        // No held row in the last frame: G's release row runs, and Shift's release ends the run
        // with one stop sound.
        EXPECT_EQ(log, (std::vector<std::string>{"held talk", "pressed talk", "held talk", "released talk"}));
        EXPECT_FALSE(screen->running);
        EXPECT_EQ(plays(*screen, "foley/run/stop.ogg"), 1);
    }
}

TEST_F(GameplayCoreTest, TheMouseWheelStepsThroughTheFirstThreeSlots) {
    auto screen = make_gameplay();
    weaponManager& manager = *screen->wmanager;
    // With no weapons the wheel leaves activeWeapon null.
    screen->update({wheel(-1)});
    EXPECT_EQ(manager.activeWeapon, nullptr) << "no weapons: nothing more happens";

    // Pushed straight into the manager, so nothing is in hand until the wheel turns.
    for (const char* name : {"knife", "pistol", "rifle", "shotgun"})
        manager.weapons.push_back(std::make_shared<weapon>(game(), *screen, name));
    // Index of the weapon in hand, or -1 when it is none of the list.
    auto slot = [&] {
        for (std::size_t i = 0; i < manager.weapons.size(); ++i)
            if (manager.weapons[i] == manager.activeWeapon) return static_cast<int>(i);
        return -1;
    };
    const struct {
        Sint32 y;
        int expected;
    } steps[] = {{-1, 1}, {-1, 2}, {-1, 2}, {1, 1}, {0, 0}, {1, 0}};
    // With nothing in hand the first turn draws slot 0 and then steps from there.
    for (const auto& step : steps) {
        // Trace from nothing in hand: -1 draws slot 0 then steps to 1, -1 to 2, -1 stays at 2 as
        // the third slot is the last the wheel reaches, 1 back to 1, 0 also steps back to 0, and 1
        // stays at 0.
        screen->update({wheel(step.y)});
        EXPECT_EQ(slot(), step.expected) << "wheel " << step.y;
    }
    // Slot 3 lies past the wheel's three slots; a turn leaves it in hand.
    manager.activeWeapon = manager.weapons[3];
    screen->update({wheel(1)});
    EXPECT_EQ(slot(), 3);
    // A weapon that is not in the list stays in hand too.
    manager.activeWeapon = std::make_shared<weapon>(game(), *screen, "dropped");
    screen->update({wheel(1)});
    EXPECT_EQ(manager.activeWeapon->name, "dropped");
}

TEST_F(GameplayCoreTest, MouseLookTurnsHalfADegreePerPixelBeyondOne) {
    auto screen = make_gameplay();
    // Heading 359.5, pitch 10, lean 5.
    screen->player->face(359.5, 10, 5);
    // A move of one pixel either way turns nothing.
    screen->update({motion(1), motion(-1)});
    EXPECT_DOUBLE_EQ(screen->player->hfacing, 359.5);
    // Larger moves turn half a degree per pixel: 359.5 + 2/2 = 360.5, which wraps to 0.5; the
    // pitch stays and the lean is cleared.
    screen->update({motion(2)});
    EXPECT_DOUBLE_EQ(screen->player->hfacing, 0.5);
    EXPECT_DOUBLE_EQ(screen->player->vfacing, 10);
    EXPECT_DOUBLE_EQ(screen->player->bfacing, 0);
    // 0.5 - 3/2 = -1, which wraps to 359.
    screen->update({motion(-3)});
    EXPECT_DOUBLE_EQ(screen->player->hfacing, 359.0);
    // Made real by the mouse, the heading keeps its decimal point when it is whole again.
    options::set("location_template", "{angle}", false);
    screen->speak_location(KMOD_NONE);
    EXPECT_EQ(last_spoken(), "359.0");
}

TEST_F(GameplayCoreTest, MusicVolumeStepsByFiveAndStopsAtTheBounds) {
    const struct {
        int start;
        int step;
        int expected;
    } cases[] = {{25, 5, 30}, {100, 5, 100}, {0, -5, 0}, {98, 5, 100}, {3, -5, 0}, {97, -5, 92}};
    auto screen = make_gameplay();
    // Cases: 25+5=30; 100 stays 100; 0 stays 0; 98+5 stops at 100; 3-5 stops at 0; 97-5=92.
    for (const auto& c : cases) {
        screen->music_volume = c.start;
        if (c.step > 0) {
            screen->music_up(KMOD_NONE);
        } else {
            screen->music_down(KMOD_NONE);
        }
        EXPECT_EQ(screen->music_volume, c.expected) << c.start << " " << c.step;
        // The level is spoken even when a bound kept it unchanged.
        EXPECT_EQ(last_spoken(), "music volume: " + std::to_string(c.expected) + " percent. ");
        // Only a changed level is checked against the stored option.
        if (c.start != c.expected) {
            EXPECT_EQ(options::get("volume_music"), Json(c.expected));
        }
    }
    // The stored level is read when the screen is built.
    options::set("volume_music", 40, false);
    EXPECT_EQ(make_gameplay()->music_volume, 40);
    // A stored value that is not a number falls back to 25.
    options::set("volume_music", "loud", false);
    EXPECT_EQ(make_gameplay()->music_volume, 25);
}

TEST_F(GameplayCoreTest, ScreensOverTheWorldOpenOnTheirKeys) {
    auto screen = make_gameplay();
    // Plain O does nothing here.
    screen->update({press(SDLK_o)});
    EXPECT_TRUE(screen->substates.empty()) << "O without Alt does nothing";
    // Right Alt with O opens a sub-state whose parrent is this screen.
    screen->update({press(SDLK_o, "", KMOD_RALT)});
    ASSERT_EQ(screen->substates.size(), 1u);
    EXPECT_EQ(screen->substates.back()->parrent, screen.get());
    screen->pop_last_substate();

    screen->update({press(SDLK_F7)});
    ASSERT_EQ(screen->substates.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<volume_mixer>(screen->substates.back()));
    screen->pop_last_substate();

    // Escape opens the exit question as a sub-state.
    screen->update({press(SDLK_ESCAPE)});
    ASSERT_EQ(screen->substates.size(), 1u);
    // Escape in the question runs "No", its last item.
    screen->update({press(SDLK_ESCAPE)});
    EXPECT_TRUE(screen->substates.empty());
}

TEST_F(GameplayCoreTest, F4SwitchesTheSonarWithAnyModifierButAlt) {
    auto screen = make_gameplay();
    // Shift does not keep F4 from switching the sonar.
    screen->update({press(SDLK_F4, "", KMOD_LSHIFT)});
    EXPECT_TRUE(screen->camera->sonar);
    EXPECT_EQ(last_spoken(), "sonar enabled");
    screen->update({press(SDLK_F4)});
    EXPECT_FALSE(screen->camera->sonar);
    EXPECT_EQ(last_spoken(), "sonar disabled");
    // The switch is stored under "sonar".
    EXPECT_EQ(options::get("sonar"), Json(false));
}

// Same kind of tests against the screen of a live connection to the scripted GameServer, so what
// the screen sends can be read back from the server.
class GameplayCoreServerTest : public GameplayCoreTest {
protected:
    void SetUp() override {
        GameplayCoreTest::SetUp();
        // The Gameplay screen held by the client's event handler; the test uses that one and swaps
        // its input for `held`.
        client = test_support::connect_polling_client(game(), server);
        screen = client->event_handeler->gameplay;
        screen->input = held;
    }
    void TearDown() override {
        // Drops the screen, then the client, before the base fixture tears the game down.
        screen.reset();
        client.reset();
        GameplayCoreTest::TearDown();
    }

    GameServer server;
    std::shared_ptr<Client> client;
    std::shared_ptr<Gameplay> screen;
};

TEST_F(GameplayCoreServerTest, DrowningTicksTakeFiveAndNeverGoBelowZero) {
    const struct {
        double hp;
        int amount;
    } cases[] = {{100, 95}, {3, 0}};
    // Cases: 100 - 5 = 95, and 3 - 5 stops at 0.
    Player& player = *screen->player;
    for (const auto& c : cases) {
        {
            // The screen is driven under game().lock, the lock the quit test also takes while
            // reading what the connection spoke.
            std::lock_guard lock(game().lock);
            player.lock_weapon = false;
            player.set_hp(c.hp);
            // In water, with drownable still false until the grace ends.
            player.in_water = true;
            player.drownable = false;
            // The grace ends in this frame, and the first tick comes with it.
            player.drown_clock->set_elapsed(30000);
            screen->update({});
            EXPECT_EQ(player.hp(), c.amount);
            // Each tick restarts the drowning clock.
            EXPECT_EQ(player.drown_clock->elapsed(), 0);
            screen->update({});
            EXPECT_EQ(player.hp(), c.amount) << "the next tick waits for the clock";
        }
    }
    std::vector<std::string> sent;
    // Messages reach the server asynchronously; eventually() polls until two set_hp messages are
    // in.
    ASSERT_TRUE(test_support::eventually([&] {
        sent.clear();
        for (const auto& message : server.messages())
            if (message.event() == "set_hp") sent.push_back(std::to_string(message.channel) + " " + message.bytes);
        return sent.size() >= 2;
    }));
    // Each new hp goes to the server on channel 0.
    EXPECT_EQ(sent, (std::vector<std::string>{R"(0 {"event": "set_hp", "data": {"amount": 95}})",
                                              R"(0 {"event": "set_hp", "data": {"amount": 0}})"}));
}

TEST_F(GameplayCoreServerTest, TheStatsKeySendsAnEmptyRequest) {
    {
        std::lock_guard lock(game().lock);
        // P is the stats key.
        screen->update({press(SDLK_p)});
    }
    auto stats = server.wait_for("stats");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->channel, consts::CHANNEL_MISC);
    EXPECT_EQ(stats->bytes, R"({"event": "stats", "data": {}})");
}

TEST_F(GameplayCoreServerTest, AltF4LogsOutAndTheLogoutReachesTheServerBeforeTheEnd) {
    game().append(screen);
    // Alt+F4 empties the stack in this frame, yet the frame still reports running.
    EXPECT_EQ(frame({press(SDLK_F4, "", KMOD_LALT)}), FrameEnd::running);
    EXPECT_TRUE(game().stack.empty());
    // The next frame ends the program; the logout is then read from the server.
    EXPECT_EQ(frame(), FrameEnd::program_ended);
    auto logout = server.wait_for("logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->channel, consts::CHANNEL_MISC);
    EXPECT_EQ(logout->bytes, R"({"event": "logout", "data": {"message": true}})");
    // F4's sonar row does not run with Alt held.
    for (const std::string& text : spoken()) EXPECT_EQ(text.find("sonar"), std::string::npos) << text;
}

TEST_F(GameplayCoreServerTest, TheServersQuitLogsOutFromTheGameQueue) {
    // The server sends quit with a message, which the connection speaks when it arrives.
    server.send("quit", {{"message", "bye"}});
    ASSERT_TRUE(test_support::eventually([&] {
        std::lock_guard lock(game().lock);
        return last_spoken() == "bye";
    }));
    game().append(screen);
    // The logout goes out once a frame runs with the screen on the stack.
    frame();
    auto logout = server.wait_for("logout");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->bytes, R"({"event": "logout", "data": {"message": true}})");
}

}  // namespace
