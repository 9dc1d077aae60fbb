/*
 * Exercises an entity's motion in a small test world: single steps along a heading, blocking by
 * walls and open air, stuns, depth figures in water, step and fall sounds, sinking, and how its
 * voice source is placed, filtered and fed to reverb as it moves. Each test lays out tiles with
 * the world fixture, spawns an entity, drives walk, move, loop or water_check, and then reads back
 * its position, flags and the sounds recorded for it. Clock-driven behaviour is reached by setting
 * a clock's elapsed time directly, and delayed calls by running frames through let_pass.
 */
#include "objects/entity.h"

#include "audio_manager.h"
#include "clock.h"
#include "game.h"
#include "movement.h"
#include "objects/world_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using movement::Triple;

// let_pass runs one more 10 ms frame than ms covers, so 120 ms gives 13 frames and a call due
// exactly at the end still runs.
class EntityMotionTest : public test_support::WorldTest {
protected:
    // Reads the position as a Triple so it compares directly with the expected targets.
    static Triple at(const Entity& entity) { return {entity.x, entity.y, entity.z}; }
    // Runs the delayed calls due within `ms` of frame time.
    void let_pass(double ms) { frames(static_cast<int>(ms / 10) + 1, 10); }
};

// A successful step returns true, and each axis of the target is the step's sine or cosine rounded
// to a whole unit, so 45 and 60 degrees both land on (1, 1).
TEST_F(EntityMotionTest, AStepGoesOneWholeUnitAlongTheHeading) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    // sin 30 and cos 60 come out just below and just above one half; the rounding follows them.
    const struct {
        double heading;
        Triple target;
    } cases[] = {{0, {0, 1, 0}}, {90, {1, 0, 0}}, {45, {1, 1, 0}}, {60, {1, 1, 0}}, {30, {0, 1, 0}}, {180, {0, -1, 0}}};
    for (const auto& c : cases) {
        auto bob = entity("bob", 0, 0, 0);
        bob->face(c.heading, 0);
        EXPECT_EQ(bob->walk(), std::optional<bool>(true)) << c.heading;
        EXPECT_EQ(at(*bob), c.target) << c.heading;
    }
    // With the first two flags set at heading 0, the step goes to -x.
    auto bob = entity("bob", 0, 0, 0);
    EXPECT_EQ(bob->walk(true, true), std::optional<bool>(true));
    EXPECT_EQ(at(*bob), (Triple{-1, 0, 0})) << "left wins over back";
}

TEST_F(EntityMotionTest, WallsBlockWithTheirSoundAndOpenAirRefusesVerticalSteps) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    // The wall stands one unit ahead of heading 0.
    tile(0, 1, 0, "brick_wall");
    auto bob = entity("bob", 0, 0, 0);
    // A blocked step returns false and leaves the entity where it was.
    EXPECT_EQ(bob->walk(), std::optional<bool>(false));
    EXPECT_EQ(at(*bob), (Triple{0, 0, 0}));
    // The bump is taken from the wall tile's own sound folder and is played exactly once.
    ASSERT_EQ(count_of(*bob, "walls/brick_wall.ogg"), 1);
    const auto bump = played(*bob)[0].position;
    EXPECT_EQ(bump, (al::Vec3{0, 1, 1})) << "the bump comes from the wall, one unit up";

    // The fifth flag asks for a step up; no tile is laid at z 1, so it is refused.
    EXPECT_EQ(bob->walk(false, false, false, false, true), std::optional<bool>(false)) << "up into no tile";
    EXPECT_EQ(at(*bob), (Triple{0, 0, 0}));
    bob->face(0, 0);
    bob->x = 10;
    bob->y = 10;
    // The tiles end at 10, so the next tile ahead at y 11 does not exist.
    EXPECT_EQ(bob->walk(), std::optional<bool>(false)) << "off the world's edge";
}

