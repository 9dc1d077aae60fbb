// Voice chat costs: one speaker's 20 ms frame from packet to buffer queued on its source (the
// decoder thread's whole job), with the mixer playing the frame between packets, and the
// encoder's cost per frame. Ten speakers talk 500 frames a second between them.
//
// And the delay a listener hears: a frame put into a real encoder, its packet handed straight
// to a speaking entity's decoder (no network), played on a loopback device rendered 1 ms at a
// time at the pace of a sound card, until the tone is heard.
#include "audio_manager.h"
#include "game.h"
#include "objects/entity.h"
#include "options.h"
#include "voice_chat.h"

#include "bench_home.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Frames of all ten speakers together, each 20 ms.
constexpr double kTenSpeakersFramesPerSecond = 10 * 50;

double cpu_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string tone_frame(int index) {
    std::string frame(voice::kFrameBytes, '\0');
    auto* samples = reinterpret_cast<std::int16_t*>(frame.data());
    for (int i = 0; i < voice::kFrameSamples; ++i)
        samples[i] = static_cast<std::int16_t>(
            9000 * std::sin(2 * M_PI * 300 * (index * voice::kFrameSamples + i) / double(voice::kRate)));
    return frame;
}

void BM_DecodeAndQueueOneFrame(benchmark::State& state) {
    BenchHome home;
    Game game;
    use_loopback(game, voice::kRate);
    al::Context& context = game.audio_mngr->context;
    auto sources = context.gen_sources(2);
    voice_chat_compression decoder(voice::VoiceOutput{&context, sources[0], sources[1], nullptr});
    auto routes = std::make_shared<voice::VoiceRoutes>();
    routes->publish({{21, {&decoder, true}}}, true, false);
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(voice::kRate, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<std::string> packets;
    for (int i = 0; i < 50; ++i) {
        const std::string frame = tone_frame(i);
        unsigned char out[voice::kMaxPacketBytes];
        const int n = opus_encode(encoder, reinterpret_cast<const opus_int16*>(frame.data()), voice::kFrameSamples,
                                  out, sizeof out);
        packets.emplace_back(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    }
    opus_encoder_destroy(encoder);
    std::size_t next = 0;
    // The decoder's own CPU: the whole process but this thread, which only waits and mixes. On a
    // loopback device no other thread works.
    const double process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double this_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        decoder.recieve(packets[next++ % packets.size()], 21, routes);
        while (decoder.pending_jobs() > 0) std::this_thread::yield();
        state.PauseTiming();
        context.device().render(voice::kFrameSamples);
        state.ResumeTiming();
    }
    const double decoder_cpu = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start) -
                               (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - this_start);
    const double per_frame = decoder_cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["decoder_us_per_frame"] = per_frame * 1e6;
    state.counters["% of one core (10 speakers)"] = per_frame * kTenSpeakersFramesPerSecond * 100;
}
BENCHMARK(BM_DecodeAndQueueOneFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EncodeOneFrame(benchmark::State& state) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(voice::kRate, 1, OPUS_APPLICATION_VOIP, &error);
    const std::string frame = tone_frame(3);
    unsigned char out[voice::kMaxPacketBytes];
    for (auto _ : state)
        benchmark::DoNotOptimize(opus_encode(encoder, reinterpret_cast<const opus_int16*>(frame.data()),
                                             voice::kFrameSamples, out, sizeof out));
    opus_encoder_destroy(encoder);
}
BENCHMARK(BM_EncodeOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

constexpr std::int64_t kSpeakerChannel = 21;
constexpr int kStepSamples = voice::kRate / 1000;  // 1 ms
// A decoded sample this far from zero is heard: -40 dB below full scale. Everything before the
// voice is exact silence.
constexpr int kAudible = 328;
constexpr int kGiveUpMs = 1000;

enum Talk { first_words = 0, after_a_pause = 1 };

// One speaker on a loopback device: the game's own entity, with its voice source, radio source
// and decoder thread, stepped by the frame exactly as in play, and a real encoder whose packets go
// straight to that decoder.
class Speaker {
public:
    explicit Speaker(Game& game)
        : entity_(game, nullptr, 0, 0, 0, 100, "speaker", true),
          routes_(std::make_shared<voice::VoiceRoutes>()),
          encoder_([this](std::string packet) {
              const Clock::rep now = Clock::now().time_since_epoch().count();
              entity_.vc_compression->recieve(packet, kSpeakerChannel, routes_);
              sent_at_.store(now);
          }),
          device_(game.audio_mngr->context.device()) {
        routes_->publish({{kSpeakerChannel, {entity_.vc_compression.get(), false}}}, false, false);
    }

    bool ready() const { return entity_.has_voice() && entity_.vc_compression; }

    // Lets `ms` of audio go by unpaced, the speaker's frame step running before each ms.
    void idle(int ms) {
        for (int i = 0; i < ms; ++i) step();
    }

    // Talks for one frame and waits until the speaker's source has played it out and stopped.
    bool talk_and_fall_silent() {
        encoder_.put(std::string(voice::kFrameBytes, '\0'));
        for (int i = 0; i < kGiveUpMs; ++i) {
            const bool decoded = sent_at_.load() != 0 && entity_.vc_compression->pending_jobs() == 0;
            if (decoded && entity_.vc_source->state() == AL_STOPPED) return true;
            if (!decoded) std::this_thread::sleep_for(std::chrono::microseconds(200));
            step();
        }
        return false;
    }

    struct Heard {
        double delay_ms = -1;   // from the frame entering the encoder to the first audible sample
        double encoded_ms = 0;  // from the frame entering the encoder to its packet being sent
    };

    // Puts the tone frame into the encoder between two renders and renders on, 1 ms at a time at
    // the pace of a sound card, until the tone is heard.
    Heard time_one_frame(const std::string& tone) {
        Heard heard;
        sent_at_.store(0);
        const Clock::time_point start = Clock::now();
        encoder_.put(tone);
        for (int step_index = 0; step_index < kGiveUpMs; ++step_index) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * step_index));
            const std::vector<std::int16_t> samples = step();
            const auto loud = std::find_if(samples.begin(), samples.end(),
                                           [](std::int16_t sample) { return std::abs(sample) >= kAudible; });
            if (loud == samples.end()) continue;
            // Stereo: two samples per frame.
            const auto frame = static_cast<double>((loud - samples.begin()) / 2);
            heard.delay_ms = step_index + frame / kStepSamples;
            const auto sent = Clock::time_point(Clock::duration(sent_at_.load()));
            heard.encoded_ms = std::chrono::duration<double, std::milli>(sent - start).count();
            return heard;
        }
        return heard;
    }

