#include "clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(Clock, CountsOnlyTheFramesItIsGiven) {
    Clock clock;
    EXPECT_EQ(clock.elapsed(), 0);
    for (double frame : {16.0, 17.0, 17.0, 0.0}) clock.update(frame);
    EXPECT_EQ(clock.elapsed(), 50);
}

TEST(Clock, PauseHoldsTheValueAndRestartKeepsThePause) {
    Clock clock;
    clock.update(1000.0 / 60);
    clock.pause();
    clock.pause();
    clock.update(100);
    EXPECT_DOUBLE_EQ(clock.elapsed(), 1000.0 / 60);
    clock.restart();
    clock.update(100);
    EXPECT_EQ(clock.elapsed(), 0);
    EXPECT_TRUE(clock.paused());
    clock.resume();
    clock.update(16);
    EXPECT_EQ(clock.elapsed(), 16);
}

}  // namespace

// A clock tied to a game's frame time reads exactly the deltas of the frames since it started
// or was restarted, whatever came before: one frame's clock equals that frame's delta.
TEST(Clock, ATiedClockReadsExactlyTheFramesSinceItStarted) {
    auto frames = std::make_shared<FrameTime>();
    for (int i = 0; i < 1000; ++i) frames->advance(1000.0 / 60 + i * 1e-7);
    for (double delta : {1000.0 / 60, 0.1, 16.000123456789, 0.0, 3e6}) {
        Clock clock(frames);
        EXPECT_EQ(clock.elapsed(), 0);
        frames->advance(delta);
        EXPECT_EQ(clock.elapsed(), delta);
        clock.restart();
        frames->advance(delta);
        EXPECT_EQ(clock.elapsed(), delta);
    }
}

TEST(Clock, ATiedClockPausesResumesAndTakesUpdatesToo) {
    auto frames = std::make_shared<FrameTime>();
    frames->advance(1000.0 / 60);
    Clock clock(frames);
    frames->advance(20);
    clock.pause();
    frames->advance(500);
    clock.update(500);
    EXPECT_EQ(clock.elapsed(), 20);
    clock.resume();
    frames->advance(30);
    clock.update(5);
    EXPECT_EQ(clock.elapsed(), 55);
    clock.set_elapsed(1000);
    frames->advance(1);
    EXPECT_EQ(clock.elapsed(), 1001);
}

// A clock may be held past its game: it keeps what it had counted.
TEST(Clock, ATiedClockOutlivesItsFrameTime) {
    auto frames = std::make_shared<FrameTime>();
    Clock clock(frames);
    frames->advance(40);
    frames.reset();
    EXPECT_EQ(clock.elapsed(), 40);
}