// At 999 ms of stun, walk returns no value and does not move; at 1000 ms it clears the stun and
// takes the step.
TEST_F(EntityMotionTest, AStunnedEntityWaitsOutTheStun) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    auto bob = entity("bob", 0, 0, 0);
    bob->stunned = true;
    bob->stunned_clock->set_elapsed(999);
    bob->face(90, 0);
    EXPECT_EQ(bob->walk(), std::nullopt);
    EXPECT_EQ(at(*bob), (Triple{0, 0, 0}));
    bob->stunned_clock->set_elapsed(1000);
    EXPECT_EQ(bob->walk(), std::optional<bool>(true));
    EXPECT_FALSE(bob->stunned);
    EXPECT_EQ(at(*bob), (Triple{1, 0, 0}));
}

// The water runs from z -10 up to 5. Ten down steps bring depth to 0 and limit_depth to within
// 1e-9 above it, so summed tenths are not checked as an exact zero.
TEST_F(EntityMotionTest, VerticalStepsInWaterMoveTheDepthFigures) {
    tiles(-10, 10, -10, 10, -10, 5, "underwater");
    auto bob = entity("bob", 0, 0, 5);
    bob->in_water = true;
    const auto down = [&] { return bob->walk(false, false, false, true, false); };
    const auto up = [&] { return bob->walk(false, false, false, false, true); };
    for (int i = 0; i < 10; ++i) ASSERT_EQ(down(), std::optional<bool>(true));
    EXPECT_EQ(bob->depth, 0.0);
    EXPECT_GT(bob->limit_depth, 0.0);
    EXPECT_LT(bob->limit_depth, 1e-9);
    // Two more down steps take limit_depth to -0.2 while depth stays at 0, so each step lowers
    // limit_depth by a tenth.
    ASSERT_EQ(down(), std::optional<bool>(true));
    ASSERT_EQ(down(), std::optional<bool>(true));
    EXPECT_EQ(bob->depth, 0.0);
    EXPECT_NEAR(bob->limit_depth, -0.2, 1e-9);
    // Two up steps only bring limit_depth back; the third raises depth to 0.1.
    up();
    up();
    EXPECT_EQ(bob->depth, 0.0);
    up();
    EXPECT_EQ(bob->depth, 0.1);
    bob->depth = 1.0;
    // From a depth of 1.0, a step up leaves depth at 1.0 and sets limit_depth to 1.0.
    up();
    EXPECT_EQ(bob->depth, 1.0);
    EXPECT_EQ(bob->limit_depth, 1.0);
}

// Neither refused vertical step changes depth or limit_depth, and only the wall below plays a
// bump.
TEST_F(EntityMotionTest, ARefusedVerticalStepLeavesTheDepthAlone) {
    tiles(-10, 10, -10, 10, 0, 0, "underwater");
    tile(0, 0, -1, "wall");
    auto bob = entity("bob", 0, 0, 0);
    bob->in_water = true;
    bob->depth = 0.5;
    bob->limit_depth = 0.5;
    EXPECT_EQ(bob->walk(false, false, false, true, false), std::optional<bool>(false)) << "a wall below";
    EXPECT_EQ(bob->walk(false, false, false, false, true), std::optional<bool>(false)) << "open air above";
    EXPECT_EQ(bob->depth, 0.5);
    EXPECT_EQ(bob->limit_depth, 0.5);
    EXPECT_EQ(count_of(*bob, "walls/wall.ogg"), 1);
}

TEST_F(EntityMotionTest, StepsSoundFromTheTileBelowInTheRightCategory) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    tiles(-10, 10, 5, 5, 0, 0, "metal");
    // The name zomby_7 puts the step sound in the zombies category, taken from the grass run
    // folder and placed one unit below the entity's new spot.
    auto zomby = entity("zomby_7", 0, 0, 0);
    zomby->move(0, 1, 0, true, "run");
    ASSERT_EQ(played(*zomby).size(), 1u);
    EXPECT_TRUE(from_folder(played(*zomby)[0].buffer, "steps/grass/run"));
    EXPECT_EQ(played(*zomby)[0].cat, "zombies");
    EXPECT_EQ(played(*zomby)[0].position, (al::Vec3{0, 1, -1}));

    // An entity named None plays in the players category.
    auto bob = entity("None", 0, 0, 0);
    bob->move(0, 5, 0, true, "run");
    ASSERT_EQ(played(*bob).size(), 1u);
    // The metal row has no run folder, so the walk folder is used.
    EXPECT_TRUE(from_folder(played(*bob)[0].buffer, "steps/metal/walk")) << "no run folder: the walk folder";
    EXPECT_EQ(played(*bob)[0].cat, "players");
    // With the fourth argument false, no step sound is played.
    bob->move(0, 4, 0, false);
    EXPECT_EQ(played(*bob).size(), 1u);
}

