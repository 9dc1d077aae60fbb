// The world's queries on a big map: a generated record of 10,000 platforms, 200 zones, 50
// reverbs, 100 entities and 300 sound sources, most of the entities and sources within 30
// units of the player's path (farther groups skip their occlusion walk, so a spread-out map
// would measure nothing). Per frame: the occlusion walk of every entity and source that is not
// far, as the map's frame step makes them (a source sounds from its box point nearest the
// player), and the queries of one listener move along the path (reverb, zone, the user's own
// tile, the ambience and music boxes of the old and the new position).
//
// BM_MapFrameQueries/0 answers them from the index, /1 by walking the lists; both run in the
// same process on the same map, and every answer of the two is compared before timing starts.
// BM_MapFrame runs the map's side of a frame for real on the same map: one move of the user's
// character with everything the camera does for it (Camera.move), Map.loop (every entity's step
// and the occlusion check of every entity, source and pannable group) and every sound source's
// loop with the player's position; /0 leaves out the audio engine's own step (distance muting
// and reaping, run untimed between frames), /1 times it too.
// BM_CameraMove runs the real listener of the user's character along the same path, sonar off
// (/0) and on (/1). BM_MapLoad loads records of growing size through the loader.
#include "audio_manager.h"
#include "camera.h"
#include "game.h"
#include "map.h"
#include "movement.h"
#include "objects/player.h"
#include "world_map.h"

#include "bench_home.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kWorld = 400;

struct World {
    Json record;
    std::vector<al::Vec3> path;  // the player's position, one per frame
};

World generate(int platforms) {
    std::mt19937 random(2024);
    const auto uniform = [&](double low, double high) {
        return std::floor(std::uniform_real_distribution<double>(low, high)(random));
    };
    World world;
    // A small loop in the middle of the map, one unit per frame, so that most groups are near
    // enough for their walk in most frames.
    for (double x = 185; x < 215; ++x) world.path.push_back({x, 185, 1});
    for (double y = 185; y < 215; ++y) world.path.push_back({215, y, 1});
    for (double x = 215; x > 185; --x) world.path.push_back({x, 215, 1});
    for (double y = 215; y > 185; --y) world.path.push_back({185, y, 1});
    const auto near_path = [&]() {
        const al::Vec3& at = world.path[static_cast<std::size_t>(uniform(0, static_cast<double>(world.path.size())))];
        return al::Vec3{at[0] + uniform(-20, 20), at[1] + uniform(-20, 20), uniform(0, 4)};
    };
    const auto bounds = [](Json& data, double x, double sx, double y, double sy, double z, double sz) {
        data["minx"] = x;
        data["maxx"] = x + sx;
        data["miny"] = y;
        data["maxy"] = y + sy;
        data["minz"] = z;
        data["maxz"] = z + sz;
    };
    Json elements = Json::array();
    const auto add = [&](const char* type, Json data) { elements.push_back(Json{{"type", type}, {"data", data}}); };

    const char* floors[] = {"grass", "concrete", "wood", "gravel", "carpet"};
    for (int i = 0; i < platforms; ++i) {
        Json data{{"id", i}};
        const int kind = i % 100;
        if (i == 0) {
            bounds(data, 0, kWorld, 0, kWorld, 0, 0);  // the ground under everything
            data["type"] = "grass";
        } else if (kind < 4) {  // large floors
            bounds(data, uniform(0, 300), uniform(40, 100), uniform(0, 300), uniform(40, 100), uniform(0, 3), 0);
            data["type"] = floors[i % 5];
        } else if (kind < 10) {  // pools
            bounds(data, uniform(0, 390), uniform(3, 12), uniform(0, 390), uniform(3, 12), 0, 2);
            data["type"] = i % 2 ? "underwater" : "deep_water";
        } else if (kind < 60) {  // wall segments
            const bool along_x = i % 2;
            bounds(data, uniform(0, 395), along_x ? uniform(2, 20) : 0, uniform(0, 395), along_x ? 0 : uniform(2, 20),
                   1, 3);
            data["type"] = i % 7 ? "wall" : "wall_metal";
        } else {  // room floors, steps and patches
            bounds(data, uniform(0, 395), uniform(0, 8), uniform(0, 395), uniform(0, 8), uniform(0, 3), 0);
            data["type"] = floors[i % 5];
        }
        add("platform", data);
    }
    for (int i = 0; i < 200; ++i) {
        Json data{{"id", i}, {"innerText", "area " + std::to_string(i)}};
        bounds(data, uniform(0, 380), uniform(10, 40), uniform(0, 380), uniform(10, 40), 0, 6);
        add("zone", data);
    }
    for (int i = 0; i < 50; ++i) {
        Json data{{"id", i}, {"decayTime", 1.0 + i % 5}};
        bounds(data, uniform(0, 360), uniform(20, 60), uniform(0, 360), uniform(20, 60), 0, 8);
        add("reverb", data);
    }
    for (int i = 0; i < 30; ++i) {
        Json data{{"id", i}, {"sound", i % 3 ? "music/6.ogg" : "10.ogg"}};
        bounds(data, uniform(0, 360), uniform(10, 50), uniform(0, 360), uniform(10, 50), 0, 6);
        add(i % 3 ? "ambience" : "music", data);
    }
    for (int i = 0; i < 300; ++i) {
        const al::Vec3 at = i % 5 ? near_path() : al::Vec3{uniform(0, kWorld), uniform(0, kWorld), 1};
        Json data{{"id", i}, {"sound", "music/6.ogg"}};
        bounds(data, at[0], uniform(0, 6), at[1], uniform(0, 6), at[2], 0);
        add("soundSource", data);
    }
    for (int i = 0; i < 100; ++i) {
        const al::Vec3 at = i % 5 ? near_path() : al::Vec3{uniform(0, kWorld), uniform(0, kWorld), 1};
        add("entity", Json{{"name", "zomby" + std::to_string(i)}, {"x", at[0]}, {"y", at[1]}, {"z", at[2]}});
    }
    world.record = Json{{"minx", 0}, {"miny", 0}, {"minz", 0}, {"maxx", kWorld}, {"maxy", kWorld}, {"maxz", 10},
                        {"elements", std::move(elements)}};
    return world;
}

