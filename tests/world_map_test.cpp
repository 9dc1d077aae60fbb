/*
 * Tests Map_parser loading a JSON map record (bounds plus an "elements" array) into a Map. Each
 * test gets a fresh map and parser from SetUp, feeds one or more records, and then checks bounds,
 * tiles, zones, entities and the spoken error messages. A faulty element is reported and skipped
 * while the rest still load in order. A missing or malformed key throws MapRecordError and leaves
 * whatever was already applied. A full load replaces entities, while an update (second argument
 * false) keeps them.
 */
#include "world_map.h"

#include "map.h"
#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_support::GameTest;

class WorldMapTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // The map starts with maxz 10, which AMissingKeyStopsTheLoadWhereItStands expects to
        // survive a load that fails before reaching maxz.
        map = std::make_unique<Map>(game(), 0, 0, 0, 10, 10, 10);
        parser = std::make_unique<Map_parser>(game(), *map);
    }
    void TearDown() override {
        // The parser was built on a reference to *map, so it is released first and never outlives
        // the map.
        parser.reset();
        map.reset();
        GameTest::TearDown();
    }
    std::unique_ptr<Map> map;
    std::unique_ptr<Map_parser> parser;
};

// The elements text is spliced in raw, so it must itself be valid JSON or Json::parse throws; the
// bounds are fixed at -5..50, -6..60 and -7..70.
Json record(const std::string& elements) {
    return Json::parse(R"({"minx": -5, "miny": -6, "minz": -7, "maxx": 50, "maxy": 60, "maxz": 70, "elements": )" +
                       elements + "}");
}

TEST_F(WorldMapTest, ElementsLoadInRecordOrderAndFailuresAreSpokenOneByOne) {
    const Json data = record(R"([
        {"type": "platform", "data": {"minx": 0, "maxx": 9, "miny": 0, "maxy": 9, "type": "grass", "id": 1}},
        {"type": "ambience", "data": {"minx": 0, "maxx": 1, "miny": 0, "maxy": 1, "minz": 0, "maxz": 1}},
        {"type": "soundsource", "data": {}},
        {"type": "entity", "data": {"name": "bob", "x": 1, "y": 1, "z": 0, "weapon": "axe"}},
        {"type": "zone", "data": "hall"},
        {"type": "zone", "data": {"innerText": "hall", "id": "z"}},
        {"type": "zone", "data": {"innerText": "kitchen", "id": "z", "colour": "blue"}},
        {"type": "entity", "data": {"name": "ann", "x": 2, "y": 2, "z": 0}}
    ])");
    // Of the eight elements, three report an error: the ambience without "sound", bob with
    // "weapon", and the zone whose data is a string. The empty soundsource adds nothing and
    // reports nothing. The second zone with id "z" replaces the first, leaving one zone.
    const auto printed = test_support::printed_speech([&] { parser->load(data); });
    EXPECT_EQ(map->minx, -5);
    EXPECT_EQ(map->maxz, 70);
    EXPECT_EQ(map->get_tile_at(5, 5, 0), "grass");
    EXPECT_EQ(map->get_zone_at(0, 0, 0), "kitchen");
    EXPECT_EQ(map->zone_list.size(), 1u);
    EXPECT_TRUE(map->ambience_list.empty());
    ASSERT_EQ(map->entities.size(), 1u);
    EXPECT_EQ(map->entities.begin()->first, "ann");
    const auto history = spoken();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0], "Map Error: ambience: missing field \"sound\"");
    EXPECT_EQ(history[1], "Map Error: entity: unexpected field \"weapon\"");
    EXPECT_EQ(history[2], "Map Error: zone: its data is not an object");
    EXPECT_EQ(printed.size(), 3u);
}

// The first load creates bob; the update empties the tiles but must leave bob's entry in place and
// alive; only the full load empties the entities and destroys bob.
TEST_F(WorldMapTest, AFullLoadReplacesEverythingAndAnUpdateKeepsTheEntities) {
    parser->load(record(R"([{"type": "platform", "data": {"type": "grass"}},
                            {"type": "entity", "data": {"name": "bob", "x": 0, "y": 0, "z": 0}}])"));
    auto bob = map->entities.find("bob");
    parser->load(record("[]"), false);
    EXPECT_TRUE(map->tile_list.empty());
    EXPECT_EQ(map->entities.find("bob"), bob);
    EXPECT_FALSE(bob->destroyed);
    parser->load(record("[]"));
    EXPECT_TRUE(map->entities.empty());
    EXPECT_TRUE(bob->destroyed);
}

