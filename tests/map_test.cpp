/*
 * Tests the Map's spatial lookups and element handling through a GameTest fixture whose 0..10 map
 * is built lazily, while most table-driven tests build a fresh Map for each row so rows cannot
 * affect one another. Points are truncated toward zero before they are compared with element
 * boxes, and the last covering element in list order answers. A tile or zone whose id is already
 * listed replaces that element in its slot. Indexed queries such as get_tile_at and
 * valid_straight_path are checked against their scan_ counterparts, both on fixed cases and in a
 * seeded random comparison. Further tests cover entity replacement by name, spawner lookup by type
 * name, reverb property names, and a teardown that carries on past a failing entity.
 */
#include "map.h"

#include "movement.h"
#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test_support::GameTest;

// Builds the six-key bounds object that the spawn_* calls read, with both ends of each axis given
// explicitly.
Json box(double minx, double maxx, double miny, double maxy, double minz, double maxz) {
    return Json{{"minx", minx}, {"maxx", maxx}, {"miny", miny}, {"maxy", maxy}, {"minz", minz}, {"maxz", maxz}};
}

// Takes the bounds by value, so the caller's object is left unchanged while the copy gains the
// "type" kind and the "id" used for replacement.
Json platform(Json bounds, const std::string& kind, Json id) {
    bounds["type"] = kind;
    bounds["id"] = std::move(id);
    return bounds;
}

// Fixture whose map spans 0..10 on every axis; the WorldBoundsCompareUntruncated test relies on
// those limits.
class MapTest : public GameTest {
protected:
    Map& map() {
        // Created on first use, so tests that only build their own fresh Map never make this one.
        if (!map_) map_ = std::make_unique<Map>(game(), 0, 0, 0, 10, 10, 10);
        return *map_;
    }
    void TearDown() override {
        // Resets the map before GameTest's own teardown runs, so the Map is destroyed while the
        // game it was built with still exists.
        map_.reset();
        GameTest::TearDown();
    }
    std::unique_ptr<Map> map_;
};

// Each row is a one-tile map. Example: the point 4.9 truncates to 4, which lies inside the box
// 4..4, so the tile is found, while 5.0 stays 5 and falls outside. -0.5 truncates to 0, not -1. A
// box whose min exceeds its max (5..2) covers nothing. NaN covers nothing. Numeric texts such as "
// 4 " count as bounds, but null, arrays, words and a fractional text like "1.5" do not, and a box
// built from them misses the point. An object with no bounds covers a point that truncates to (0,
// 0, 0).
TEST_F(MapTest, BoxesCoverTheTruncatedPoints) {
    const struct {
        Json bounds;
        al::Vec3 point;
        bool covered;
    } cases[] = {
        {box(4, 4, 4, 4, 4, 4), {4.9, 4.0, 4.99}, true},
        {box(4, 4, 4, 4, 4, 4), {5.0, 4, 4}, false},
        {box(0, 0, 0, 0, 0, 0), {-0.5, 0, 0}, true},
        {box(0, 0, 0, 0, 0, 0), {-1.0, 0, 0}, false},
        {box(-3, -2, 0, 0, 0, 0), {-3.9, 0, 0}, true},
        {box(-3, -2, 0, 0, 0, 0), {-4.0, 0, 0}, false},
        {box(0, 2.9, 0, 0, 0, 0), {2.99, 0, 0}, true},
        {box(0, 2.9, 0, 0, 0, 0), {3.0, 0, 0}, false},
        {box(5, 2, 0, 0, 0, 0), {3, 0, 0}, false},
        {box(0, 9, 0, 0, 0, 0), {9, 0, 0}, true},
        {box(0, 9, 0, 0, 0, 0), {NAN, 0, 0}, false},
        {box(-1e308, 1e308, 0, 0, 0, 0), {1e300, 0, 0}, true},
        {box(1e308, 1e308, 0, 0, 0, 0), {1e308, 0, 0}, true},
        {Json{{"minx", "2"}, {"maxx", " 4 "}}, {3, 0, 0}, true},
        {Json{{"minx", nullptr}, {"maxx", 4}}, {0, 0, 0}, false},
        {Json{{"minx", Json::array({0})}, {"maxx", 4}}, {0, 0, 0}, false},
        {Json{{"minx", "zero"}, {"maxx", 4}}, {0, 0, 0}, false},
        {Json{{"minx", "1.5"}, {"maxx", 4}}, {2, 0, 0}, false},
        {Json::object(), {0.5, -0.5, 0.9}, true},
    };
    // A fresh Map per row keeps earlier rows' tiles out of later lookups. The indexed and scanning
    // lookups must agree, and an empty string means that no tile covers the point.
    for (const auto& c : cases) {
        Map fresh(game());
        fresh.spawn_platform(platform(c.bounds, "grass", 1));
        const std::string expected = c.covered ? "grass" : "";
        // The dumped bounds name the failing row in the test output.
        EXPECT_EQ(fresh.get_tile_at(c.point[0], c.point[1], c.point[2]), expected) << c.bounds.dump();
        EXPECT_EQ(fresh.scan_tile_at(c.point[0], c.point[1], c.point[2]), expected) << c.bounds.dump();
    }
}

