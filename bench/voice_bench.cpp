// Voice chat costs: one speaker's 20 ms frame from packet to buffer queued on its source (the
// decoder thread's whole job), with the mixer playing the frame between packets, and the
// encoder's cost per frame. Ten speakers talk 500 frames a second between them.
#include "audio_manager.h"
#include "game.h"
#include "voice_chat.h"

#include "bench_home.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <string>
#include <thread>

namespace {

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
    al::Context& context = game.audio_mngr->context;
    auto sources = context.gen_sources(2);
    voice_chat_compression decoder(voice::VoiceOutput{&context, sources[0], sources[1]});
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
    for (auto _ : state) {
        decoder.recieve(packets[next++ % packets.size()], 21, routes);
        while (decoder.pending_jobs() > 0) std::this_thread::yield();
        state.PauseTiming();
        if (context.device().output() == nullptr) context.device().render(voice::kFrameSamples);
        state.ResumeTiming();
    }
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
