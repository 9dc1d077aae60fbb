/*
 * Opens real audio outputs, by device name and by the empty default name, and checks that each
 * starts paused, pulls frames from its callback only while playing, and can be marked lost. A name
 * matching no device fails to open and the error text names it.
 */
#include "platform/audio_output.h"

#include "support/game_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using test_support::eventually;

TEST(AudioOutput, OpensByNameOrDefaultPausedAndPullsOnlyWhilePlaying) {
    std::vector<std::string> names = audio_output::device_names();
    ASSERT_FALSE(names.empty());
    EXPECT_NE(std::find(names.begin(), names.end(), audio_output::default_device_name()), names.end());

    // An empty name opens the default device, and name() reports it back empty.
    for (const std::string& name : {std::string(), names.front()}) {
        std::atomic<int> pulls{0};
        std::string error;
        auto output = AudioOutput::open(
            name, 48000, [&pulls](std::int16_t*, int frames) { pulls += frames > 0 ? 1 : 0; }, error);
        ASSERT_TRUE(output) << error;
        EXPECT_EQ(output->name(), name);
        EXPECT_EQ(output->rate(), 48000);
        EXPECT_FALSE(output->playing());
        EXPECT_FALSE(output->lost());

        output->start();
        EXPECT_TRUE(output->playing());
        // Two pulls of at least one frame show the output is really calling back.
        EXPECT_TRUE(eventually([&] { return pulls.load() >= 2; }));
        output->stop();
        int stopped_at;
        {
            // Once a hold is granted, no pull is running and none starts while paused.
            AudioOutput::Hold hold(output.get());
            stopped_at = pulls.load();
        }
        // The 60 ms wait gives any pull still running after stop a chance to be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(pulls.load(), stopped_at);

        output->mark_lost();
        EXPECT_TRUE(output->lost());
    }
}

TEST(AudioOutput, AnUnknownOutputDoesNotOpen) {
    std::string error;
    EXPECT_FALSE(AudioOutput::open("Speakers That Were Unplugged", 48000, {}, error));
    EXPECT_NE(error.find("Speakers That Were Unplugged"), std::string::npos) << error;
}