// A tile kind and a mode that climb out of the sound folder play nothing, and each one writes
// exactly one line to stderr.
TEST_F(EntityMotionTest, AnUnsafeTileKindOrModeIsSilent) {
    tiles(-10, 10, -10, 10, 0, 0, "../../../tmp");
    auto bob = entity("bob", 0, 0, 0);
    testing::internal::CaptureStderr();
    bob->move(1, 0, 0, true, "run");
    bob->move(2, 0, 0, true, "../walk");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(played(*bob).empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(EntityMotionTest, FallsStartInOpenAirAndGoOnThroughDeepWater) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    tile(0, 1, 0, "air");
    tile(0, 0, -1, "deep_water");
    tile(0, 0, -2, "underwater");
    auto bob = entity("bob", 0, 0, 0);
    // The first move lands on grass, plays one step sound and starts no fall.
    bob->move(1, 5, 0, true);
    EXPECT_FALSE(bob->falling);
    // Stepping onto air starts the fall and plays its start sound instead of a step, which is why
    // two sounds have been played in total.
    bob->move(0, 1, 0, true);
    EXPECT_TRUE(bob->falling);
    EXPECT_EQ(count_of(*bob, "foley/fall/start.ogg"), 1);
    EXPECT_EQ(played(*bob).size(), 2u) << "no step sound on the step that starts the fall";
    bob->move(0, 0, -1);
    EXPECT_TRUE(bob->falling) << "deep water";
    // Deep water keeps the fall going; the underwater tile below ends it with the end sound.
    bob->move(0, 0, -2);
    EXPECT_FALSE(bob->falling);
    EXPECT_EQ(count_of(*bob, "foley/fall/end.ogg"), 1);
}

// Air fills z 1 to 5 above the grass, so a move in place at z 5 starts a fall.
TEST_F(EntityMotionTest, FallStepsComeEveryEightyMilliseconds) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    tiles(-10, 10, -10, 10, 1, 5, "air");
    auto bob = entity("bob", 0, 0, 5);
    bob->move(0, 0, 5, false);
    ASSERT_TRUE(bob->falling);
    // At 79 ms nothing drops; at 80 ms the entity drops one unit, the fall clock restarts at 0 and
    // fall_distance counts 1.
    bob->fall_clock->set_elapsed(79);
    bob->loop();
    EXPECT_EQ(bob->z, 5);
    bob->fall_clock->set_elapsed(80);
    bob->loop();
    EXPECT_EQ(bob->z, 4);
    EXPECT_EQ(bob->fall_clock->elapsed(), 0);
    EXPECT_EQ(bob->fall_distance, 1);
    // The fall also leaves the facing within 45 degrees of level and within 45 degrees of heading
    // 0.
    EXPECT_GE(bob->vfacing, -45);
    EXPECT_LE(bob->vfacing, 45);
    EXPECT_TRUE(bob->hfacing <= 45 || bob->hfacing >= 315) << bob->hfacing;
}

// Standing still, the entity sinks one unit at 2000 ms of the fall clock without adding to
// fall_distance, and the wall at z -2 stops any further sinking even at 5000 ms.
TEST_F(EntityMotionTest, StandingStillInWaterSinksEveryTwoSecondsWithoutChargingAFall) {
    tiles(-10, 10, -10, 10, -3, 0, "deep_water");
    tile(0, 0, -1, "underwater");
    tile(0, 0, -2, "wall");
    auto bob = entity("bob", 0, 0, 0);
    bob->fall_clock->set_elapsed(1999);
    bob->loop();
    EXPECT_EQ(bob->z, 0);
    bob->fall_clock->set_elapsed(2000);
    bob->loop();
    EXPECT_EQ(bob->z, -1);
    EXPECT_EQ(bob->fall_distance, 0) << "a sink step is no fall";
    bob->fall_clock->set_elapsed(5000);
    bob->loop();
    EXPECT_EQ(bob->z, -1) << "a wall below";
}

