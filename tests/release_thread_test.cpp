#include "release_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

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

}  // namespace