// Unlike element lookups, in_bound compares raw coordinates against the inclusive 0..10 limits:
// 10.5 would truncate to 10 and -0.5 to 0, yet both are out of bounds.
TEST_F(MapTest, WorldBoundsCompareUntruncated) {
    EXPECT_TRUE(map().in_bound(10, 10, 10));
    EXPECT_TRUE(map().in_bound(0, 0, 0));
    EXPECT_FALSE(map().in_bound(10.5, 5, 5));
    EXPECT_FALSE(map().in_bound(-0.5, 5, 5));
    // Elements answer outside the world's bounds too.
    map().spawn_platform(platform(box(20, 30, 20, 30, 0, 0), "sand", 1));
    EXPECT_EQ(map().get_tile_at(25, 25, 0), "sand");
}

TEST_F(MapTest, TheLastCoveringElementInListOrderWinsAfterAReplacement) {
    map().spawn_platform(platform(box(0, 10, 0, 10, 0, 0), "grass", "a"));
    map().spawn_platform(platform(box(0, 10, 0, 10, 0, 0), "stone", "b"));
    EXPECT_EQ(map().get_tile_at(5, 5, 0), "stone");
    // "a" is replaced in its place, so "b" still stands after it and wins.
    map().spawn_platform(platform(box(0, 10, 0, 10, 0, 0), "wood", "a"));
    // The replacement keeps the list at two entries and takes over slot 0, as the next line's
    // check of the kind shows.
    ASSERT_EQ(map().tile_list.size(), 2u);
    EXPECT_EQ(map().tile_list[0]->tiletype, "wood");
    EXPECT_EQ(map().get_tile_at(5, 5, 0), "stone");
    // A replacement elsewhere leaves the old box empty and covers its own.
    map().spawn_platform(platform(box(20, 20, 0, 0, 0, 0), "ice", "b"));
    EXPECT_EQ(map().get_tile_at(5, 5, 0), "wood");
    EXPECT_EQ(map().get_tile_at(20, 0, 0), "ice");
    // A later tile without a kind hides the ones before it.
    map().spawn_platform(platform(box(5, 5, 5, 5, 0, 0), "", "c"));
    EXPECT_EQ(map().get_tile_at(5, 5, 0), "");
}

// Ids 5 and 5.0 compare equal, so the second zone replaces the first and answers "kitchen". The
// text "5" is a different id, so it adds a second zone.
TEST_F(MapTest, IdsAreEqualByValueAcrossNumberKindsButNeverAcrossText) {
    map().spawn_zone(Json{{"id", 5}, {"innerText", "hall"}});
    map().spawn_zone(Json{{"id", 5.0}, {"innerText", "kitchen"}});
    ASSERT_EQ(map().zone_list.size(), 1u);
    EXPECT_EQ(map().get_zone_at(0, 0, 0), "kitchen");
    map().spawn_zone(Json{{"id", "5"}, {"innerText", "cellar"}});
    EXPECT_EQ(map().zone_list.size(), 2u);
    // Elements without ids share the empty id; doors and pannables are always added.
    map().spawn_platform(Json::object());
    // Replaces the id-less platform before it, because both carry the same empty id, so only one
    // tile remains.
    map().spawn_platform(Json{{"type", "mud"}});
    EXPECT_EQ(map().tile_list.size(), 1u);
    map().spawn_door(Json{{"id", 1}});
    // Doors are appended even when their id repeats and whatever extra fields they carry.
    map().spawn_door(Json{{"id", 1}, {"walltype", "wall"}, {"tiletype", "x"}, {"minpoints", 3}});
    EXPECT_EQ(map().door_list.size(), 2u);
}