TEST_F(EntityMotionTest, AStillEntityFollowsTheGroundChangingUnderIt) {
    map->spawn_platform(Json{{"minx", -10}, {"maxx", 10}, {"miny", -10}, {"maxy", 10}, {"type", "grass"}, {"id", "g"}});
    auto bob = entity("bob", 0, 0, 0);
    bob->loop();
    // Grass underfoot means no water at first.
    bob->water_check();
    EXPECT_FALSE(bob->in_water);

    tile(0, 0, 0, "underwater");
    bob->water_check();
    EXPECT_TRUE(bob->in_water) << "water spawned where it stands";

    // destroy(false) tears down the tiles, and water_check then reports no water.
    map->destroy(false);
    bob->water_check();
    EXPECT_FALSE(bob->in_water) << "the tiles torn down";

    map->spawn_platform(Json{{"minx", -10}, {"maxx", 10}, {"miny", -10}, {"maxy", 10}, {"type", "grass"}, {"id", "g"}});
    tile(0, 0, -1, "underwater");
    // With grass underfoot, the sink interval passing does not move it toward the water below.
    bob->fall_clock->set_elapsed(2000);
    bob->loop();
    EXPECT_EQ(bob->z, 0) << "on grass";
    // Respawning the platform under the same id with deep water lets the next loop sink it to z
    // -1.
    map->spawn_platform(
        Json{{"minx", -10}, {"maxx", 10}, {"miny", -10}, {"maxy", 10}, {"type", "deep_water"}, {"id", "g"}});
    bob->loop();
    EXPECT_EQ(bob->z, -1) << "its ground replaced by deep water";
}

TEST_F(EntityMotionTest, ALandingIsFollowedByRunningStepsOnTheSpot) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    auto bob = entity("bob", 0, 0, 0);
    // A move in place while falling counts as a landing: it ends the fall and schedules running
    // steps over the next frames.
    bob->falling = true;
    bob->move(0, 0, 0, false);
    EXPECT_FALSE(bob->falling);
    // Within 120 ms, between 3 and 7 run steps from the grass folder are expected.
    let_pass(120);
    int steps = 0;
    for (const auto& sound : played(*bob)) steps += from_folder(sound.buffer, "steps/grass/run");
    EXPECT_GE(steps, 3);
    EXPECT_LE(steps, 7);
}

// Removing the entity from the map clears its recorded sounds and drops every other owner, so once
// the local pointer is reset the weak_ptr expires and the pending landing steps must not reach it.
TEST_F(EntityMotionTest, PendingLandingStepsOfARemovedEntityAreDropped) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    map->spawn_entity("bob", 0, 0, 0);
    EntityPtr bob = map->entities.find("bob");
    bob->falling = true;
    bob->move(0, 0, 0, false);
    std::weak_ptr<Entity> gone = bob;
    const auto sounds_before = played(*bob).size();
    map->remove_entity("bob");
    EXPECT_EQ(played(*bob).size(), 0u) << sounds_before;
    bob.reset();
    EXPECT_TRUE(gone.expired());
    let_pass(120);

    // A destroyed entity that is still held plays nothing either.
    auto held = entity("held", 0, 0, 0);
    held->falling = true;
    held->move(0, 0, 0, false);
    held->destroy();
    let_pass(120);
    EXPECT_TRUE(played(*held).empty());
}

TEST_F(EntityMotionTest, AVoiceIsHeardUpToThirtyUnitsAway) {
    // A wider map lets the entity stand more than 30 units from the listener at the origin.
    map = std::make_shared<Map>(game(), -50, -50, -1, 50, 50, 1);
    tiles(-50, 50, -50, 50, 0, 0, "grass");
    game().audio_mngr->set_position({0, 0, 0});
    auto bob = entity("bob", 0, 0, 0);
    bob->set_player(true);
    bob->move(30, 0, 0, false);
    // At 30 units the voice keeps full gain and follows the entity's position.
    EXPECT_EQ(bob->vc_source->gain(), 1.0);
    EXPECT_EQ(bob->vc_source->position(), (al::Vec3{30, 0, 0}));
    bob->move(31.5, 0, 0, false);
    // At 31.5 units the gain drops to 0.
    EXPECT_EQ(bob->vc_source->gain(), 0.0);
}

