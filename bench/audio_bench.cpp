// The audio engine's per-frame costs: the housekeeping pass over every group, moving a
// crowded group, and starting a sound whose buffer is already decoded. Run from the build
// folder (data/ beside it).
//
// Most runs use a loopback device, which mixes nothing unless asked: the figures are then the
// engine's own cost, and one-shot sounds never end under the benchmark. The "mixing" runs play
// on the dummy SDL output, whose thread really mixes every source meanwhile (and so ends
// one-shots; only looping sounds are measured that way).
#include "audio_manager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

enum Device { loopback = 0, mixing = 1 };

// OpenAL Soft and SDL read their driver choice once, when first used.
[[maybe_unused]] const bool kNullOutput =
    setenv("ALSOFT_DRIVERS", "null", 0) == 0 && setenv("SDL_AUDIODRIVER", "dummy", 0) == 0;

std::unique_ptr<AudioManager> make_manager(int device) {
    if (device == loopback) return std::make_unique<AudioManager>(al::Device::open_loopback(48000));
    return std::make_unique<AudioManager>();
}

// Crowds past the voice cap measure what the cap spares the game.
void allow_voices(AudioManager& mngr, int voices) {
    mngr.context.set_voice_limit(al::Context::live_sources() + voices);
}

// 200 groups of 5 playing sources (one labeled, one distance variant), spread so that some
// groups are far: range(0) 1 for looping sounds, 0 for one-shots; range(1) the device.
void BM_LoopOver200GroupsOf5(benchmark::State& state) {
    bool looping = state.range(0) == 1;
    auto mngr = make_manager(static_cast<int>(state.range(1)));
    allow_voices(*mngr, 1000);
    std::vector<SoundGroupPtr> groups;
    for (int g = 0; g < 200; ++g) {
        auto group = mngr->create_soundgroup();
        group->set_position({static_cast<double>(g % 50), static_cast<double>(g / 50) * 12.0, 0});
        for (int s = 0; s < 5; ++s) {
            if (!group->play("music/10.ogg", looping, s == 0 ? "ambience" : "", s == 4)) {
                state.SkipWithError("cannot start a sound");
                return;
            }
        }
        groups.push_back(group);
    }
    for (auto _ : state) mngr->loop();
    state.counters["sources"] = 1000;
}
BENCHMARK(BM_LoopOver200GroupsOf5)
    ->ArgNames({"looping", "mixing"})
    ->Args({1, loopback})
    ->Args({0, loopback})
    ->Args({1, mixing})
    ->Unit(benchmark::kMicrosecond);

void BM_PositionChangeOf50SourceGroup(benchmark::State& state) {
    auto mngr = make_manager(static_cast<int>(state.range(0)));
    auto group = mngr->create_soundgroup();
    for (int s = 0; s < 50; ++s) group->play("music/10.ogg", true);
    double x = 0;
    for (auto _ : state) {
        x += 0.25;
        group->set_position({x, 3, 0});
    }
}
BENCHMARK(BM_PositionChangeOf50SourceGroup)->ArgName("mixing")->Arg(loopback)->Arg(mixing)->Unit(benchmark::kMicrosecond);

void BM_PlayCachedSound(benchmark::State& state) {
    auto mngr = make_manager(static_cast<int>(state.range(0)));
    auto group = mngr->create_soundgroup();
    al::BufferPtr held = mngr->load_buffer("menu/move.ogg");  // keeps the decoded buffer cached
    if (!held) {
        state.SkipWithError("menu/move.ogg is missing from data/");
        return;
    }
    int started = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(group->play("menu/move.ogg", false, "", false, "ui"));
        if (++started % 256 == 0) {
            state.PauseTiming();
            group->destroy();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_PlayCachedSound)->ArgName("mixing")->Arg(loopback)->Arg(mixing)->Unit(benchmark::kMicrosecond);

// The mixer's own cost with HRTF on: `range(0)` voices, mono and spread around the listener,
// play while one second of audio is rendered on a loopback device. The time per iteration is
// the time one second of sound takes to mix; at the cap on voices (al::kVoiceLimit) it must stay
// under half a second, so that the mixer takes under half a core and the game's own threads,
// on a two-core machine, the rest.
void BM_RenderOneSecondWithHrtf(benchmark::State& state) {
    const int voices = static_cast<int>(state.range(0));
    auto mngr = make_manager(loopback);
    if (!mngr->hrtf.current_model()) {
        state.SkipWithError("the output refused HRTF");
        return;
    }
    state.SetLabel(*mngr->hrtf.current_model());
    allow_voices(*mngr, voices);
    auto group = mngr->create_soundgroup();
    std::vector<SoundPtr> playing;
    for (int v = 0; v < voices; ++v) {
        double angle = 6.283185 * v / voices;
        playing.push_back(group->play("ui/online.ogg", true, "", false, "miscelaneous", 8 * std::sin(angle),
                                      8 * std::cos(angle), (v % 5) - 2.0));
        if (!playing.back()) {
            state.SkipWithError("cannot start a voice");
            return;
        }
    }
    constexpr int kRate = 48000;
    for (auto _ : state) benchmark::DoNotOptimize(mngr->context.device().render(kRate));
    state.counters["voices"] = voices;
    state.counters["mix_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderOneSecondWithHrtf)->ArgName("voices")->Arg(256)->Arg(384)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// One frame's audio work in a crowded world: 200 groups of 5 looping voices each move, then
// the per-frame housekeeping runs. `range(0)` 1 wraps the frame in one outer update batch, as
// the frame loop does; 0 leaves each group to close its own.
void BM_FrameMoving200GroupsAmong1000Voices(benchmark::State& state) {
    const bool one_batch = state.range(0) == 1;
    auto mngr = make_manager(static_cast<int>(state.range(1)));
    allow_voices(*mngr, 1000);
    std::vector<SoundGroupPtr> groups;
    for (int g = 0; g < 200; ++g) {
        auto group = mngr->create_soundgroup();
        group->set_position({static_cast<double>(g % 20), static_cast<double>(g / 20), 0});
        for (int s = 0; s < 5; ++s) {
            if (!group->play("ui/online.ogg", true)) {
                state.SkipWithError("cannot start a sound");
                return;
            }
        }
        groups.push_back(group);
    }
    double step = 0;
    for (auto _ : state) {
        step += 0.1;
        std::optional<al::Batch> frame_batch;
        if (one_batch) frame_batch.emplace(mngr->context);
        for (std::size_t g = 0; g < groups.size(); ++g)
            groups[g]->set_position({static_cast<double>(g % 20) + step, static_cast<double>(g / 20), 0});
        mngr->loop();
    }
    state.counters["voices"] = 1000;
}
BENCHMARK(BM_FrameMoving200GroupsAmong1000Voices)
    ->ArgNames({"one_batch", "mixing"})
    ->Args({0, loopback})
    ->Args({1, loopback})
    ->Args({0, mixing})
    ->Args({1, mixing})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
