#pragma once
// Driving the Game without a window: a fresh per-user folder for every test, frames of a
// fixed duration that never sleep, and synthetic key events.
#include "game.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test_support {

// A fresh HOME and settings store, an empty speech history and one Game (built on first use).
class GameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Game& game();
    // One frame of `frame_ms` milliseconds with `events` after the window's own.
    FrameEnd frame(Events events = {}, double frame_ms = 1000.0 / 60);
    // `count` frames without events.
    FrameEnd frames(int count, double frame_ms = 1000.0 / 60);

    // The texts of the speech history, oldest first.
    static std::vector<std::string> spoken();
    static std::string last_spoken();

    std::unique_ptr<TempDir> home_;
    std::unique_ptr<Game> game_;
};

inline bool is_false(const ScreenResult& result) {
    const bool* value = std::get_if<bool>(&result);
    return value && !*value;
}

InputEvent press(SDL_Keycode key, std::string text = {}, Uint16 mod = KMOD_NONE);
InputEvent release(SDL_Keycode key);

// A screen that records what happens to it in a shared log ("A enter", "A exit", "A update").
class RecordingState : public State {
public:
    RecordingState(Game& game, std::string name, std::vector<std::string>& log, State* parrent = nullptr)
        : State(game, parrent), name(std::move(name)), log(log) {}
    void enter() override {
        log.push_back(name + " enter");
        State::enter();
    }
    void exit() override {
        log.push_back(name + " exit");
        State::exit();
    }
    ScreenResult update(const Events& events) override {
        log.push_back(name + " update");
        last_events = events;
        if (result) return *result;
        return State::update(events);
    }

    std::string name;
    std::vector<std::string>& log;
    Events last_events;
    std::optional<ScreenResult> result;
};

}  // namespace test_support
