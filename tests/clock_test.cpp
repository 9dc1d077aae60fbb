#include "clock.h"

#include <gtest/gtest.h>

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
