// The voice codec threads on a loopback device: what the encoder sends, and what a speaker's
// decoder queues on the voice and radio sources and when they sound.
#include "voice_chat.h"

#include "support/audio_env.h"
#include "support/game_server.h"

#include <opus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Generous for a loaded machine, quick when all is well.
bool eventually(const std::function<bool()>& done) { return test_support::eventually(done, 10s); }
using test_support::AudioTest;

// One 20 ms frame of a loud 440 Hz tone, as the recorder hands it over.
std::string tone_frame(int index) {
    // The sample index runs on across frames, so consecutive frames join into one unbroken tone;
    // 12000 keeps the peak well inside the int16 range.
    std::string frame(voice::kFrameBytes, '\0');
    auto* samples = reinterpret_cast<std::int16_t*>(frame.data());
    for (int i = 0; i < voice::kFrameSamples; ++i) {
        const double t = (index * voice::kFrameSamples + i) / double(voice::kRate);
        samples[i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * t));
    }
    return frame;
}

// Packets as a speaker's client would send them.
std::vector<std::string> tone_packets(int count) {
    int error = 0;
    // One encoder serves every frame, so its state carries from packet to packet as a speaker's
    // client's would.
    OpusEncoder* encoder = opus_encoder_create(voice::kRate, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<std::string> packets;
    for (int i = 0; i < count; ++i) {
        const std::string frame = tone_frame(i);
        unsigned char out[4000];
        const int n = opus_encode(encoder, reinterpret_cast<const opus_int16*>(frame.data()), voice::kFrameSamples,
                                  out, sizeof out);
        // n is the encoded length, so each packet holds only the bytes opus_encode wrote into the
        // 4000-byte scratch buffer.
        packets.emplace_back(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    }
    opus_encoder_destroy(encoder);
    return packets;
}

class VoiceChatTest : public AudioTest {
protected:
    static constexpr std::int64_t kChannel = 21;

    void SetUp() override {
        AudioTest::SetUp();
        // Source 0 plays the positional voice and source 1 plays the radio.
        auto sources = mngr->context.gen_sources(2);
        vc = sources[0];
        radio = sources[1];
        // Both at the listener, so what they play is heard at full level.
        vc->set_int(AL_SOURCE_RELATIVE, AL_TRUE);
        vc->set_position({0, 0, 0});
        radio->set_int(AL_SOURCE_RELATIVE, AL_TRUE);
        radio->set_position({0, 0, 0});
        // A null silence size means the decoder queues no lead-in of its own. Tests that want one
        // either prime the source or pass a size, as the talk-spurt test does.
        decoder = std::make_unique<voice_chat_compression>(voice::VoiceOutput{&mngr->context, vc, radio, nullptr});
        // This binds kChannel as a speaker without radio, for a living user without radio, so
        // packets go to the positional source only.
        route(false, false, false);
    }
    void TearDown() override {
        decoder.reset();
        vc.reset();
        radio.reset();
        AudioTest::TearDown();
    }

    // With bound false, an empty speaker map is published, which is what a channel whose binding
    // is gone looks like to the decoder.
    void route(bool speaker_radio, bool user_radio, bool user_dead, bool bound = true) {
        std::map<std::int64_t, voice::VoiceRoutes::Speaker> speakers;
        if (bound) speakers[kChannel] = {decoder.get(), speaker_radio};
        routes->publish(std::move(speakers), user_radio, user_dead);
    }
    void send(const std::vector<std::string>& packets) {
        for (const auto& packet : packets) decoder->recieve(packet, kChannel, routes);
    }
    // Decoding runs on the decoder's thread, so the checks wait until its job queue is empty.
    void settle() { ASSERT_TRUE(eventually([&] { return decoder->pending_jobs() == 0; })); }
    void prime(al::Source& source, int ms) {
        auto buffer = mngr->context.gen_buffer();
        // At 48 samples per millisecond of 16-bit mono, each millisecond takes 96 bytes. For
        // example, 60 ms is 5760 bytes, or 2880 samples.
        const std::string silence(static_cast<std::size_t>(96 * ms), '\0');
        buffer->fill_raw(AL_FORMAT_MONO16, silence.data(), silence.size(), voice::kRate);
        source.queue(buffer);
    }

    al::SourcePtr vc;
    al::SourcePtr radio;
    std::shared_ptr<voice::VoiceRoutes> routes = std::make_shared<voice::VoiceRoutes>();
    std::unique_ptr<voice_chat_compression> decoder;
};

TEST(VoiceEncoderTest, EachFrameGoesOutAsOneDecodablePacketAndQueuedFramesOutliveTheStop) {
    std::mutex mutex;
    std::vector<std::string> sent;
    // The thread count is taken before the encoder exists, so that leaving the scope can be
    // checked for a joined thread.
    const int threads_before = voice_chat_compression::live_threads();
    {
        voice_chat_compression encoder([&](std::string packet) {
            std::lock_guard lock(mutex);
            sent.push_back(std::move(packet));
        });
        for (int i = 0; i < 10; ++i) encoder.put(tone_frame(i));
        encoder.put(std::string(100, '\0'));  // not a frame: dropped
        encoder.put(voice::VoiceStop{});
        encoder.put(tone_frame(99));  // after the stop value: never served
        encoder.stop_and_join();
        EXPECT_FALSE(encoder.running());
    }
    EXPECT_EQ(voice_chat_compression::live_threads(), threads_before);
    // The 100-byte string and the frame put after the stop value are both missing, which leaves
    // the ten tone frames.
    ASSERT_EQ(sent.size(), 10u);
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(voice::kRate, 1, &error);
    for (const auto& packet : sent) {
        // Every packet fits the network limit and decodes back to exactly one 20 ms frame.
        EXPECT_LE(packet.size(), voice::kMaxPacketBytes);
        std::int16_t pcm[voice::kMaxDecodedSamples];
        EXPECT_EQ(opus_decode(decoder, reinterpret_cast<const unsigned char*>(packet.data()),
                              static_cast<opus_int32>(packet.size()), pcm, voice::kMaxDecodedSamples, 0),
                  voice::kFrameSamples);
    }
    opus_decoder_destroy(decoder);
}

TEST_F(VoiceChatTest, TheFirstPacketStartsTheSourceAndPlaysAfterTheJitterSilence) {
    prime(*vc, 60);
    // Priming only queues a buffer; the source stays initial until a decoded packet starts it.
    EXPECT_EQ(vc->state(), AL_INITIAL);
    send(tone_packets(5));
    settle();
    EXPECT_EQ(vc->state(), AL_PLAYING);
    // Six is the primed silence plus one buffer for each of the five packets.
    EXPECT_EQ(vc->queued(), 6);
    // The first 50 ms lie inside the 60 ms of silence, and the next 60 ms reach the tone.
    EXPECT_LT(render_level(50), 0.001);
    EXPECT_GT(render_level(60), 0.05);
}

TEST_F(VoiceChatTest, ASourceThatPlayedOutStartsAgainAndPlayedBuffersAreTakenBack) {
    send(tone_packets(2));
    settle();
    // The two packets are 40 ms of sound, so rendering 100 ms plays them out and stops the source.
    render_level(100);
    EXPECT_EQ(vc->state(), AL_STOPPED);
    send(tone_packets(1));
    settle();
    EXPECT_EQ(vc->state(), AL_PLAYING);
    // The two played buffers left the queue: one was refilled, the other deleted.
    EXPECT_EQ(vc->queued(), 1);
    // Of the two played buffers, one was reused for the new packet; this counts the buffers still
    // waiting, not the ones deleted.
    EXPECT_EQ(decoder->waiting_voice_buffers(), 1);
}

TEST_F(VoiceChatTest, EveryTalkSpurtStartsBehindTheJitterSilence) {
    // 96 × 60 bytes gives 60 ms of lead-in silence before each spurt.
    auto silence = std::make_shared<std::atomic<std::size_t>>(96 * 60);
    decoder = std::make_unique<voice_chat_compression>(voice::VoiceOutput{&mngr->context, vc, radio, silence});
    route(false, false, false);
    for (int spurt = 0; spurt < 2; ++spurt) {
        send(tone_packets(2));
        settle();
        // Three is one silence buffer plus the two frames, and this count is the same in both
        // spurts.
        EXPECT_EQ(vc->queued(), 3) << "spurt " << spurt;
        EXPECT_LT(render_level(50), 0.001) << "spurt " << spurt;
        // These 40 ms cover the last 10 ms of silence and the first 30 ms of tone.
        EXPECT_GT(render_level(40), 0.05) << "spurt " << spurt;
        render_level(100);
        EXPECT_EQ(vc->state(), AL_STOPPED);
    }
    // The silence is not counted among the frames that wait.
    EXPECT_EQ(decoder->waiting_voice_buffers(), 2);
}

TEST_F(VoiceChatTest, WhoHearsWhat) {
    struct Case {
        bool speaker_radio, user_radio, user_dead;
        int positional, radio;
    };
    // A dead user no longer hears positional voice. The radio needs the speaker's radio and the
    // user's own, dead or alive. Case {true, true, true} therefore gives 0 and 1, and {false,
    // true, true} gives nothing at all.
    const Case cases[] = {
        {false, false, false, 1, 0}, {true, false, false, 1, 0}, {false, true, false, 1, 0},
        {true, true, false, 1, 1},   {true, true, true, 0, 1},   {false, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.speaker_radio << c.user_radio << c.user_dead);
        // A fresh decoder and emptied queues for each case keep the counts for this case alone.
        decoder.reset();
        vc->stop();
        radio->stop();
        vc->unqueue_processed();
        radio->unqueue_processed();
        decoder = std::make_unique<voice_chat_compression>(voice::VoiceOutput{&mngr->context, vc, radio, nullptr});
        route(c.speaker_radio, c.user_radio, c.user_dead);
        send(tone_packets(1));
        settle();
        EXPECT_EQ(vc->queued(), c.positional);
        EXPECT_EQ(radio->queued(), c.radio);
    }
}

TEST_F(VoiceChatTest, PacketsThatCannotPlayAreDropped) {
    // One byte over kMaxPacketBytes.
    send({std::string(voice::kMaxPacketBytes + 1, 'x')});
    send({std::string("\xff\xff\xff", 3)});  // no Opus packet
    route(false, false, false, false);       // the binding went meanwhile
    send(tone_packets(1));
    settle();
    EXPECT_EQ(vc->queued(), 0);
    EXPECT_EQ(radio->queued(), 0);
}

TEST_F(VoiceChatTest, AFloodOnASourceThatDoesNotPlayStaysWithinHalfASecond) {
    prime(*vc, 60);
    // Playing then pausing leaves the source holding its queue without draining it, so every
    // decoded frame stays queued.
    vc->play();
    vc->pause();
    send(tone_packets(200));
    settle();
    EXPECT_LE(decoder->waiting_voice_buffers(), voice::kMaxWaitingFrames);
    // The extra one is the primed silence.
    EXPECT_LE(vc->queued(), voice::kMaxWaitingFrames + 1);
}

TEST_F(VoiceChatTest, TheStopValueComesBehindPendingJobs) {
    const auto packets = tone_packets(8);
    // A job that holds the thread, so that the packets wait behind it.
    std::promise<void> release;
    auto held = release.get_future().share();
    // This job blocks the decoder's thread until release is set, so the eight packets queue behind
    // it.
    decoder->put(std::function<void()>([held] { held.wait(); }));
    send(packets);
    // stop_and_join blocks until the held job and the packets behind it have run, so it runs on
    // its own thread while this one releases the hold.
    std::thread stopper([&] { decoder->stop_and_join(); });
    release.set_value();
    stopper.join();
    EXPECT_FALSE(decoder->running());
    // All eight packets were decoded, which shows the stop value was served only after them.
    EXPECT_EQ(vc->queued(), 8);
    send(packets);  // after the end: refused
    // Packets refused after the stop leave no job behind.
    EXPECT_EQ(decoder->pending_jobs(), 0u);
}

}  // namespace
