#pragma once
// Stopwatch of game-logic time: counts only frame durations, those handed to `update` and, for
// a clock tied to a game's frame time, those of the game's frames since it started.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

// The frame time a game has run. The game adds each frame's delta here once and its clocks
// read how far it has moved since they started, so a frame costs the same however many clocks
// there are. The total is fixed point, 2^-64 ms a unit: the sum of the deltas since a moment
// is exact, so a clock started before one frame of `d` reads exactly `d` afterwards, as one
// that counted the frames itself would.
//
// Only the frame's thread advances it, under a sequence count: clocks may be made and read on
// any thread.
class FrameTime {
public:
    using Ticks = __int128;

    Ticks now() const {
        for (;;) {
            const auto before = version_.load(std::memory_order_acquire);
            const auto low = low_.load(std::memory_order_relaxed);
            const auto high = high_.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && version_.load(std::memory_order_relaxed) == before)
                return static_cast<Ticks>((static_cast<unsigned __int128>(high) << 64) | low);
        }
    }
    // Deltas below 2^-12 ms lose their bits under the unit; frame deltas are far above it.
    void advance(double delta_ms) {
        const Ticks total = now() + static_cast<Ticks>(std::ldexp(delta_ms, 64));
        const auto version = version_.load(std::memory_order_relaxed);
        version_.store(version + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        low_.store(static_cast<std::uint64_t>(total), std::memory_order_relaxed);
        high_.store(static_cast<std::uint64_t>(static_cast<unsigned __int128>(total) >> 64), std::memory_order_relaxed);
        version_.store(version + 2, std::memory_order_release);
    }
    static double to_ms(Ticks ticks) { return std::ldexp(static_cast<double>(ticks), -64); }

private:
    std::atomic<std::uint64_t> version_{0};  // odd while `advance` writes
    std::atomic<std::uint64_t> low_{0};
    std::atomic<std::uint64_t> high_{0};
};

class Clock {
public:
    Clock() = default;
    // Advances with `frames` from now on, as well as through `update`.
    explicit Clock(std::shared_ptr<const FrameTime> frames)
        : frames_(std::move(frames)), anchor_(frames_->now()) {}

    // Milliseconds of frame time.
    double elapsed() const {
        if (paused_ || !frames_) return counted_;
        return counted_ + FrameTime::to_ms(frames_->now() - anchor_);
    }
    bool paused() const { return paused_; }

    void set_elapsed(double ms) {
        counted_ = ms;
        anchor_ = frames_now();
    }
    void update(double delta) {
        if (!paused_) counted_ += delta;
    }
    void pause() {
        if (paused_) return;
        counted_ = elapsed();
        paused_ = true;
    }
    void resume() {
        if (!paused_) return;
        anchor_ = frames_now();
        paused_ = false;
    }
    void restart() { set_elapsed(0); }

private:
    FrameTime::Ticks frames_now() const { return frames_ ? frames_->now() : 0; }

    std::shared_ptr<const FrameTime> frames_;
    // The frame time at which `counted_` was last brought up to date.
    FrameTime::Ticks anchor_ = 0;
    double counted_ = 0;
    bool paused_ = false;
};
