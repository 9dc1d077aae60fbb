/*
 * Tests the Camera that follows a focus entity, taking over its move and turn hooks to place and
 * turn the audio listener. Along the way it announces zone names, puts the area's reverb on the
 * character's send and starts and stops ambiences and music. It also fades a muffling filter in
 * and out with water and plays sonar sounds for wall, drop and opening probes. The fixture builds
 * a 20 by 20 map with a player at (5, 5). Helpers recognise sonar sounds by their buffer and give
 * their place relative to the camera, checking frame by frame where sounds are short.
 */
#include "camera.h"

#include "audio_manager.h"
#include "gameplay.h"
#include "map.h"
#include "objects/player.h"
#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using movement::Triple;

// Bounds of an area; with the z defaults it is flat at height 0.
Json box(double minx, double maxx, double miny, double maxy, double minz = 0, double maxz = 0) {
    return Json{{"minx", minx}, {"maxx", maxx}, {"miny", miny}, {"maxy", maxy}, {"minz", minz}, {"maxz", maxz}};
}

// Copies more's keys into fields, replacing any already there.
Json with(Json fields, const Json& more) {
    for (const auto& [key, value] : more.items()) fields[key] = value;
    return fields;
}

// A sound the sonar played: its file's name and where it sounds from, relative to the camera
// (the library keeps positions as floats).
struct Heard {
    std::string name;
    double dx;
    double dy;
    bool operator==(const Heard& other) const {
        // Positions pass through floats, so offsets match within 1e-4.
        return name == other.name && std::abs(dx - other.dx) < 1e-4 && std::abs(dy - other.dy) < 1e-4;
    }
};

std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    return out << heard.name << " at (" << heard.dx << ", " << heard.dy << ")";
}

class CameraTest : public test_support::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // Frames run only while a screen is on the stack.
        game().append(std::make_shared<State>(game()));
        map = std::make_shared<Map>(game(), 0, 0, 0, 20, 20, 0);
        player = std::make_shared<Player>(game(), map.get(), 5, 5, 0);
        map->player = player;
        camera = std::make_shared<Camera>(game());
    }
    void TearDown() override {
        // Released in reverse order of making, before the base fixture's teardown.
        camera.reset();
        player.reset();
        map.reset();
        GameTest::TearDown();
    }

    void ground_everywhere() { map->spawn_platform(with(box(0, 20, 0, 20), {{"type", "grass"}, {"id", "ground"}})); }
    void tile(double x, double y, const std::string& kind, const Json& id) {
        map->spawn_platform(with(box(x, x, y, y), {{"type", kind}, {"id", id}}));
    }

    std::optional<Heard> as_heard(const SoundPtr& sound) const {
        if (!sound->source()) return std::nullopt;
        for (const char* name : {"air", "wall", "opening"}) {
            // A sonar sound is identified by comparing its buffer with the one loaded for each
            // sonar file.
            if (sound->source()->buffer() != game_->audio_mngr->load_buffer(std::string("camera/") + name + ".ogg"))
                continue;
            const auto at = sound->source()->position();
            // Offset on the ground plane from the camera; height is ignored.
            return Heard{name, at[0] - camera->x, at[1] - camera->y};
        }
        return std::nullopt;
    }
    // The sonar sounds playing now.
    std::vector<Heard> heard() const {
        std::vector<Heard> found;
        // Empty once the camera is released.
        if (!camera) return found;
        for (const auto& sound : camera->soundgroup->unlabeled_sources)
            if (auto one = as_heard(sound)) found.push_back(*one);
        return found;
    }
    // The sonar sounds playing now and those started while `count` frames run. The sounds are
    // short and the mixer runs in real time, so each frame is looked at: a sound that ends and is
    // released a few frames later still counts.
    std::vector<Heard> heard_during(int count, double frame_ms) {
        std::vector<std::pair<SoundPtr, Heard>> seen;
        const auto look = [&] {
            for (const auto& sound : camera->soundgroup->unlabeled_sources) {
                // A source already seen is skipped, so a sound alive across frames is listed once,
                // in order of first appearance.
                if (std::any_of(seen.begin(), seen.end(), [&](const auto& one) { return one.first == sound; }))
                    continue;
                if (auto one = as_heard(sound)) seen.emplace_back(sound, *one);
            }
        };
        look();
        for (int i = 0; i < count; ++i) {
            frame({}, frame_ms);
            look();
        }
        std::vector<Heard> found;
        for (const auto& one : seen) found.push_back(one.second);
        return found;
    }
    static std::pair<std::optional<Triple>, std::string> entry(const Camera::Scan& scan) {
        return {scan.point, scan.kind};
    }

    std::shared_ptr<Map> map;
    std::shared_ptr<Player> player;
    std::shared_ptr<Camera> camera;
};