double clamp_to(const Json& low, const Json& high, double value) {
    const double min = low.get<double>();
    const double max = high.get<double>();
    if (min <= value && value <= max) return value;
    return value < min ? min : max;
}

struct Session {
    BenchHome home;
    std::unique_ptr<Game> game;
    std::unique_ptr<Map> map;
    World world;
    Session() {
        game = std::make_unique<Game>();
        map = std::make_unique<Map>(*game, 0, 0, 0, 10, 10, 10);
        world = generate(10000);
        Map_parser(*game, *map).load(world.record);
    }
    ~Session() {
        map.reset();
        game.reset();
    }
};

// One frame's map queries; the answers fold into one number so that the two ways can be
// compared answer for answer.
template <bool kScan>
std::uint64_t frame_queries(Map& map, const World& world, std::size_t frame) {
    std::uint64_t answers = 0;
    const auto fold = [&](std::uint64_t value) { answers = answers * 1000003 + value; };
    const auto fold_path = [&](const al::Vec3& from, const al::Vec3& to) {
        const auto clear = kScan ? map.scan_valid_straight_path(from, to) : map.valid_straight_path(from, to);
        fold(clear ? (*clear ? 1 : 2) : 3);
    };
    const auto fold_text = [&](const std::string& text) { fold(std::hash<std::string>{}(text)); };
    const auto fold_elements = [&](const auto& elements) {
        for (const auto& element : elements) fold(reinterpret_cast<std::uintptr_t>(element.get()));
        fold(elements.size());
    };
    const std::size_t count = world.path.size();
    const al::Vec3& at = world.path[frame % count];
    const al::Vec3& before = world.path[(frame + count - 1) % count];
    const auto is_far = [&](const al::Vec3& p) {
        return movement::get_3d_distance(at[0], at[1], at[2], p[0], p[1], p[2]) > 30;
    };

    // The map's frame step: the occlusion walk of every entity and source that is not far.
    for (const auto& [name, entity] : map.entities) {
        const al::Vec3 position{entity->x, entity->y, entity->z};
        if (!is_far(position)) fold_path(position, at);
    }
    for (const auto& source : map.source_list) {
        const al::Vec3 position{clamp_to(source->minx, source->maxx, at[0]),
                                clamp_to(source->miny, source->maxy, at[1]),
                                clamp_to(source->minz, source->maxz, at[2])};
        if (!is_far(position)) fold_path(position, at);
    }

    // One listener move.
    if constexpr (kScan) {
        fold_elements(map.scan_ambiences_at(before[0], before[1], before[2]));
        fold_elements(map.scan_musics_at(before[0], before[1], before[2]));
        fold(reinterpret_cast<std::uintptr_t>(map.scan_reverb_at(at[0], at[1], at[2]).get()));
        fold_text(map.scan_tile_at(at[0], at[1], at[2]));
        fold_text(map.scan_zone_at(at[0], at[1], at[2]));
        fold_elements(map.scan_ambiences_at(at[0], at[1], at[2]));
        fold_elements(map.scan_musics_at(at[0], at[1], at[2]));
    } else {
        fold_elements(map.get_ambiences_at(before[0], before[1], before[2]));
        fold_elements(map.get_musics_at(before[0], before[1], before[2]));
        fold(reinterpret_cast<std::uintptr_t>(map.get_reverb_at(at[0], at[1], at[2]).get()));
        fold_text(map.get_tile_at(at[0], at[1], at[2]));
        fold_text(map.get_zone_at(at[0], at[1], at[2]));
        fold_elements(map.get_ambiences_at(at[0], at[1], at[2]));
        fold_elements(map.get_musics_at(at[0], at[1], at[2]));
    }
    return answers;
}

