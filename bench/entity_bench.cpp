// Frames of a crowded map.
//
// BM_EntityFrame: 200 entities walking about a 60 by 60 floor, one in ten a player entity with
// its voice and radio sources. Each entity takes a step every 270 ms of frame time (so about
// one in sixteen steps per frame, with its step sound), turning back at the edges, and the
// map's frame step runs every entity's loop (voice feed, fall and sink tests), water check and
// occlusion check. The audio engine runs on a loopback device that mixes one frame's worth of
// sound (1/60 s) after each frame, untimed with the engine's own step: sounds end at the pace
// of the frames, as on a sound card at 60 frames a second, instead of piling up past the voice
// cap while frames run faster than real time.
//
// BM_IdleEntityFrame/N: N entities standing still on a 60 by 60 floor crossed by walls, with
// nothing playing, around the user's character; the whole world side of a frame is timed: the
// game's clocks, the audio engine's step, the character's and the map's frame steps and the
// sound sources' step.
#include "audio_manager.h"
#include "game.h"
#include "map.h"
#include "objects/player.h"

#include "bench_home.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kSide = 60;
constexpr int kEntities = 200;
// One step per entity every this many frames (270 ms at 60 frames a second).
constexpr int kFramesPerStep = 16;
constexpr double kFrameMs = 1000.0 / 60;
constexpr int kRate = 48000;

// A box from z = 0 up to `maxz`.
void platform(Map& map, double minx, double maxx, double miny, double maxy, double maxz, const std::string& type,
              const Json& id) {
    map.spawn_platform(Json{{"minx", minx}, {"maxx", maxx}, {"miny", miny}, {"maxy", maxy}, {"minz", 0},
                            {"maxz", maxz}, {"type", type}, {"id", id}});
}

void BM_EntityFrame(benchmark::State& state) {
    BenchHome home;
    Game game;
    use_loopback(game, kRate);
    Map map(game, 0, 0, 0, kSide, kSide, 2);
    platform(map, 0, kSide, 0, kSide, 0, "grass", 1);
    platform(map, 20, 24, 20, 24, 0, "underwater", 2);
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
    std::size_t most_sounds = 0;
    for (auto _ : state) {
        for (std::size_t i = frame % kFramesPerStep; i < walkers.size(); i += kFramesPerStep) {
            Entity& entity = *walkers[i];
            if (entity.walk() != std::optional<bool>(true)) entity.face(entity.hfacing + 180, 0);
        }
        map.player->loop();
        map.loop();
        ++frame;
        state.PauseTiming();
        game.update(kFrameMs);
        game.audio_mngr->loop();
        game.audio_mngr->context.device().render(kRate / 60);
        std::size_t sounds = 0;
        for (const auto& entity : walkers) sounds += entity->soundgroup->unlabeled_sources.size();
        most_sounds = std::max(most_sounds, sounds);
        state.ResumeTiming();
    }
    int voices = 0;
    for (const auto& entity : walkers) voices += entity->has_voice();
    state.counters["entities"] = static_cast<double>(walkers.size());
    state.counters["voices"] = voices;
    state.counters["most_sounds"] = static_cast<double>(most_sounds);
    map.destroy();
}
BENCHMARK(BM_EntityFrame)->Unit(benchmark::kMicrosecond);

void BM_IdleEntityFrame(benchmark::State& state) {
    BenchHome home;
    Game game;
    use_loopback(game, kRate);
    Map map(game, 0, 0, 0, kSide, kSide, 2);
    platform(map, 0, kSide, 0, kSide, 0, "grass", "ground");
    for (int i = 0; i < 6; ++i) platform(map, 5 + i * 10, 5 + i * 10, 10, 50, 2, "wall", "wall" + std::to_string(i));
    map.player = std::make_shared<Player>(game, &map, kSide / 2, kSide / 2, 0);
    game.audio_mngr->set_position({kSide / 2, kSide / 2, 0});
    const auto count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i)
        map.spawn_entity("e" + std::to_string(i), (i * 7) % 59 + 0.5, (i * 13) % 59 + 0.5, 0);
    // The first frames settle what a new map sets up once.
    for (int i = 0; i < 3; ++i) {
        game.update(kFrameMs);
        game.audio_mngr->loop();
        map.player->loop();
        map.loop();
    }
    for (auto _ : state) {
        game.update(kFrameMs);
        game.audio_mngr->loop();
        map.player->loop();
        map.loop();
        map.loop_sound_sources(map.player->x, map.player->y, map.player->z);
    }
    state.counters["entities"] = static_cast<double>(map.entities.size());
    map.destroy();
}
BENCHMARK(BM_IdleEntityFrame)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
