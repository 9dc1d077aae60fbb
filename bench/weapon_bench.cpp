// The user's weapons as a server may fill them: a frame of the main thread while the slots hold
// many weapons (frames back to back at a fixed frame time, a plain screen on top, the audio
// engine on the null output), and the making of a weapon whose reload times are measured from
// its reload sounds, as "add_weapon" with "reload_time" -1 does with the game lock held.
// Run from the build folder (data/ beside it).
#include "game.h"
#include "gameplay.h"
#include "weapons/weapon.h"
#include "weapons/weaponmanager.h"

#include "bench_home.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

void BM_FrameWithWeapons(benchmark::State& state) {
    BenchHome home;
    Game game;
    game.clock.fixed_frame_ms = 1000.0 / 60;
    game.append(std::make_shared<State>(game));
    auto screen = std::make_shared<Gameplay>(game);
    const Json record{{"name", "pistol"}, {"sounds_path", "weapons/pistol"}};
    for (long i = 0; i < state.range(0); ++i) screen->wmanager->add(weapon::from_record(game, *screen, record));
    for (auto _ : state) benchmark::DoNotOptimize(game.loop_function());
    state.counters["weapons"] = static_cast<double>(screen->wmanager->weapons.size());
}
BENCHMARK(BM_FrameWithWeapons)->ArgName("weapons")->Arg(0)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_AddWeaponMeasuringReload(benchmark::State& state) {
    BenchHome home;
    Game game;
    auto screen = std::make_shared<Gameplay>(game);
    const Json record{{"name", "pistol"}, {"sounds_path", "weapons/pistol"}, {"reload_time", -1}};
    for (auto _ : state) {
        const WeaponPtr made = weapon::from_record(game, *screen, record);
        if (made->reload_time == -1) state.SkipWithError("the reload sound was not measured");
    }
}
BENCHMARK(BM_AddWeaponMeasuringReload)->Unit(benchmark::kMicrosecond);

}  // namespace
