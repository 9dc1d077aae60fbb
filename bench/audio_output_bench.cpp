// What the sound output costs with HRTF on (the default), at 48000 Hz, in two measures:
//
// BM_MixOneSecondOfAudio: the mixer's own work for one second of audio, rendered in pulls of
// the output's size on a loopback device; the time per iteration is the share of one core that
// mixing takes while the game plays (1 s per iteration would be one whole core).
//
// BM_PlayingOutput: the whole process's CPU time per second of wall time while an output plays
// and the main thread only sleeps, as at an idle main menu. "sdl" is the engine's own output
// (SDL's output thread pulling from the loopback device; the dummy SDL driver stands in for a
// sound card); "openal" is OpenAL Soft's own output thread (its null backend) mixing the same
// sources, the way the engine played before it could move between outputs.
#define AL_ALEXT_PROTOTYPES
#include "audio/al_handles.h"
#include "platform/audio_output.h"

#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

[[maybe_unused]] const bool kNoSoundCard =
    setenv("ALSOFT_DRIVERS", "null", 0) == 0 && setenv("SDL_AUDIODRIVER", "dummy", 0) == 0;

constexpr int kRate = 48000;

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// `count` looping tones spread around the listener, so that each is placed by HRTF.
std::vector<al::SourcePtr> play_tones(int count, std::vector<al::BufferPtr>& buffers) {
    std::vector<std::int16_t> samples(kRate);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / kRate));
    auto buffer = std::make_shared<al::Buffer>();
    buffer->fill(1, samples.data(), samples.size(), kRate);
    buffers.push_back(buffer);
    std::vector<al::SourcePtr> sources;
    for (int i = 0; i < count; ++i) {
        auto source = std::make_shared<al::Source>();
        double angle = 2 * std::numbers::pi * i / std::max(count, 1);
        source->set_position({3 * std::sin(angle), 3 * std::cos(angle), 0});
        source->set_buffer(buffer);
        source->set_looping(true);
        source->play();
        sources.push_back(source);
    }
    return sources;
}

void hrtf_on(al::Device& device) { al::Hrtf(device).use(al::Hrtf(device).models().front()); }

void BM_MixOneSecondOfAudio(benchmark::State& state) {
    al::Context context(al::Device::open_loopback(kRate));
    hrtf_on(context.device());
    std::vector<al::BufferPtr> buffers;
    std::vector<al::SourcePtr> sources = play_tones(static_cast<int>(state.range(0)), buffers);
    for (auto _ : state) {
        for (int done = 0; done < kRate; done += AudioOutput::kFramesPerPull)
            benchmark::DoNotOptimize(context.device().render(AudioOutput::kFramesPerPull));
    }
    state.counters["hrtf"] = al::Hrtf(context.device()).current_model() ? 1 : 0;
}
BENCHMARK(BM_MixOneSecondOfAudio)->ArgName("sources")->Arg(0)->Arg(2)->Arg(64)->Unit(benchmark::kMillisecond);

// OpenAL Soft's own output: a plain device and context, as the engine made them before.
class OpenAlOutput {
public:
    OpenAlOutput() {
        device_ = alcOpenDevice(nullptr);
        const ALCint attributes[] = {ALC_MONO_SOURCES, 1024, ALC_STEREO_SOURCES, 1024, ALC_FREQUENCY, kRate,
                                     ALC_HRTF_SOFT,    ALC_TRUE, 0};
        context_ = device_ ? alcCreateContext(device_, attributes) : nullptr;
        if (context_) alcMakeContextCurrent(context_);
    }
    ~OpenAlOutput() {
        alcMakeContextCurrent(nullptr);
        if (context_) alcDestroyContext(context_);
        if (device_) alcCloseDevice(device_);
    }
    OpenAlOutput(const OpenAlOutput&) = delete;
    OpenAlOutput& operator=(const OpenAlOutput&) = delete;
    bool ok() const { return context_ != nullptr; }
    bool hrtf() const {
        ALCint on = 0;
        alcGetIntegerv(device_, ALC_HRTF_SOFT, 1, &on);
        return on != 0;
    }

private:
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
};

enum Output { sdl = 0, openal = 1 };

void BM_PlayingOutput(benchmark::State& state) {
    std::unique_ptr<al::Context> engine;
    std::unique_ptr<OpenAlOutput> plain;
    bool hrtf = false;
    if (state.range(0) == sdl) {
        engine = std::make_unique<al::Context>(al::Device::open(""));
        hrtf_on(engine->device());
        hrtf = al::Hrtf(engine->device()).current_model().has_value();
        if (!engine->is_connected()) state.SkipWithError("no SDL output");
    } else {
        plain = std::make_unique<OpenAlOutput>();
        if (!plain->ok()) state.SkipWithError("no OpenAL output");
        hrtf = plain && plain->hrtf();
    }
    std::vector<al::BufferPtr> buffers;
    std::vector<al::SourcePtr> sources = play_tones(static_cast<int>(state.range(1)), buffers);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        double cpu_start = process_cpu_seconds();
        auto wall_start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpu += process_cpu_seconds() - cpu_start;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    }
    state.counters["cpu_percent"] = wall > 0 ? 100 * cpu / wall : 0;
    state.counters["hrtf"] = hrtf ? 1 : 0;
    sources.clear();
    buffers.clear();
}
BENCHMARK(BM_PlayingOutput)
    ->ArgNames({"openal", "sources"})
    ->Args({sdl, 0})
    ->Args({openal, 0})
    ->Args({sdl, 2})
    ->Args({openal, 2})
    ->Args({sdl, 64})
    ->Args({openal, 64})
    ->Iterations(6)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
