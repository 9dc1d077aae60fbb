#pragma once
// A small world for the entity tests: a Game with its audio engine on the null output, a map
// from -10 to 10 on every axis, tiles placed by box, and a look at what a group played.
#include "audio_manager.h"
#include "map.h"
#include "objects/player.h"
#include "state.h"
#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

class WorldTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // Frames run only while a screen is on the stack.
        game().append(std::make_shared<State>(game()));
        map = std::make_shared<Map>(game(), -10, -10, -10, 10, 10, 10);
    }
    void TearDown() override {
        map.reset();
        GameTest::TearDown();
    }

    void tiles(double minx, double maxx, double miny, double maxy, double minz, double maxz, const std::string& kind) {
        map->spawn_platform(Json{{"minx", minx}, {"maxx", maxx}, {"miny", miny}, {"maxy", maxy}, {"minz", minz},
                                 {"maxz", maxz}, {"type", kind}, {"id", next_id++}});
    }
    void tile(double x, double y, double z, const std::string& kind) { tiles(x, x, y, y, z, z, kind); }

    EntityPtr entity(const std::string& name, double x, double y, double z) {
        return std::make_shared<Entity>(game(), map.get(), x, y, z, 100, name);
    }

    // The sounds of a group that still hold a source, as the files they play.
    struct Played {
        al::BufferPtr buffer;
        std::string cat;
        al::Vec3 position;
    };
    static std::vector<Played> played(const Object& object) {
        std::vector<Played> found;
        for (const auto& sound : object.soundgroup->unlabeled_sources)
            if (sound->source()) found.push_back({sound->source()->buffer(), sound->cat, sound->source()->position()});
        return found;
    }
    al::BufferPtr file(const std::string& path) { return game().audio_mngr->load_buffer(path); }
    // Whether `buffer` is one of the files of the sound folder `folder`.
    bool from_folder(const al::BufferPtr& buffer, const std::string& folder) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("data/" + folder, error))
            if (file(folder + "/" + entry.path().filename().string()) == buffer) return true;
        return false;
    }
    int count_of(const Object& object, const std::string& path) {
        int count = 0;
        for (const auto& sound : played(object)) count += sound.buffer == file(path);
        return count;
    }

    std::shared_ptr<Map> map;
    int next_id = 1;
};

}  // namespace test_support
