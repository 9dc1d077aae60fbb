#pragma once
// Value animations: a number moved towards a target in fixed steps of frame time, written
// into a property, handed to a step callback, or both.
#include "clock.h"

#include <functional>
#include <memory>
#include <optional>

class Game;

// The animated property: a read and a write handle. An empty handle (or a read that gives
// nullopt, a write that returns false) is a property that cannot be read or written; the
// animation then falls back as a sweep does.
struct AnimatedProperty {
    std::function<std::optional<double>()> read;
    std::function<bool(double)> write;

    std::optional<double> get() const { return read ? read() : std::nullopt; }
    bool set(double value) const { return write && write(value); }
};

class Automation_Task {
public:
    Automation_Task(Game& game, AnimatedProperty property, double target_value, double time,
                    std::function<void()> callback = {}, double time_step = 20,
                    std::function<void(double)> step_callback = {},
                    std::optional<double> start_value = std::nullopt, bool cancelable = true);

    Game& game;
    AnimatedProperty property;  // the object and attribute together
    bool cancelable;
    std::optional<double> start_value;
    double target_value;
    double time;
    double increment = 0;
    std::shared_ptr<Clock> timer;  // released when the animation finishes
    double time_step;
    std::function<void()> callback;
    std::function<void(double)> step_callback;
    std::optional<double> current_value;

    // One step check; the frame calls it once per frame while the task is in
    // game.automations. The caller keeps the task alive through the call: a finished task
    // removes itself from the list.
    void loop();
};