// The reverb zone an entity stands in reaches its group's send 0 and its voice's send 0 (with
// the group's top filter on it); a zone without a slot changes nothing; outside every zone
// both sends are empty.
TEST_F(EntityMotionTest, TheReverbZoneFeedsTheGroupAndTheVoice) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    map->spawn_reverb(Json{{"id", "cave"}, {"minx", -9}, {"maxx", -5}, {"miny", -1}, {"maxy", 1}});
    map->spawn_reverb(Json{{"id", "bare"}, {"minx", 5}, {"maxx", 9}, {"miny", -1}, {"maxy", 1}});
    ASSERT_EQ(map->reverb_list.size(), 2u);
    const al::SlotPtr cave = game().audio_mngr->gen_effect("EAXREVERB");
    ASSERT_TRUE(cave);
    // The first zone gets a real effect slot and the second has none.
    map->reverb_list[0]->reverb = cave;
    map->reverb_list[1]->reverb = nullptr;
    auto bob = entity("bob", 0, 0, 0);
    bob->set_player(true);
    const al::FilterPtr muffle = game().audio_mngr->gen_filter("LOWPASS", {{"GAINHF", 0.5}});
    bob->soundgroup->apply_filter(muffle);

    struct Case {
        double x;
        al::SlotPtr slot;
        const char* where;
    };
    // At x 7 the entity stands in the zone without a slot, so the cave slot from the previous step
    // is expected to stay.
    for (const Case& c : {Case{-7, cave, "in the cave"}, Case{7, cave, "a zone without a slot changes nothing"},
                          Case{0, nullptr, "outside every zone"}, Case{-6, cave, "back in the cave"}}) {
        bob->move(c.x, 0, 0, false);
        EXPECT_EQ(bob->soundgroup->sends[0], c.slot) << c.where;
        EXPECT_EQ(bob->vc_source->send_slot(0), c.slot) << c.where;
        // The voice send carries the group's muffle filter only when a slot is set, and filter id
        // 0 otherwise.
        EXPECT_EQ(bob->vc_source->send_filter_id(0), c.slot ? muffle->id() : 0u) << c.where;
    }
}

// The voice is muffled behind a wall (by the group's top filter, or a lowpass of its own when
// the group has none), clear again on a free path, and left as it was when water is on the way.
TEST_F(EntityMotionTest, TheVoiceIsMuffledOnlyBehindAWall) {
    // The wall sits between the listener and (4, 0, 0), and the water between the listener and (0,
    // -4, 0).
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    tile(2, 0, 0, "wall");
    tile(0, -2, 0, "underwater");
    game().audio_mngr->set_position({0, 0, 0});
    auto bob = entity("bob", 0, 4, 0);
    bob->set_player(true);
    const al::FilterPtr muffle = game().audio_mngr->gen_filter("LOWPASS", {{"GAINHF", 0.5}});

    enum class Heard { clear, own_lowpass, group_filter };
    struct Case {
        double x, y;
        bool group_filter;
        Heard heard;
        const char* where;
    };
    ALuint own_lowpass = 0;
    for (const Case& c : {Case{4, 0, false, Heard::own_lowpass, "behind the wall"},
                          Case{0, 4, false, Heard::clear, "a free path"},
                          Case{4, 0, true, Heard::group_filter, "behind the wall, the group muffled"},
                          Case{0, -4, true, Heard::group_filter, "water on the way keeps the last filter"},
                          Case{0, 4, true, Heard::clear, "a free path again"}}) {
        // The group filter is applied once, before the third case, and stays for the remaining
        // cases.
        if (c.group_filter && bob->soundgroup->filter.empty()) bob->soundgroup->apply_filter(muffle);
        bob->move(c.x, c.y, 0, false);
        const ALuint filter = bob->vc_source->direct_filter_id();
        if (c.heard == Heard::clear) {
            EXPECT_EQ(filter, 0u) << c.where;
        }
        if (c.heard == Heard::group_filter) {
            EXPECT_EQ(filter, muffle->id()) << c.where;
        }
        if (c.heard == Heard::own_lowpass) {
            EXPECT_NE(filter, 0u) << c.where;
            EXPECT_NE(filter, muffle->id()) << c.where;
            // The voice's own lowpass is recorded so the final check shows the behind-the-wall
            // case produced one.
            own_lowpass = filter;
        }
    }
    EXPECT_NE(own_lowpass, 0u);
}