TEST_F(CameraTest, FocusHooksTheEntityAndMovesAndTurnsTheListener) {
    auto other = std::make_shared<Player>(game(), map.get(), 1, 2, 0);
    camera->set_focus_object(other);
    // other's turn hook now leads elsewhere, so the switch below must leave it in place.
    other->on_turn = [](double, double, double) {};  // someone else's hook from now on
    camera->set_focus_object(player);
    // Switching focus clears only the hooks that still lead to this camera.
    EXPECT_FALSE(other->on_move) << "its move hook still led to this camera";
    EXPECT_TRUE(other->on_turn) << "a hook leading elsewhere stays";

    player->move(7, 8, 0);
    // Moving the focus moves both the listener and the camera's sound group.
    EXPECT_EQ(game().audio_mngr->position(), (al::Vec3{7, 8, 0}));
    EXPECT_EQ(camera->soundgroup->position(), (al::Vec3{7, 8, 0}));
    player->face(-90, 10);
    // A heading of -90 is expected as 270.
    const auto expected = AudioManager::make_orientation(270, 10, 0);
    const auto actual = game().audio_mngr->orientation();
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

TEST_F(CameraTest, ZonesAreAnnouncedOnlyWhenANewNameIsEntered) {
    map->spawn_zone(with(box(0, 4, 0, 4), {{"innerText", "hall"}, {"id", 1}}));
    map->spawn_zone(with(box(10, 14, 0, 4), {{"innerText", "kitchen"}, {"id", 2}}));
    map->spawn_zone(with(box(12, 14, 0, 4), {{"innerText", "pantry"}, {"id", 3}}));
    map->spawn_zone(with(box(0, 4, 10, 14), {{"innerText", ""}, {"id", 4}}));
    camera->set_focus_object(player);
    // Cumulative spoken texts after each move: leaving every zone, returning to the last name and
    // entering a zone with empty text stay silent; kitchen, and the pantry inside it, are each
    // announced on entry.
    const struct {
        double x, y;
        std::vector<std::string> spoken;
    } walk[] = {
        {1, 1, {"hall"}},
        {6, 6, {"hall"}},
        {2, 2, {"hall"}},
        {1, 11, {"hall"}},
        {11, 1, {"hall", "kitchen"}},
        {13, 1, {"hall", "kitchen", "pantry"}},
    };
    for (const auto& step : walk) {
        player->move(step.x, step.y, 0);
        EXPECT_EQ(spoken(), step.spoken) << step.x << ", " << step.y;
    }
}

TEST_F(CameraTest, TheReverbOfTheAreaGoesOnTheCharactersSendWhileItLives) {
    map->spawn_reverb(with(box(0, 4, 0, 4), {{"id", "cave"}}));
    map->spawn_reverb(with(box(10, 14, 0, 4), {{"id", "hall"}}));
    for (const auto& zone : map->reverb_list) {
        // Each zone gets a real effect so the send can be compared with it.
        zone->reverb = game().audio_mngr->gen_effect("EAXREVERB");
        ASSERT_TRUE(zone->reverb);
    }
    const auto cave = map->reverb_list[0];
    const auto hall = map->reverb_list[1];
    camera->set_focus_object(player);
    const auto send = [&] { return player->soundgroup->sends[0]; };

    player->move(1, 1, 0);
    EXPECT_EQ(camera->reverb, cave);
    EXPECT_EQ(send(), cave->reverb);
    player->move(6, 6, 0);
    EXPECT_EQ(camera->reverb, nullptr);
    EXPECT_EQ(send(), nullptr);
    player->dead = true;
    player->move(11, 1, 0);
    EXPECT_EQ(camera->reverb, nullptr) << "nothing changes while the character is dead";
    // Alive again inside hall, the next move puts hall's effect on the send.
    player->dead = false;
    player->move(11, 2, 0);
    EXPECT_EQ(send(), hall->reverb);
}

TEST_F(CameraTest, AmbiencesEnterAndLeaveWithTheListener) {
    map->spawn_ambience(with(box(0, 0, 0, 0), {{"sound", "none.ogg"}, {"id", "origin"}}));
    map->spawn_ambience(with(box(4, 6, 4, 6), {{"sound", "none.ogg"}, {"id", "here"}}));
    map->spawn_music(with(box(5, 9, 5, 9), {{"sound", "none.ogg"}, {"id", "tune"}}));
    const auto origin = map->ambience_list[0];
    const auto here = map->ambience_list[1];
    const auto tune = map->music_list[0];
    // origin claims to play but does not contain the player, so taking focus stops it; here and
    // tune contain (5, 5) and start.
    origin->playing = true;
    camera->set_focus_object(player);
    EXPECT_FALSE(origin->playing);
    EXPECT_TRUE(here->playing);
    EXPECT_TRUE(tune->playing);
    player->move(8, 8, 0);
    // At (8, 8) the player is outside here but still inside tune.
    EXPECT_FALSE(here->playing);
    EXPECT_TRUE(tune->playing);
    // Still inside: an element that stopped meanwhile is entered again.
    tune->playing = false;
    player->move(9, 9, 0);
    EXPECT_TRUE(tune->playing);
}

TEST_F(CameraTest, WaterMufflesTheWorldUntilTheCharacterLeavesIt) {
    map->spawn_platform(with(box(0, 20, 0, 20), {{"type", "grass"}, {"id", 1}}));
    map->spawn_platform(with(box(10, 20, 0, 20), {{"type", "underwater"}, {"id", 2}}));
    camera->set_focus_object(player);
    const auto top_gainhf = [&] {
        const auto& stack = game().audio_mngr->filter;
        return stack.empty() ? std::optional<double>() : stack.back()->get("GAINHF");
    };

    // Entering water starts one fade on the filter stack and sets the game to ignore others'
    // water.
    player->move(11, 5, 0);
    EXPECT_TRUE(player->in_water);
    EXPECT_TRUE(game().ignore_others_water);
    EXPECT_EQ(camera->running_fades(), 1u);
    // Forty 20 ms frames, 800 ms, end the fade at GAINHF 0.05.
    frames(40, 20);
    EXPECT_NEAR(top_gainhf().value_or(-1), 0.05, 1e-9);
    EXPECT_EQ(camera->running_fades(), 0u);
    // The character's own voice source is in no group: the fade reaches it directly.
    ASSERT_TRUE(player->vc_source);
    EXPECT_EQ(player->vc_source->direct_filter_id(), game().audio_mngr->filter.back()->id());

    // At depth 0.9 the target becomes 0.045, which is 0.05 times 0.9.
    player->depth = 0.9;
    player->move(12, 5, 0);
    EXPECT_EQ(player->recorded_depth, 0.9);
    frames(10, 20);
    EXPECT_NEAR(top_gainhf().value_or(-1), 0.045, 1e-9);

    player->move(5, 5, 0);
    EXPECT_FALSE(player->in_water);
    EXPECT_FALSE(game().ignore_others_water);
    frames(40, 20);
    // Leaving water fades back to 1.0.
    EXPECT_NEAR(top_gainhf().value_or(-1), 1.0, 1e-9);
    EXPECT_EQ(game().audio_mngr->filter.size(), 1u) << "each step replaces the top";
}

// A direction's result is announced only when both its point and its kind differ from the
// last one announced.
TEST_F(CameraTest, TheSonarAnnouncesOnlyWhenPointAndKindBothDiffer) {
    ground_everywhere();
    tile(5, 8, "wall", "w1");
    tile(6, 8, "wall_stone", "w2");
    camera->set_focus_object(player);
    const Triple wall_ahead{5, 8, 0};

    // North of (5, 5) the wall at (5, 8) lies 3 ahead.
    camera->scan_north();
    EXPECT_EQ(heard(), (std::vector<Heard>{{"wall", 0, 3}}));
    EXPECT_EQ(entry(camera->scans["north"]), std::make_pair(std::optional(wall_ahead), std::string("wall")));

    const struct {
        const char* what;
        Triple at;
        std::optional<std::string> replace_w1;
    } silent[] = {
        {"the same wall, one step closer", {5, 6, 0}, std::nullopt},
        {"another wall: a new point of the same kind", {6, 5, 0}, std::nullopt},
        {"a drop where the wall was: a new kind at the same point", {5, 5, 0}, ""},
    };
    // In each case either the point or the kind stays the same, so no second sound starts and the
    // stored result is unchanged.
    for (const auto& step : silent) {
        if (step.replace_w1) tile(5, 8, *step.replace_w1, "w1");
        player->move(step.at[0], step.at[1], step.at[2]);
        camera->scan_north();
        EXPECT_EQ(heard().size(), 1u) << step.what;
        EXPECT_EQ(entry(camera->scans["north"]), std::make_pair(std::optional(wall_ahead), std::string("wall")))
            << step.what;
    }

    // With the wall gone the probe runs to (5, 15), 10 ahead, and reports an opening with an empty
    // kind; both differ from the stored wall, so it sounds.
    tile(5, 8, "grass", "w1");
    camera->scan_north();
    EXPECT_EQ(heard().back(), (Heard{"opening", 0, 10}));
    EXPECT_EQ(entry(camera->scans["north"]), std::make_pair(std::optional(Triple{5, 15, 0}), std::string()));
}

TEST_F(CameraTest, FirstProbeResultsAndWhereTheySoundFrom) {
    // Each case builds a fresh map, character and camera, with ground everywhere except the
    // optional gap. A drop 2 ahead sounds from half a step, a quarter of the way, and maxy 7 puts
    // the map's edge two steps north of the player.
    const struct {
        const char* what;
        double hfacing;
        std::optional<Triple> gap;
        double maxy;
        void (Camera::*probe)();
        std::vector<Heard> expected;
    } cases[] = {
        {"a drop ahead sounds from a quarter of the way", 0, Triple{5, 7, 0}, 20, &Camera::scan_north,
         {{"air", 0, 0.5}}},
        {"a drop to the right sounds from the drop", 0, Triple{7, 5, 0}, 20, &Camera::scan_east, {{"air", 2, 0}}},
        {"heading 30: the left probe walks along 300", 30, Triple{3, 6, 0}, 20, &Camera::scan_west,
         {{"air", -1.8, 1}}},
        {"a drop to the left of heading 90 lies north", 90, Triple{5, 8, 0}, 20, &Camera::scan_west,
         {{"air", 0, 3}}},
        {"a probe that leaves the bounds is silent", 0, std::nullopt, 7, &Camera::scan_north, {}},
        {"a first opening is silent", 0, std::nullopt, 20, &Camera::scan_north, {}},
    };
    for (const auto& c : cases) {
        map = std::make_shared<Map>(game(), 0, 0, 0, 20, c.maxy, 0);
        player = std::make_shared<Player>(game(), map.get(), 5, 5, 0);
        camera = std::make_shared<Camera>(game());
        ground_everywhere();
        if (c.gap) tile((*c.gap)[0], (*c.gap)[1], "air", "gap");
        player->hfacing = c.hfacing;
        camera->set_focus_object(player);
        (camera.get()->*c.probe)();
        EXPECT_EQ(heard(), c.expected) << c.what;
    }
}

TEST_F(CameraTest, EveryMoveWithTheSonarOnSweepsRightNowAheadAndLeftLater) {
    ground_everywhere();
    tile(5, 8, "wall", 1);
    tile(8, 5, "wall", 2);
    tile(2, 5, "wall", 3);
    camera->sonar = true;
    camera->set_focus_object(player);
    // Taking focus counts as a move: the right probe, east at heading 0, sounds at once.
    EXPECT_EQ(heard(), (std::vector<Heard>{{"wall", 3, 0}}));
    // Within four 20 ms frames the probes ahead and to the left follow.
    EXPECT_EQ(heard_during(4, 20), (std::vector<Heard>{{"wall", 3, 0}, {"wall", 0, 3}, {"wall", -3, 0}}));
    // Turning starts no sweep; a move probes along the new heading.
    const std::size_t before = heard().size();
    player->face(90, 0);
    EXPECT_EQ(heard_during(4, 20).size(), before);
    // A drop 2 south of (5, 5) for the heading-90 right probe to find.
    tile(5, 3, "air", 4);
    player->move(5, 5, 0);
    EXPECT_EQ(heard().back(), (Heard{"air", 0, -2})) << "the right probe of heading 90 walks south";
}

TEST_F(CameraTest, PendingProbesAndFadesOfAReleasedCameraOrCharacterDoNothing) {
    map->spawn_platform(with(box(0, 20, 0, 20), {{"type", "underwater"}, {"id", 1}}));
    camera->sonar = true;
    camera->set_focus_object(player);  // into the water: a fade and two probes wait
    ASSERT_EQ(camera->running_fades(), 1u);
    ASSERT_EQ(camera->pending_probes(), 2u);
    const std::size_t filters_before = game().audio_mngr->filter.size();
    // Released with a fade and two probes waiting: later frames must leave the filter stack alone.
    camera.reset();
    frames(40, 20);
    EXPECT_EQ(game().audio_mngr->filter.size(), filters_before) << "a fade stepped for a released camera";

    camera = std::make_shared<Camera>(game());
    camera->sonar = true;
    camera->set_focus_object(player);
    // The same for a released character: its waiting probes play nothing.
    player.reset();
    frames(5, 20);
    EXPECT_TRUE(heard().empty()) << "a probe ran for a released character";
}

TEST_F(CameraTest, LeavingTheGameCancelsWhatItsCameraLeftPendingAndEmptiesTheMap) {
    auto screen = std::make_shared<Gameplay>(game());
    screen->map->spawn_platform(with(box(0, 20, 0, 20), {{"type", "underwater"}, {"id", 1}}));
    screen->camera->sonar = true;
    game().append(screen);
    screen->player->move(3, 3, 0);
    ASSERT_EQ(screen->camera->running_fades(), 1u);
    ASSERT_EQ(screen->camera->pending_probes(), 2u);
    // Popping the screen cancels the camera's waiting work, empties the game's automation and
    // delayed-function lists and clears the map's tiles.
    game().pop();
    EXPECT_EQ(screen->camera->running_fades(), 0u);
    EXPECT_EQ(screen->camera->pending_probes(), 0u);
    EXPECT_TRUE(game().automations.empty());
    EXPECT_TRUE(game().delayed_functions.empty());
    EXPECT_TRUE(screen->map->tile_list.empty());
}

}  // namespace
