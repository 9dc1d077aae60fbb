#include "audio/al_handles.h"

#include "support/audio_env.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::AudioTest;

class AlHandlesTest : public AudioTest {
protected:
    // How many sources the library still lets the process make (all of them are released again).
    static int sources_that_can_be_made() {
        std::vector<al::SourcePtr> made;
        try {
            for (;;) made.push_back(std::make_shared<al::Source>());
        } catch (const al::Error&) {
        }
        return static_cast<int>(made.size());
    }
};

// One thread plays while another makes sources and has the library refuse its calls: neither
// may read the other's error, and no refused or failed call may leave a source behind.
TEST_F(AlHandlesTest, TwoThreadsEachReadTheirOwnErrorsAndLeakNothing) {
    const int available = sources_that_can_be_made();
    ASSERT_GT(available, 0);
    al::BufferPtr tone = mngr->load_buffer("t/tone.ogg");
    ASSERT_TRUE(tone);
    // A crossed error is a matter of a few nanoseconds, so both threads start together and
    // keep going for a while (a second of calls, not a measured time).
    std::atomic<int> ready{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    auto start_together = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    auto going_on = [&end] { return std::chrono::steady_clock::now() < end; };

    std::vector<std::string> player_failures;
    std::thread player([&] {
        start_together();
        while (going_on()) {
            try {
                al::SourcePtr source = mngr->context.gen_source();
                source->set_buffer(tone);
                source->set_gain(0.5);
                source->play();
            } catch (const al::Error& error) {
                player_failures.push_back(error.what());
            }
        }
    });
    int rounds = 0;
    int refused = 0;
    int other_failures = 0;
    start_together();
    for (; going_on(); ++rounds) {
        try {
            al::SourcePtr source = mngr->context.gen_source();
            source->set_gain(-1);  // a gain below zero is an invalid value
        } catch (const al::Error& error) {
            if (error.code() == AL_INVALID_VALUE) ++refused;
            else ++other_failures;
        }
    }
    player.join();

    EXPECT_TRUE(player_failures.empty()) << player_failures.size() << " failed plays, first: " << player_failures.front();
    EXPECT_EQ(refused, rounds);
    EXPECT_EQ(other_failures, 0);
    EXPECT_EQ(sources_that_can_be_made(), available);
}

// The null backend has no microphone: the list is empty and opening one by name fails
// with the error a caller can catch, not a null device.
TEST(CaptureExtension, OpeningAMissingCaptureDeviceThrowsInvalidDevice) {
    al::CaptureExtension capture;
    EXPECT_TRUE(capture.devices.empty());
    EXPECT_THROW(capture.open_device("No such microphone", 48000, al::BufferFormat::MONO16), al::InvalidDeviceError);
}

}  // namespace
