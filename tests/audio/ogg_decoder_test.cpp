/*
 * Tests the Ogg decoder on files from the test data: the channel count and rate it reports, its
 * refusal of a six-channel file, and that cut or altered streams return without crashing.
 */
#include "audio/ogg_decoder.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

TEST(OggDecoder, DecodesMonoAndStereoAtTheirOwnRate) {
    struct Case {
        const char* file;
        int channels;
        int rate;
    };
    for (const Case& c : {Case{"audio/tone.ogg", 1, 48000}, Case{"audio/stereo.ogg", 2, 22050}}) {
        std::string error;
        auto sound = ogg_decoder::decode_file(test_support::data_file(c.file), error);
        ASSERT_TRUE(sound) << c.file << ": " << error;
        EXPECT_EQ(sound->channels, c.channels);
        EXPECT_EQ(sound->rate, c.rate);
        // Samples are interleaved, so their count divides by the channels; requiring more than
        // rate/20 of them, 2400 for the 48000 Hz tone, rules out a nearly empty result.
        EXPECT_EQ(sound->samples.size() % static_cast<std::size_t>(c.channels), 0u);
        EXPECT_GT(sound->samples.size(), static_cast<std::size_t>(c.rate / 20));
    }
    std::string error;
    EXPECT_FALSE(ogg_decoder::decode_file(test_support::data_file("audio/six_channels.ogg"), error));
    EXPECT_EQ(error, "file is neither mono or stereo 16 bit");
}

TEST(OggDecoder, DamagedStreamsNeverCrash) {
    std::string whole = test_support::read_file(test_support::data_file("audio/tone.ogg"));
    ASSERT_FALSE(whole.empty());
    // Only surviving matters here: each prefix, cut at a multiple of 97 bytes, is decoded and its
    // result ignored.
    for (std::size_t length = 0; length < whole.size(); length += 97) {
        std::string error;
        ogg_decoder::decode_memory(std::string_view(whole).substr(0, length), error);
    }
    std::string flipped = whole;
    for (std::size_t at = 40; at < flipped.size(); at += 211) flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    std::string error;
    ogg_decoder::decode_memory(flipped, error);
    EXPECT_FALSE(ogg_decoder::decode_memory("OggS but nothing more", error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