// The load applies steps as it goes: tiles are already cleared and maxy set to 60 when the missing
// maxz throws.
TEST_F(WorldMapTest, AMissingKeyStopsTheLoadWhereItStands) {
    map->spawn_platform(Json{{"type", "old"}});
    Json data = record(R"([{"type": "platform", "data": {"type": "new"}}])");
    data.erase("maxz");
    EXPECT_THROW(parser->load(data), MapRecordError);
    EXPECT_TRUE(map->tile_list.empty());
    EXPECT_EQ(map->maxy, 60);
    EXPECT_EQ(map->maxz, 10);

    // The second element has no "type"; the first platform stays loaded and the third is never
    // reached.
    EXPECT_THROW(parser->load(record(R"([{"type": "platform", "data": {"type": "first"}}, {"data": {}},
                                         {"type": "platform", "data": {"type": "third", "id": 3}}])")),
                 MapRecordError);
    EXPECT_EQ(map->get_tile_at(0, 0, 0), "first");
    EXPECT_EQ(map->tile_list.size(), 1u);

    // Elements that are not objects, elements that are not an array, and a bad element after a
    // good one all throw, as does a record that is an array.
    for (const char* wrong : {R"([1, 2])", "\"none\"", "[{\"type\": \"zone\", \"data\": {}}, 7]"})
        EXPECT_THROW(parser->load(record(wrong)), MapRecordError) << wrong;
    EXPECT_THROW(parser->load(Json::array()), MapRecordError);
}

// A non-numeric bound does not throw, but no point counts as inside the map.
TEST_F(WorldMapTest, BoundsThatAreNoNumbersLeaveNoPointInside) {
    Json data = record("[]");
    data["maxx"] = "ten";
    parser->load(data);
    EXPECT_FALSE(map->in_bound(0, 0, 0));
}

// The map that the local game sends: every tile kind in it has its sounds in the shipped data,
// and its wall stops steps, sound and the sonar alike (each of them knows a wall by its name).
TEST_F(WorldMapTest, TheSampleWorldsTileKindsHaveTheirSoundsAndItsWallIsAWallToAll) {
    const std::filesystem::path source = QUORVANE_SOURCE_DIR;
    std::ifstream file(source / "tools/sample_world.txt");
    std::string command;
    // The file's first line is a client command "send 4 parse_map {...}"; its JSON's "data" member
    // is the map record.
    std::getline(file, command);
    const std::string prefix = "send 4 parse_map ";
    ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
    parser->load(Json::parse(command.substr(prefix.size()))["data"]);

    ASSERT_FALSE(map->tile_list.empty());
    std::vector<std::string> walls;
    for (const auto& tile : map->tile_list) {
        const std::string& kind = tile->tiletype;
        const auto data = source / "data";
        EXPECT_TRUE(std::filesystem::is_directory(data / "steps" / kind / "walk")) << kind;
        // A shell drops on the tile where the shooter stands, a wall's too when the server put
        // the shooter there.
        EXPECT_TRUE(std::filesystem::is_directory(data / "weapons/shell" / kind)) << kind;
        if (kind.find("wall") != std::string::npos) {
            walls.push_back(kind);
            // Any kind containing "wall" must also start with "wall"; the message names what a
            // misnamed wall would do.
            EXPECT_EQ(kind.rfind("wall", 0), 0u) << kind << " blocks steps but not sound or the sonar";
            EXPECT_TRUE(std::filesystem::is_regular_file(data / "walls" / (kind + ".ogg"))) << kind;
        }
    }
    // The brick wall, and the two walls that close the pool below the ground.
    ASSERT_EQ(walls.size(), 3u);
    // Across the wall, from the grass to the concrete.
    EXPECT_EQ(map->valid_straight_path({8, 11, 0}, {10, 11, 0}), std::optional<bool>(false));
}

}  // namespace