// The decoder queues the jitter silence as a talk starts; the frame step, running beside it,
// would double it whenever both found a source empty.
TEST_F(EntityMotionTest, TheFrameStepLeavesTheVoiceSourcesToTheDecoder) {
    auto bob = entity("bob", 0, 0, 0);
    bob->set_player(true);
    auto own = entity("me", 0, 0, 0);
    own->set_player(true);
    own->is_user = true;
    // Several frame steps for an ordinary player and for the user's own entity must leave both
    // voice sources with nothing queued.
    for (int i = 0; i < 3; ++i) {
        bob->loop();
        own->loop();
    }
    for (const auto& speaker : {bob, own}) {
        EXPECT_EQ(speaker->vc_source->queued(), 0) << speaker->name;
        EXPECT_EQ(speaker->radio_source->queued(), 0) << speaker->name;
    }
    // A plain entity that was never made a player only has to get through its frame step.
    entity("plain", 0, 0, 0)->loop();
}

TEST_F(EntityMotionTest, WaterMufflesAnEntityThatGoesUnder) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    tile(1, 0, 0, "underwater");
    auto bob = entity("bob", 0, 0, 0);
    bob->set_player(true);
    bob->water_check();
    // On grass, water_check starts no fade.
    EXPECT_TRUE(game().automations.empty());
    bob->move(1, 0, 0, false);
    bob->water_check();
    EXPECT_TRUE(bob->in_water);
    // Going under registers the entity's sound group in the game's water exclusion list.
    ASSERT_EQ(game().exclude_water.size(), 1u);
    EXPECT_EQ(game().exclude_water[0], bob->soundgroup);
    let_pass(600);
    ASSERT_FALSE(bob->soundgroup->filter.empty());
    // After 600 ms the fade has brought the group's last filter to a high-frequency gain of 0.05,
    // and the voice is sent through that same filter.
    EXPECT_NEAR(bob->soundgroup->filter.back()->get("GAINHF"), 0.05, 1e-9);
    EXPECT_EQ(bob->vc_source->direct_filter_id(), bob->soundgroup->filter.back()->id());

    bob->depth = 0.9;
    bob->water_check();
    EXPECT_EQ(bob->recorded_depth, 0.9);
    let_pass(100);
    // At a depth of 0.9, the gain settles at 0.045, which is 0.05 times 0.9.
    EXPECT_NEAR(bob->soundgroup->filter.back()->get("GAINHF"), 0.045, 1e-9);

    bob->move(0, 0, 0, false);
    bob->water_check();
    EXPECT_FALSE(bob->in_water);
    // Leaving the water removes the group from the exclusion list, and the fade returns the gain
    // to 1.0.
    EXPECT_TRUE(game().exclude_water.empty());
    let_pass(600);
    EXPECT_NEAR(bob->soundgroup->filter.back()->get("GAINHF"), 1.0, 1e-9);
}

// With ignore_others_water set, entering water registers the group without starting any
// automation, while a later change of depth still starts one.
TEST_F(EntityMotionTest, WhileTheUserIsUnderWaterOthersEnterWithoutAFade) {
    tile(0, 0, 0, "underwater");
    game().ignore_others_water = true;
    auto bob = entity("bob", 0, 0, 0);
    bob->water_check();
    EXPECT_TRUE(bob->in_water);
    EXPECT_EQ(game().exclude_water.size(), 1u);
    EXPECT_TRUE(game().automations.empty());
    bob->depth = 0.8;
    bob->water_check();
    EXPECT_EQ(game().automations.size(), 1u) << "a change of depth still fades";
}

}  // namespace