// Both doors cover (1.5, 1.5), which truncates to (1, 1), and the later one, door_list[1], is
// returned. Nothing covers (5, 5), so the lookup gives nullptr.
TEST_F(MapTest, DoorsAnswerTheLastCoveringAndRecordTheirState) {
    map().spawn_door(box(0, 2, 0, 2, 0, 0));
    map().spawn_door(box(1, 1, 1, 1, 0, 0));
    EXPECT_EQ(map().get_door_at(5, 5, 0), nullptr);
    auto door = map().get_door_at(1.5, 1.5, 0);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door, map().door_list[1]);
    // After switch_state(true, true, false) the door reports is_open and a locked value of JSON
    // true.
    door->switch_state(true, true, false);
    EXPECT_TRUE(door->is_open);
    EXPECT_EQ(door->locked, Json(true));
}

TEST_F(MapTest, StraightPathVisitsOnePointPerStepAndTestsTheEndPoint) {
    // From (0, 0, 0) to (2, 5, 0) the walk goes diagonally, then straight.
    const al::Vec3 from{0, 0, 0}, to{2, 5, 0};
    // The start and end points count as visited: a wall on either one blocks the walk.
    const std::vector<al::Vec3> visited{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {2, 3, 0}, {2, 4, 0}, {2, 5, 0}};
    // Points next to the walk, and (2, 6) just past its end, must not block it.
    const std::vector<al::Vec3> passed_by{{1, 2, 0}, {0, 1, 0}, {2, 1, 0}, {2, 6, 0}, {3, 5, 0}};
    for (const auto& point : visited) {
        Map walled(game());
        walled.spawn_platform(platform(box(point[0], point[0], point[1], point[1], 0, 0), "wall", 1));
        // The optional holds false when a wall is met and true when the walk is clear.
        EXPECT_EQ(walled.valid_straight_path(from, to), std::optional<bool>(false)) << point[0] << "," << point[1];
    }
    for (const auto& point : passed_by) {
        Map walled(game());
        walled.spawn_platform(platform(box(point[0], point[0], point[1], point[1], 0, 0), "wall", 1));
        EXPECT_EQ(walled.valid_straight_path(from, to), std::optional<bool>(true)) << point[0] << "," << point[1];
    }
}

TEST_F(MapTest, StraightPathAnswersByWhatItMeetsFirst) {
    const struct {
        std::vector<std::pair<double, std::string>> tiles;  // x of a one-point tile, its kind
        al::Vec3 from, to;
        std::optional<bool> answer;
    } cases[] = {
        {{}, {0, 0, 0}, {5, 0, 0}, true},
        {{{2, "underwater"}, {4, "wall"}}, {0, 0, 0}, {5, 0, 0}, std::nullopt},
        {{{2, "wall"}, {4, "underwater"}}, {0, 0, 0}, {5, 0, 0}, false},
        {{{5, "wall"}}, {0, 0, 0}, {5, 0, 0}, false},
        {{{5, "underwater"}}, {0, 0, 0}, {5, 0, 0}, std::nullopt},
        {{{0, "wall_brick"}}, {0.5, 0, 0}, {0.9, 0, 0}, false},
        {{{6, "wall"}}, {0, 0, 0}, {5.9, 0, 0}, true},
        {{{0, "wall"}}, {-0.9, 0, 0}, {0.9, 0, 0}, false},
        {{{-1, "wall"}}, {-0.9, 0, 0}, {0.9, 0, 0}, true},
        {{{1, "deep_water"}, {2, "stonewall"}, {3, "Wall"}, {4, "underwaterfall"}}, {0, 0, 0}, {5, 0, 0}, true},
    };
    for (const auto& c : cases) {
        Map walled(game());
        int id = 0;
        // Each tile gets its own increasing id. A shared id would make each new tile replace the
        // one before it.
        for (const auto& [x, kind] : c.tiles) walled.spawn_platform(platform(box(x, x, 0, 0, 0, 0), kind, ++id));
        EXPECT_EQ(walled.valid_straight_path(c.from, c.to), c.answer) << c.to[0];
        EXPECT_EQ(walled.scan_valid_straight_path(c.from, c.to), c.answer) << c.to[0];
    }
}

