#include "release_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts its own destruction, as a decoder whose thread must be joined would be let go.
struct Held {
    explicit Held(std::atomic<int>& gone) : gone(gone) {}
    ~Held() { ++gone; }
    std::atomic<int>& gone;
};

TEST(ReleaseThread, StopLetsGoOfEverythingHandedOverAndAReleaseAfterItStillHappens) {
    std::atomic<int> gone{0};
    ReleaseThread releases;
    for (int i = 0; i < 3; ++i) releases.release(std::make_shared<Held>(gone));
    releases.stop();
    EXPECT_EQ(gone.load(), 3);
    releases.stop();  // nothing running: nothing to wait for

    releases.release(std::make_shared<Held>(gone));
    releases.finish();
    EXPECT_EQ(gone.load(), 4);
}

// Takes a little while to go, as a decoder being joined does: the release is still under way
// when `finish` and `stop` meet.
struct SlowToGo {
    ~SlowToGo() { std::this_thread::sleep_for(200us); }
};

TEST(ReleaseThread, FinishRacingStopReturns) {
    ReleaseThread releases;
    for (int round = 0; round < 300; ++round) {
        releases.release(std::make_shared<SlowToGo>());
        std::promise<void> go;
        const std::shared_future<void> started = go.get_future().share();
        auto finished = std::async(std::launch::async, [&releases, started] {
            started.wait();
            releases.finish();
        });
        auto stopped = std::async(std::launch::async, [&releases, started] {
            started.wait();
            releases.stop();
        });
        go.set_value();
        stopped.wait();
        if (finished.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "finish still waits after the stop, in round " << round;
            // A thread started again serves what was left on the queue, so the test can end.
            releases.release(std::make_shared<int>());
            finished.wait();
            return;
        }
    }
}

}  // namespace
