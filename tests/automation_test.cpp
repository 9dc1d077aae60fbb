/*
 * Tests timed animations stepped once per frame. Each task moves a value from its start toward a
 * target by a per-millisecond increment, applied in fixed-length steps. It writes each value
 * through an optional property and reports it to an optional step callback. On the step that
 * reaches the target it calls its finish callback and leaves game().automations. The fixture
 * pushes a plain screen so frames run, and each frame() advances the clock by about 16.7 ms.
 */
#include "automation.h"

#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using test_support::GameTest;

namespace {

class AutomationTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        game().append(std::make_shared<State>(game()));
    }
    // Wraps a local double as a readable, writable property; both lambdas hold a reference, so the
    // variable must outlive any task using it.
    static AnimatedProperty of(double& value) {
        return {[&value]() -> std::optional<double> { return value; }, [&value](double v) {
                    value = v;
                    return true;
                }};
    }
    // Runs frames until the list is empty; the number of frames it took, or -1.
    int run_out(int limit = 1000) {
        for (int i = 1; i <= limit; ++i) {
            frame();
            if (game().automations.empty()) return i;
        }
        return -1;
    }
};

}  // namespace

TEST_F(AutomationTest, GainFadeStepsEveryOtherFrameAndEndsExactlyOnTarget) {
    double gain = 1.0;
    int steps = 0;
    std::vector<std::string> order;
    game().automate(of(gain), 0.0, 500, [&] { order.push_back("done"); }, 20, [&](double value) {
        ++steps;
        if (value == 0.0) order.push_back("last step");
    });
    const auto& task = *game().automations.front();
    // -1 over 500 ms is -0.002 per ms, so a 20 ms step lowers the gain by 0.04 and 25 steps reach
    // zero.
    EXPECT_DOUBLE_EQ(task.increment, -0.002);

    frame();  // about 16.7 ms: below the step
    EXPECT_EQ(gain, 1.0);
    frame();
    EXPECT_NEAR(gain, 0.96, 1e-12);

    int frames_taken = run_out();
    ASSERT_GT(frames_taken, 0);
    EXPECT_EQ(gain, 0.0);
    EXPECT_EQ(steps, 25);
    // The step that lands on the target is reported before the finish callback runs.
    EXPECT_EQ(order, (std::vector<std::string>{"last step", "done"}));
}

TEST_F(AutomationTest, SweepWithoutPropertyHandsEveryValueToTheStepCallback) {
    std::vector<double> values;
    // With no property the start comes from the last argument: (0.05 - 1) / 1000 ms is -0.00095
    // per ms, or -0.019 per 20 ms step.
    game().automate({}, 0.05, 1000, {}, 20, [&values](double v) { values.push_back(v); }, 1.0);
    ASSERT_GT(run_out(), 0);
    ASSERT_GE(values.size(), 3u);
    EXPECT_NEAR(values[0], 0.981, 1e-12);
    EXPECT_NEAR(values[1], 0.962, 1e-12);
    EXPECT_EQ(values.back(), 0.05);
}

TEST_F(AutomationTest, AnimationsWithoutAStepChangeNeverFinish) {
    double value = 5.0;
    bool finished = false;
    game().automate({}, 0.05, 1000, [&] { finished = true; });  // a sweep with no start
    game().automate(of(value), 9.0, 0, [&] { finished = true; });  // no time
    game().automate(of(value), 5.0, 500, [&] { finished = true; });  // already there
    frames(100);
    // None of the three has a usable step, so after 100 frames all are still listed and none has
    // called back.
    EXPECT_FALSE(finished);
    EXPECT_EQ(game().automations.size(), 3u);
    EXPECT_EQ(value, 5.0);
}

TEST_F(AutomationTest, ValueSetBeyondTheTargetFinishesAtTheNextStep) {
    double value = 0.0;
    bool finished = false;
    game().automate(of(value), 1.0, 1000, [&] { finished = true; });
    frames(3);
    // The value jumps past the target; the next step clamps it back to 1.0 and finishes instead of
    // climbing on.
    value = 2.0;
    frames(2);
    EXPECT_TRUE(finished);
    EXPECT_EQ(value, 1.0);
}

TEST_F(AutomationTest, TheAnimationAfterAFinishingOneIsStillSteppedInTheSameFrame) {
    double first = 0.0, second = 0.0;
    game().automate(of(first), 0.001, 5);  // finishes at its first step
    game().automate(of(second), 100.0, 1000);  // a long rise
    frames(3);
    // At 0.0002 per ms the first 20 ms step overshoots to 0.004 and is clamped to 0.001.
    EXPECT_EQ(first, 0.001);
    EXPECT_EQ(game().automations.size(), 1u);
    EXPECT_NEAR(second, 2.0, 1e-12);  // stepped in the very frame the first one left
}

TEST_F(AutomationTest, ReadablePropertyWinsOverTheGivenStart) {
    double value = 10.0;
    // The property reads 10, so the given start of 1.0 is unused: (0 - 10) / 100 ms gives -0.1 per
    // ms.
    Automation_Task task(game(), of(value), 0.0, 100, {}, 20, {}, 1.0);
    EXPECT_EQ(task.start_value, 10.0);
    EXPECT_DOUBLE_EQ(task.increment, -0.1);
}

TEST_F(AutomationTest, AnimationMadeByAScreenTakesItsFirstStepTwoFramesLater) {
    double value = 0.0;
    bool made = false;
    game().append(make_entry(game(), [&] {
        if (!made) game().automate(of(value), 100.0, 1000);
        made = true;
    }));
    frame();  // made here, clock at 0
    frame();  // about 16.7 ms
    EXPECT_EQ(value, 0.0);
    frame();  // about 33.3 ms
    EXPECT_EQ(value, 2.0);
}

TEST_F(AutomationTest, AStoppedAnimationTakesNoFurtherStepAndNeverCallsBack) {
    double value = 0.0, other = 0.0;
    bool finished = false;
    auto task = game().automate(of(value), 1.0, 100, [&] { finished = true; });
    game().automate(of(other), 1.0, 100);
    frames(2);
    // At 0.01 per ms, the step near 33 ms leaves the value at 0.2.
    const double stopped_at = value;
    EXPECT_GT(stopped_at, 0.0);
    game().stop_automation(task);
    game().stop_automation(task);  // a second stop finds nothing
    frames(20);
    EXPECT_EQ(value, stopped_at);
    EXPECT_FALSE(finished);
    EXPECT_EQ(other, 1.0);  // the rest run on
    EXPECT_TRUE(game().automations.empty());
}