TEST_F(MapTest, StraightPathGivesNoVerdictBeyondItsLength) {
    // The wall lies at the walk's first point, so any verdict other than nullopt would be false.
    map().spawn_platform(platform(box(0, 0, 0, 0, 0, 0), "wall", 1));
    // 31 points still get a verdict; 32 do not, whatever lies on the way.
    EXPECT_EQ(map().valid_straight_path({0, 0, 0}, {30, 0, 0}), std::optional<bool>(false));
    EXPECT_EQ(map().valid_straight_path({0, 0, 0}, {31, 0, 0}), std::nullopt);
    // A walk roughly 1e15 points long exceeds the limit just as 32 points do.
    EXPECT_EQ(map().valid_straight_path({1, 0, 0}, {1e15, 0, 0}), std::nullopt);
    // At 1e17 neighbouring doubles lie 16 apart, and this walk of 16 is expected to give no
    // verdict.
    EXPECT_EQ(map().valid_straight_path({1e17, 0, 0}, {1e17 + 16, 0, 0}), std::nullopt);
    // A single-point walk far from the wall at the origin is clear.
    EXPECT_EQ(map().valid_straight_path({1e300, 0, 0}, {1e300, 0, 0}), std::optional<bool>(true));
    EXPECT_EQ(map().valid_straight_path({NAN, 0, 0}, {1, 0, 0}), std::nullopt);
}

// Random boxes, replacements, kinds and far-off or unusable bounds: the index answers exactly
// what walking the lists answers, for points and for straight walks.
TEST_F(MapTest, IndexAnswersWhatThePlainScanAnswers) {
    // A fixed seed makes every run build the same elements and ask the same questions, so a
    // failure can be reproduced.
    std::mt19937 random(12345);
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
    const char* kinds[] = {"grass", "wall", "underwater", "deep_water", "", "air", "wall_metal"};
    // About one bound in 40 is each of null, the text "7", 1e9 or -1e300. The rest are quarter
    // steps in -40..40, e.g. 13.37 becomes floor(53.48) / 4 = 13.25.
    auto bound = [&]() -> Json {
        switch (pick(40)) {
            case 0: return nullptr;
            case 1: return "7";
            case 2: return 1e9;
            case 3: return -1e300;
            default: return std::floor(uniform(-40, 40) * 4) / 4;
        }
    };
    for (int i = 0; i < 1500; ++i) {
        Json bounds{{"minx", bound()}, {"miny", bound()}, {"minz", std::floor(uniform(-3, 3))}};
        // One box in ten spans up to 60 instead of 6, which makes large boxes likely.
        const double size = pick(10) == 0 ? uniform(0, 60) : uniform(0, 6);
        for (const char* axis : {"x", "y"}) {
            const Json& low = bounds[std::string("min") + axis];
            // A number gets its max at min + size. A min that is no number (null or "7") gets a
            // max of 5, so unusable bounds sit next to usable ones.
            bounds[std::string("max") + axis] = low.is_number() ? Json(low.get<double>() + size) : Json(5);
        }
        bounds["maxz"] = bounds["minz"].get<double>() + std::floor(uniform(0, 3));
        // The same id value arrives sometimes as an integer and sometimes as a double, which
        // exercises replacement across number kinds.
        Json id = pick(3) == 0 ? Json(pick(300)) : Json(pick(300) * 1.0);
        map().spawn_platform(platform(bounds, kinds[pick(7)], id));
        Json zone = bounds;
        zone["innerText"] = "zone " + std::to_string(i);
        zone["id"] = pick(200);
        map().spawn_zone(zone);
        // Every tenth element also adds an ambience and a reverb zone; the reverb zone spans z
        // from -3 to 3 whatever the tile's height.
        if (i % 10 == 0) {
            Json sound = bounds;
            sound["sound"] = "ambience/wind.ogg";
            sound["id"] = pick(40);
            map().spawn_ambience(sound);
            map().spawn_reverb(Json{{"id", pick(30)}, {"minx", bounds["minx"]}, {"maxx", bounds["maxx"]},
                                    {"miny", bounds["miny"]}, {"maxy", bounds["maxy"]}, {"minz", -3}, {"maxz", 3}});
        }
    }
    // Query points reach slightly past the -40..40 range of the boxes, and walk ends lie up to 25
    // away from their starts.
    for (int i = 0; i < 4000; ++i) {
        const double x = uniform(-45, 45), y = uniform(-45, 45), z = uniform(-4, 4);
        // ASSERT stops at the first disagreement and prints the point.
        ASSERT_EQ(map().get_tile_at(x, y, z), map().scan_tile_at(x, y, z)) << x << "," << y << "," << z;
        ASSERT_EQ(map().get_zone_at(x, y, z), map().scan_zone_at(x, y, z));
        ASSERT_EQ(map().get_reverb_at(x, y, z), map().scan_reverb_at(x, y, z));
        ASSERT_EQ(map().get_ambiences_at(x, y, z), map().scan_ambiences_at(x, y, z));
        const al::Vec3 from{x, y, z}, to{x + uniform(-25, 25), y + uniform(-25, 25), z + uniform(-2, 2)};
        ASSERT_EQ(map().valid_straight_path(from, to), map().scan_valid_straight_path(from, to));
    }
    // Both counts must be non-zero, which shows the random boxes reached both the grid and the
    // oversized store.
    EXPECT_GT(map().tile_list.index().grid_entries(), 0u);
    EXPECT_GT(map().tile_list.index().oversized_count(), 0u);
}

