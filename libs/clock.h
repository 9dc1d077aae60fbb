#pragma once
// Stopwatch of game-logic time: counts only the frame durations handed to `update`.

class Clock {
public:
    double elapsed = 0;  // milliseconds of frame time
    bool paused = false;

    void update(double delta) {
        if (!paused) elapsed += delta;
    }
    void pause() { paused = true; }
    void resume() { paused = false; }
    void restart() { elapsed = 0; }
};
