// A frame of a crowded map: 200 entities walking about a 60 by 60 floor, one in ten a player
// entity with its voice and radio sources. Each entity takes a step every 270 ms of frame time
// (so about one in sixteen steps per frame, with its step sound), turning back at the edges,
// and the map's frame step runs every entity's loop (voice feed, fall and sink tests), water
// check and occlusion check. The audio engine's own step runs untimed between frames.
#include "audio_manager.h"
#include "game.h"
#include "map.h"
#include "objects/player.h"

#include "bench_home.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kSide = 60;
constexpr int kEntities = 200;
// One step per entity every this many frames (270 ms at 60 frames a second).
constexpr int kFramesPerStep = 16;

void BM_EntityFrame(benchmark::State& state) {
    BenchHome home;
    Game game;
    Map map(game, 0, 0, 0, kSide, kSide, 2);
    map.spawn_platform(Json{{"minx", 0}, {"maxx", kSide}, {"miny", 0}, {"maxy", kSide}, {"minz", 0}, {"maxz", 0},
                            {"type", "grass"}, {"id", 1}});
    map.spawn_platform(Json{{"minx", 20}, {"maxx", 24}, {"miny", 20}, {"maxy", 24}, {"minz", 0}, {"maxz", 0},
                            {"type", "underwater"}, {"id", 2}});
    map.player = std::make_shared<Player>(game, &map, kSide / 2, kSide / 2, 0);
    game.audio_mngr->set_position({kSide / 2, kSide / 2, 0});
    std::vector<EntityPtr> walkers;
    for (int i = 0; i < kEntities; ++i) {
        EntityPtr entity = map.spawn_entity("e" + std::to_string(i), (i * 7) % 60, (i * 13) % 60, 0);
        if (i % 10 == 0) entity->set_player(true);
        entity->face((i * 37) % 360, 0);
        walkers.push_back(entity);
    }
    std::size_t frame = 0;
    for (auto _ : state) {
        for (std::size_t i = frame % kFramesPerStep; i < walkers.size(); i += kFramesPerStep) {
            Entity& entity = *walkers[i];
            if (entity.walk() != std::optional<bool>(true)) entity.face(entity.hfacing + 180, 0);
        }
        map.player->loop();
        map.loop();
        ++frame;
        state.PauseTiming();
        game.audio_mngr->loop();
        state.ResumeTiming();
    }
    int voices = 0;
    for (const auto& entity : walkers) voices += entity->has_voice();
    state.counters["entities"] = static_cast<double>(walkers.size());
    state.counters["voices"] = voices;
    map.destroy();
}
BENCHMARK(BM_EntityFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