TEST_F(MapTest, HugeBoxesCostTheGridNothing) {
    // Every box spans the whole double range in x, so even the i == 0 box, whose y range is 0..0,
    // is expected to bypass the grid.
    for (int i = 0; i < 50; ++i)
        map().spawn_platform(platform(box(-1e308, 1e308, -1e6 * i, 1e6 * i, 0, 1e9), "wide", i));
    EXPECT_EQ(map().tile_list.index().grid_entries(), 0u);
    EXPECT_EQ(map().tile_list.index().oversized_count(), 50u);
    // (1e307, 0, 5) lies inside every one of the 50 boxes: y = 0 is within each ±1e6·i range, and
    // z = 5 is within 0..1e9.
    EXPECT_EQ(map().get_tile_at(1e307, 0, 5), "wide");
}

TEST_F(MapTest, EntitiesAreKeptByNameInFirstStoredOrder) {
    // Coordinates are given as integers here and as doubles when the name is used again.
    auto first = map().spawn_entity("zomby1", 3, 4, 0);
    map().spawn_entity("bob", 3, 4, 0, 50);
    auto again = map().spawn_entity("zomby1", 3.0, 4.0, 0.0);
    // The entity that was replaced by name is marked destroyed.
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(again->name, "zomby1");
    // The replacement gets an hp of 100 because it is spawned without a value, unlike bob's 50.
    EXPECT_EQ(again->hp(), 100);
    ASSERT_EQ(map().entities.size(), 2u);
    // The new zomby1 takes the first position in the map, where the first one was stored, ahead of
    // bob.
    EXPECT_EQ(map().entities.begin()->second, again);
    EXPECT_EQ(map().get_entities_at(3, 4, 0).size(), 2u);
    // Entity positions are not truncated: 3.2 does not match an entity standing at 3.
    EXPECT_TRUE(map().get_entities_at(3.2, 4, 0).empty());
    map().remove_entity("bob");
    // Removing a name twice, or a name that was never stored, is expected not to throw.
    map().remove_entity("bob");
    map().remove_entity("nobody");
    EXPECT_EQ(map().entities.size(), 1u);
}