private:
    std::vector<std::int16_t> step() {
        entity_.loop();
        return device_.render(kStepSamples);
    }

    Entity entity_;
    std::shared_ptr<voice::VoiceRoutes> routes_;
    std::atomic<Clock::rep> sent_at_{0};
    // Sends into the entity's decoder: goes first.
    voice_chat_compression encoder_;
    al::Device& device_;
};

// range(0): `first_words`, the speaker's first frame, which the decoder queues behind the jitter
// silence on the still empty source; `after_a_pause`, a frame after an earlier one has played out
// and the source has stopped.
void BM_EndToEndDelay(benchmark::State& state) {
    BenchHome home;
    Game game;
    use_loopback(game, voice::kRate);
    const double jitter_ms = static_cast<double>(game.audio_mngr->silent_buf.size()) / 96.0;
    const std::string tone = tone_frame(0);
    double total_ms = 0;
    double worst_ms = 0;
    double encoded_total_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Speaker speaker(game);
        if (!speaker.ready()) {
            state.SkipWithError("the speaker has no voice");
            return;
        }
        // Connected and silent for a while: the frame steps run while nothing is queued.
        speaker.idle(20);
        if (state.range(0) == after_a_pause && !speaker.talk_and_fall_silent()) {
            state.SkipWithError("the first frame never played out");
            return;
        }
        state.ResumeTiming();
        const Speaker::Heard heard = speaker.time_one_frame(tone);
        if (heard.delay_ms < 0) {
            state.SkipWithError("the tone was never heard");
            return;
        }
        total_ms += heard.delay_ms;
        worst_ms = std::max(worst_ms, heard.delay_ms);
        encoded_total_ms += heard.encoded_ms;
    }
    const auto runs = static_cast<double>(state.iterations());
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(voice::kRate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(encoder);
    state.counters["delay_ms"] = total_ms / runs;
    state.counters["worst_delay_ms"] = worst_ms;
    state.counters["jitter_ms"] = jitter_ms;
    state.counters["beyond_jitter_ms"] = total_ms / runs - jitter_ms;
    state.counters["encoded_after_ms"] = encoded_total_ms / runs;
    state.counters["codec_lookahead_ms"] = 1000.0 * lookahead / voice::kRate;
}
BENCHMARK(BM_EndToEndDelay)
    ->ArgName("after_a_pause")
    ->Arg(first_words)
    ->Arg(after_a_pause)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