void BM_MapFrameQueries(benchmark::State& state) {
    Session session;
    Map& map = *session.map;
    const World& world = session.world;
    const bool scan = state.range(0) == 1;
    for (std::size_t frame = 0; frame < world.path.size(); ++frame) {
        if (frame_queries<false>(map, world, frame) != frame_queries<true>(map, world, frame)) {
            state.SkipWithError("the index and the plain scan answered differently");
            return;
        }
    }
    std::size_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan ? frame_queries<true>(map, world, frame) : frame_queries<false>(map, world, frame));
        ++frame;
    }
    // How many groups are near enough for their walk, on average over the path.
    std::size_t walks = 0;
    for (const al::Vec3& at : world.path) {
        for (const auto& [name, entity] : map.entities)
            walks += movement::get_3d_distance(at[0], at[1], at[2], entity->x, entity->y, entity->z) <= 30;
        for (const auto& source : map.source_list)
            walks += movement::get_3d_distance(at[0], at[1], at[2], clamp_to(source->minx, source->maxx, at[0]),
                                               clamp_to(source->miny, source->maxy, at[1]),
                                               clamp_to(source->minz, source->maxz, at[2])) <= 30;
    }
    state.counters["tiles"] = static_cast<double>(map.tile_list.size());
    state.counters["grid_entries"] = static_cast<double>(map.tile_list.index().grid_entries());
    state.counters["oversized"] = static_cast<double>(map.tile_list.index().oversized_count());
    state.counters["walks_per_frame"] = static_cast<double>(walks) / static_cast<double>(world.path.size());
}
BENCHMARK(BM_MapFrameQueries)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MapFrame(benchmark::State& state) {
    Session session;
    Game& game = *session.game;
    Map& map = *session.map;
    AudioManager& audio = *game.audio_mngr;
    const World& world = session.world;
    const bool with_engine_step = state.range(0) == 1;
    // Entities get their sound group here until they make their own.
    for (const auto& [name, entity] : map.entities) {
        entity->soundgroup = audio.create_soundgroup();
        entity->soundgroup->set_position({entity->x, entity->y, entity->z});
    }
    const al::Vec3& start = world.path.front();
    map.player = std::make_shared<Player>(game, &map, start[0], start[1], start[2]);
    auto camera = std::make_shared<Camera>(game);
    camera->set_focus_object(map.player);
    const auto step = [&](std::size_t frame) {
        const al::Vec3& at = world.path[frame % world.path.size()];
        map.player->move(at[0], at[1], at[2], false);
        map.loop();
        map.loop_sound_sources(at[0], at[1], at[2]);
    };
    // One round of the path first: every source starts its sound (or finds none left) there.
    for (std::size_t frame = 0; frame < world.path.size(); ++frame) {
        step(frame);
        audio.loop();
    }
    std::size_t frame = 0;
    for (auto _ : state) {
        step(frame++);
        if (with_engine_step) {
            audio.loop();
        } else {
            state.PauseTiming();
            audio.loop();
            state.ResumeTiming();
        }
    }
    std::size_t sounding = 0, occluded = 0;
    for (const auto& source : map.source_list) {
        sounding += source->sound != nullptr;
        occluded += source->soundgroup->occluded();
    }
    state.counters["sources"] = static_cast<double>(map.source_list.size());
    state.counters["sources_sounding"] = static_cast<double>(sounding);
    state.counters["sources_muffled"] = static_cast<double>(occluded);
    state.counters["entities"] = static_cast<double>(map.entities.size());
    camera->cancel_pending();
}
BENCHMARK(BM_MapFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One move of the user's character per iteration, with everything the camera does for it: the
// listener, the ambience and music boxes left and entered, reverb, zone and water. With the
// sonar on, the two probes a move leaves for later frames run at once in the same iteration.
void BM_CameraMove(benchmark::State& state) {
    Session session;
    const World& world = session.world;
    const al::Vec3& start = world.path.front();
    auto player = std::make_shared<Player>(*session.game, session.map.get(), start[0], start[1], start[2]);
    session.map->player = player;
    auto camera = std::make_shared<Camera>(*session.game);
    camera->sonar = state.range(0) == 1;
    camera->set_focus_object(player);
    std::size_t frame = 0;
    for (auto _ : state) {
        const al::Vec3& at = world.path[++frame % world.path.size()];
        player->move(at[0], at[1], at[2], false);
        if (camera->sonar) {
            camera->cancel_pending();
            camera->scan_north();
            camera->scan_west();
        }
    }
    camera->cancel_pending();
}
BENCHMARK(BM_CameraMove)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MapLoad(benchmark::State& state) {
    BenchHome home;
    Game game;
    Map map(game, 0, 0, 0, 10, 10, 10);
    Map_parser parser(game, map);
    const World world = generate(static_cast<int>(state.range(0)));
    for (auto _ : state) parser.load(world.record);
    state.counters["elements_per_second"] = benchmark::Counter(
        static_cast<double>(world.record["elements"].size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MapLoad)->Arg(2500)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