// Per the rows: an ambience needs a text sound and every bound, music rejects a numeric sound yet
// accepts "volume": "loud", and a soundSource rejects it. A pannable needs z, and an entity fails
// on the unknown field "team", while a platform accepts the unknown "colour" but rejects a numeric
// type. A zone given as an array fails.
TEST_F(MapTest, ElementFieldsAreBoundByName) {
    const struct {
        const char* type;
        const char* data;
        bool made;
    } cases[] = {
        {"ambience", R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1})", false},
        {"ambience", R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "sound": "a.ogg"})", false},
        {"ambience", R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1, "sound": "a.ogg",
                        "colour": "red"})", true},
        {"music", R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1, "sound": 10})", false},
        {"music", R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1, "sound": "10.ogg",
                     "volume": "loud"})", true},
        {"soundSource", R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1})", false},
        {"soundSource", R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1, "sound": "s.ogg",
                           "volume": "loud"})", false},
        {"pannable", R"({"x": 1, "y": 2, "sound": "p.ogg"})", false},
        {"pannable", R"({"x": 1, "y": 2, "z": 0, "sound": "p.ogg", "id": 4})", true},
        {"entity", R"({"name": "bob", "x": 1, "y": 2})", false},
        {"entity", R"({"name": "bob", "x": 1, "y": 2, "z": 0, "hp": 50, "team": 1})", false},
        {"entity", R"({"name": "bob", "x": 1, "y": 2, "z": 0, "hp": 50})", true},
        {"platform", R"({"type": "grass", "colour": "green"})", true},
        {"platform", R"({"type": 7})", false},
        {"zone", R"([1, 2])", false},
    };
    for (const auto& c : cases) {
        Map fresh(game());
        const auto spawn = Map::find_spawn(c.type);
        ASSERT_TRUE(spawn) << c.type;
        if (c.made) {
            // The extra parentheses keep the comma in the call from splitting the macro's
            // arguments.
            EXPECT_NO_THROW((*spawn)(fresh, Json::parse(c.data))) << c.data;
        } else {
            EXPECT_THROW((*spawn)(fresh, Json::parse(c.data)), MapElementError) << c.data;
        }
    }
    // Type names match case-sensitively only: "soundSource" is found, other spellings are not.
    EXPECT_FALSE(Map::find_spawn("soundsource"));
    EXPECT_FALSE(Map::find_spawn("SoundSource"));
    EXPECT_FALSE(Map::find_spawn("Platform"));
}

TEST_F(MapTest, MusicAndAmbienceKeepTheirOwnVolumesAndPaths) {
    map().spawn_music(Json::parse(R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1,
                                       "sound": "10.ogg", "volume": 20})"));
    map().spawn_ambience(Json::parse(R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1,
                                          "sound": "amb/wind.ogg", "volume": 20, "id": 3})"));
    ASSERT_EQ(map().get_musics_at(0.5, 0.5, 0.5).size(), 1u);
    // The music file gets a "music/" prefix and a volume of 100 even though 20 was given, while
    // the ambience keeps its 20.
    EXPECT_EQ(map().music_list[0]->file, "music/10.ogg");
    EXPECT_EQ(map().music_list[0]->volume, 100);
    EXPECT_EQ(map().ambience_list[0]->volume, 20);
    EXPECT_EQ(map().ambience_list[0]->type, "ambience");
}

