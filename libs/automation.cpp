/*
 * Moves a value toward its target in equal steps, one step each time the task's clock has run
 * `time_step` since the last. The constructor derives the per-time increment from start, target
 * and duration; `loop` reads the property afresh each step, adds one step, and on reaching or
 * passing the target writes the exact target, runs the callbacks and takes the task out of
 * `game.automations`.
 */
#include "automation.h"

#include "game.h"

#include <algorithm>
#include <cmath>

Automation_Task::Automation_Task(Game& game_, AnimatedProperty property_, double target_value_, double time_,
                                 std::function<void()> callback_, double time_step_,
                                 std::function<void(double)> step_callback_, std::optional<double> start_value_,
                                 bool cancelable_)
    : game(game_),
      property(std::move(property_)),
      cancelable(cancelable_),
      // A readable property always wins over the given start.
      start_value(property.get().has_value() ? property.get() : start_value_),
      target_value(target_value_),
      time(time_) {
    if (start_value && time != 0) {
        // For example 0 to 100 over a time of 1000 gives 0.1, so with a time_step of 20 each step
        // adds 2. With no start or a time of 0 the increment stays 0, and so does one that comes
        // out infinite or NaN.
        increment = (target_value - *start_value) / time;
        if (!std::isfinite(increment)) increment = 0;
    }
    timer = game.new_clock();
    time_step = time_step_;
    callback = std::move(callback_);
    step_callback = std::move(step_callback_);
    auto now = property.get();
    current_value = now ? now : start_value;
}

void Automation_Task::loop() {
    if (!timer || timer->elapsed() < time_step) return;
    const double step_change = increment * time_step;
    if (step_change == 0) return;
    // The base is read from the property each step, so a change made to it from elsewhere moves
    // the animation along from there; an unreadable property continues from the last value
    // written.
    std::optional<double> base = property.get();
    if (!base) base = current_value;
    if (!base) return;
    const double next_value = *base + step_change;
    // The test follows the direction of travel, so the last step writes the target itself and
    // never goes past it.
    const bool finished = (next_value <= target_value && increment < 0) || (next_value >= target_value && increment > 0);
    if (finished) {
        property.set(target_value);
        current_value = target_value;
        if (step_callback) step_callback(*current_value);
        if (callback) callback();
        timer.reset();
        // Last: leaving the list may drop the last hold on this task.
        auto& list = game.automations;
        auto found = std::find_if(list.begin(), list.end(), [this](const auto& task) { return task.get() == this; });
        if (found != list.end()) list.erase(found);
        return;
    }
    property.set(next_value);
    current_value = next_value;
    timer->restart();
    if (step_callback) step_callback(*current_value);
}