TEST_F(MapTest, ReverbZonesTakeTheirPropertiesByName) {
    map().spawn_reverb(Json::object());
    ASSERT_EQ(map().reverb_list.size(), 1u);
    const auto& defaults = map().reverb_list[0]->properties;
    // Defaults come in a fixed order of 22 named properties, and the indices used below rely on
    // that order.
    ASSERT_EQ(defaults.size(), 22u);
    const std::vector<std::pair<std::string, double>> expected{
        {"decay_time", 1.49},          {"density", 1.0},          {"diffusion", 1.0},
        {"gain", 0.32},                {"gainhf", 0.89},          {"gainlf", 1.0},
        {"decay_hfratio", 0.83},       {"decay_lfratio", 1.0},    {"reflections_gain", 0.05},
        {"reflections_delay", 0.007},  {"reflections_pan", 0},    {"late_reverb_gain", 1.26},
        {"late_reverb_delay", 0.011},  {"late_reverb_pan", 0},    {"echo_time", 0.25},
        {"echo_depth", 0.0},           {"modulation_time", 0.25}, {"modulation_depth", 0.0},
        {"air_absorption_gainhf", 0.994}, {"hfreference", 5000.0}, {"lfreference", 250.0},
        {"room_rolloff_factor", 0.0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(defaults[i].name, expected[i].first);
        // The two pan entries hold vectors instead of numbers, and their default is the zero
        // vector.
        if (const double* value = std::get_if<double>(&defaults[i].value)) EXPECT_EQ(*value, expected[i].second);
        else EXPECT_EQ(std::get<al::Vec3>(defaults[i].value), (al::Vec3{0, 0, 0}));
    }

    // Texts holding numbers are numbers; the misspelt reference keys are the real ones.
    map().spawn_reverb(Json{{"id", 1},
                            {"decayTime", "2.5"},
                            {"hfrefference", 4000},
                            {"hfreference", 1000},
                            {"reflections_gain", 0.9},
                            {"reflectionsPan", {0, 0, 1}}});
    const auto& zone = *map().reverb_list[1];
    EXPECT_EQ(zone.decay_time, 2.5);
    // Index 19 is hfreference. It takes 4000 from "hfrefference", and the correctly spelt
    // "hfreference" with 1000 is not used.
    EXPECT_EQ(std::get<double>(zone.properties[19].value), 4000);
    // Index 8 is reflections_gain, which keeps its 0.05 default: the snake_case key with 0.9 is
    // not read, while the camelCase keys decayTime and reflectionsPan are.
    EXPECT_EQ(std::get<double>(zone.properties[8].value), 0.05);
    EXPECT_EQ(std::get<al::Vec3>(zone.properties[10].value), (al::Vec3{0, 0, 1}));

    // A value that is no number fails the zone, and the zone it would replace stays.
    for (const Json& bad : {Json{{"id", 1}, {"gain", "loud"}}, Json{{"id", 1}, {"lateReverbPan", {0, 1}}}}) {
        EXPECT_THROW(map().spawn_reverb(bad), MapElementError);
        // A failed spawn leaves the earlier zone with id 1 and its decay time of 2.5 in place.
        EXPECT_EQ(map().reverb_list[1]->decay_time, 2.5);
    }
}

TEST_F(MapTest, TeardownEmptiesEveryListAndKeepsEntitiesWhenAsked) {
    map().spawn_platform(Json::object());
    map().spawn_zone(Json::object());
    map().spawn_door(Json::object());
    map().spawn_reverb(Json::object());
    map().spawn_pannable(Json{{"x", 1}, {"y", 1}, {"z", 1}, {"sound", "p.ogg"}});
    auto entity = map().spawn_entity("bob", 1, 1, 1);
    // destroy(false) empties every element list but leaves the entities alive and stored.
    map().destroy(false);
    EXPECT_TRUE(map().tile_list.empty() && map().zone_list.empty() && map().door_list.empty() &&
                map().reverb_list.empty() && map().pannable_list.empty());
    EXPECT_EQ(map().get_tile_at(0, 0, 0), "");
    EXPECT_FALSE(entity->destroyed);
    // With no argument, destroy also destroys and removes the entities.
    map().destroy();
    EXPECT_TRUE(entity->destroyed);
    EXPECT_TRUE(map().entities.empty());
    // The map takes new elements after teardown, and lookups find them.
    map().spawn_platform(Json{{"type", "grass"}});
    EXPECT_EQ(map().get_tile_at(0, 0, 0), "grass");
}

// An entity whose destroy always throws, used to check that teardown does not stop at it.
class FailingEntity : public Entity {
public:
    using Entity::Entity;
    void destroy() override { throw std::runtime_error("stuck"); }
};

// The failing entity is stored first, so a teardown that stopped at its throw would leave bob, the
// tile and the music behind.
TEST_F(MapTest, OneFailingElementDoesNotStopTheTeardown) {
    map().entities.put("stuck", std::make_shared<FailingEntity>(game(), &map(), 0, 0, 0));
    auto bob = map().spawn_entity("bob", 1, 1, 1);
    map().spawn_platform(Json::object());
    map().spawn_music(Json::parse(R"({"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1,
                                       "sound": "10.ogg"})"));
    map().destroy();
    EXPECT_TRUE(bob->destroyed);
    EXPECT_TRUE(map().entities.empty());
    EXPECT_TRUE(map().tile_list.empty());
    EXPECT_TRUE(map().music_list.empty());
}

}  // namespace
