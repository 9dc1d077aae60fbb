/*
 * Tests SoundGroup against the live OpenAL context that AudioTest provides. The tests cover the
 * placement and gain of played sounds, label replacement, the reaping of ended sounds in loop, far
 * muting, the filter stack, occlusion and effect sends. Most checks read source properties back
 * from the library, and a few render audio and compare its level. A change of side shows one loop
 * call late, so those tests call loop twice before checking.
 */
#include "audio/soundgroup.h"

#include "audio_manager.h"
#include "support/audio_env.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace {

using test_support::AudioTest;

class SoundGroupTest : public AudioTest {
protected:
    // Compares the vectors component by component within 1e-5 and names the component that fails.
    static void expect_near3(const al::Vec3& actual, const al::Vec3& wanted) {
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], wanted[i], 1e-5) << "component " << i;
    }
    // Ends the first labeled sound's source the way an owner that drops its handle does.
    static void release(const SoundPtr& sound) { sound->destroy(); }
};

// A map whose straight-path answer the test sets.
class FixedPath : public PathTester {
public:
    // Left empty, the map gives no verdict; the occlusion test then expects the previous verdict
    // to stand.
    std::optional<bool> answer;
    std::optional<bool> valid_straight_path(const al::Vec3&, const al::Vec3&) override { return answer; }
};

TEST_F(SoundGroupTest, NewGroupReadsItsInitialValues) {
    auto group = mngr->create_soundgroup(false, 1.0);
    expect_near3(group->position(), {0, 0, 0});
    expect_near3(group->velocity(), {0, 0, 0});
    // Forward points along +y and up along +z, and both cones are fully open at 360 degrees.
    EXPECT_EQ(group->orientation(), (al::Orientation{0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(group->inner_cone_angle(), 360);
    EXPECT_EQ(group->outer_cone_angle(), 360);
    EXPECT_EQ(group->pitch(), 1.0);
    EXPECT_EQ(group->radius(), 1.0);
    EXPECT_FALSE(group->muted);
    EXPECT_TRUE(group->filter.empty());
    for (const auto& send : group->sends) EXPECT_EQ(send, nullptr);
    EXPECT_TRUE(group->labeled_sources.empty());
    EXPECT_TRUE(group->unlabeled_sources.empty());
}

TEST_F(SoundGroupTest, PlayPlacesTheSourceByTheGroupAndTheGainRule) {
    mngr->volume_categories.at("players").volume = 80;
    auto group = mngr->create_soundgroup();
    group->set_position({10, 5, 0});
    // Besides the path, the arguments are: looping off, no label, not distant, category "players",
    // an offset of (1, 0, 2) and a volume of 50. The gain is 80 % of the category times 50 %, so
    // 0.8 × 0.5 = 0.4.
    SoundPtr sound = group->play("t/tone.ogg", false, "", false, "players", 1, 0, 2, 50);
    ASSERT_TRUE(sound);
    const al::Source& source = *sound->source();
    expect_near3(source.position(), {11, 5, 2});
    EXPECT_NEAR(source.get_float(AL_GAIN), 0.4, 1e-6);
    EXPECT_EQ(source.state(), AL_PLAYING);
    EXPECT_EQ(source.get_int(AL_SOURCE_SPATIALIZE_SOFT), AL_TRUE);
    EXPECT_EQ(source.get_float(AL_CONE_OUTER_ANGLE), 360);
    EXPECT_NEAR(source.get_float(AL_CONE_OUTER_GAIN), 0.4, 1e-6);
    EXPECT_NEAR(source.get_float(AL_CONE_OUTER_GAINHF), 0.4, 1e-6);

    // A later move sets the source to the group's own position; the offset given to play is not
    // kept.
    group->set_position({12, 5, 0});
    expect_near3(source.position(), {12, 5, 0});

    // A direct group plays without spatialisation, through the direct channels.
    auto direct = mngr->create_soundgroup(true);
    SoundPtr flat = direct->play("t/tone.ogg");
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->source()->get_int(AL_DIRECT_CHANNELS_SOFT), AL_TRUE);
    EXPECT_EQ(flat->source()->get_int(AL_SOURCE_SPATIALIZE_SOFT), AL_FALSE);
}

TEST_F(SoundGroupTest, CategoryRuleSendsUnknownAndMasterToMiscelaneous) {
    mngr->volume_categories.at("miscelaneous").volume = 50;
    auto group = mngr->create_soundgroup();
    // "master" and unknown categories land in "miscelaneous" at its volume of 50. Every sound is
    // also listed under "master", which makes 3 in each.
    for (const std::string cat : {"master", "voices", "miscelaneous"}) {
        SoundPtr sound = group->play("t/tone.ogg", false, "", false, cat);
        ASSERT_TRUE(sound) << cat;
        EXPECT_EQ(sound->cat, "miscelaneous") << cat;
        EXPECT_NEAR(sound->source()->get_float(AL_GAIN), 0.5, 1e-6) << cat;
    }
    EXPECT_EQ(mngr->volume_categories.at("master").sounds.size(), 3u);
    EXPECT_EQ(mngr->volume_categories.at("miscelaneous").sounds.size(), 3u);
}

TEST_F(SoundGroupTest, LabelReplacementStopsTheOldSoundAndKeepsItsPlace) {
    auto group = mngr->create_soundgroup();
    SoundPtr first = group->play("t/tone.ogg", true, "music");
    group->play("t/tone.ogg", true, "wind");
    SoundPtr second = group->play("t/tone.ogg", true, "music");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->source(), nullptr);
    ASSERT_EQ(group->labeled_sources.size(), 2u);
    // The replacement takes the old entry's place, so "music" still comes before "wind".
    EXPECT_EQ(group->labeled_sources.begin()->first, "music");
    EXPECT_EQ(group->labeled_sources.begin()->second, second);
}

TEST_F(SoundGroupTest, MutedManagerStartsOnlyLoopingUnlabeledSounds) {
    auto group = mngr->create_soundgroup();
    SoundPtr music = group->play("t/tone.ogg", true, "music");
    mngr->muted = true;
    // While the manager is muted, a one-shot and a labeled loop are refused with null. Only an
    // unlabeled loop starts, and a sound already playing goes on.
    EXPECT_EQ(group->play("t/tone.ogg"), nullptr);
    EXPECT_NE(group->play("t/tone.ogg", true), nullptr);
    EXPECT_EQ(group->play("t/tone.ogg", true, "music"), nullptr);
    EXPECT_EQ(music->source()->state(), AL_PLAYING);
}

TEST_F(SoundGroupTest, ReleasedSoundNeitherStopsAWalkNorStaysListed) {
    auto group = mngr->create_soundgroup();
    SoundPtr gone = group->play("t/tone.ogg", true, "first");
    SoundPtr labeled = group->play("t/tone.ogg", true, "second");
    SoundPtr unlabeled = group->play("t/tone.ogg", true);
    // The released sound stays in labeled_sources until loop runs, so set_position and set_pitch
    // must pass over its null source and still reach the others.
    release(gone);

    group->set_position({3, 4, 0});
    group->set_pitch(1.5);
    expect_near3(labeled->source()->position(), {3, 4, 0});
    expect_near3(unlabeled->source()->position(), {3, 4, 0});
    EXPECT_NEAR(labeled->source()->get_float(AL_PITCH), 1.5, 1e-6);

    group->loop();
    EXPECT_EQ(group->labeled_sources.find("first"), nullptr);
    EXPECT_EQ(group->labeled_sources.size(), 1u);
}

TEST_F(SoundGroupTest, LoopReapsOneFinishedSoundPerListPerFrame) {
    auto group = mngr->create_soundgroup();
    SoundPtr a = group->play("t/stereo.ogg");
    SoundPtr b = group->play("t/stereo.ogg");
    SoundPtr looping = group->play("t/stereo.ogg", true);
    SoundPtr labeled = group->play("t/stereo.ogg", false, "shot");
    SoundPtr protected_shot = group->play("t/stereo.ogg", false, "beacon");
    protected_shot->force_to_destroy = true;
    render_level(300);  // every one-shot has ended

    // Each loop removes one ended sound from each list. The first removes a from the unlabeled
    // list and one of the two labeled shots; the second removes b and the other shot.
    group->loop();
    EXPECT_EQ(group->unlabeled_sources, (std::vector<SoundPtr>{b, looping}));
    EXPECT_EQ(group->labeled_sources.size(), 1u);
    EXPECT_EQ(a->source(), nullptr);

    group->loop();
    EXPECT_EQ(group->unlabeled_sources, (std::vector<SoundPtr>{looping}));
    EXPECT_TRUE(group->labeled_sources.empty());
    // Out of the group, but its owner still has to end it.
    ASSERT_NE(protected_shot->source(), nullptr);
    // Reaping a protected sound leaves its source stopped but still held, for its owner to destroy
    // with force.
    EXPECT_EQ(protected_shot->source()->state(), AL_STOPPED);
}

// A lost output stops every source behind the engine's back, looping ones included.
TEST_F(SoundGroupTest, LoopingSoundStoppedByTheLibraryIsSeenStopped) {
    auto group = mngr->create_soundgroup();
    SoundPtr ambience = group->play("t/tone.ogg", true);
    SoundPtr kept = group->play("t/tone.ogg", true);
    // The stop is made directly through OpenAL, behind the group's back, and resume must start the
    // source again.
    alSourceStop(kept->source()->id());
    EXPECT_EQ(kept->source()->state(), AL_STOPPED);
    group->resume();
    EXPECT_EQ(kept->source()->state(), AL_PLAYING);

    alSourceStop(ambience->source()->id());
    // A looping sound found stopped is reaped like an ended one-shot, and its source is released.
    group->loop();
    EXPECT_EQ(group->unlabeled_sources, (std::vector<SoundPtr>{kept}));
    EXPECT_EQ(ambience->source(), nullptr);
}

TEST_F(SoundGroupTest, PauseResumeAndDestroyReachEverySoundButTheProtected) {
    auto group = mngr->create_soundgroup();
    SoundPtr one = group->play("t/tone.ogg", true, "one");
    SoundPtr two = group->play("t/tone.ogg", true);
    SoundPtr beacon = group->play("t/tone.ogg", true);
    beacon->force_to_destroy = true;

    // pause and resume reach labeled and unlabeled sounds alike.
    group->pause();
    EXPECT_EQ(one->source()->state(), AL_PAUSED);
    EXPECT_EQ(two->source()->state(), AL_PAUSED);
    group->resume();
    EXPECT_EQ(two->source()->state(), AL_PLAYING);

    // destroy empties both lists but leaves the protected beacon playing.
    group->destroy();
    EXPECT_EQ(one->source(), nullptr);
    EXPECT_EQ(two->source(), nullptr);
    EXPECT_EQ(beacon->source()->state(), AL_PLAYING);
    EXPECT_TRUE(group->labeled_sources.empty());
    EXPECT_TRUE(group->unlabeled_sources.empty());
}

struct FarCase {
    al::Vec3 listener;
    al::Vec3 group;
    bool far;
};

// Coordinates are truncated toward zero before the distance is taken. So 30.9 becomes 30 and stays
// near, while 31 is far; -0.5 and 30.5 become 0 and 30; and -30.99 becomes -30, which is near,
// where rounding down to -31 would be far. (22, 22) is far although neither axis reaches 31, so
// both axes count.
TEST_F(SoundGroupTest, FarThresholdIsStrictOnTruncatedCoordinates) {
    const FarCase cases[] = {{{0, 0, 0}, {30.9, 0, 0}, false},
                             {{0, 0, 0}, {31, 0, 0}, true},
                             {{-0.5, 0, 0}, {30.5, 0, 0}, false},
                             {{0, 0, 0}, {22, 22, 0}, true},
                             {{0, 0, 0}, {-30.99, 0, 0}, false}};
    for (const FarCase& c : cases) {
        mngr->set_position(c.listener);
        auto group = mngr->create_soundgroup();
        group->set_position(c.group);
        group->mute_if_far();
        EXPECT_EQ(group->muted, c.far) << c.group[0] << "," << c.group[1];
    }
    // A direct group is never muted as far, even 100 units away.
    auto direct = mngr->create_soundgroup(true);
    direct->set_position({100, 0, 0});
    direct->mute_if_far();
    EXPECT_FALSE(direct->muted);
}

TEST_F(SoundGroupTest, FarGroupSilencesOrdinarySoundsAndVoicesDistantOnes) {
    auto group = mngr->create_soundgroup();
    SoundPtr near_sound = group->play("t/tone.ogg", true, "", false, "ambience", 0, 0, 0, 50);
    // A distant sound works the other way round: it is muted with gain 0 while its group is near.
    SoundPtr far_sound = group->play("t/tone.ogg", true, "", true);
    EXPECT_TRUE(far_sound->muted);
    EXPECT_EQ(far_sound->source()->gain(), 0.0);

    group->set_position({40, 0, 0});
    group->loop();  // the side change shows one call late
    EXPECT_GT(near_sound->source()->gain(), 0.0);
    // After the second loop the far side is in force: the ordinary sound is silenced and the
    // distant one plays at full gain.
    group->loop();
    EXPECT_TRUE(near_sound->muted);
    EXPECT_EQ(near_sound->source()->get_float(AL_GAIN), 0.0f);
    EXPECT_FALSE(far_sound->muted);
    EXPECT_NEAR(far_sound->source()->get_float(AL_GAIN), 1.0, 1e-6);

    mngr->set_volume("ambience", 80);  // a muted sound keeps its silence
    EXPECT_EQ(near_sound->source()->get_float(AL_GAIN), 0.0f);
    group->set_position({0, 0, 0});
    group->loop();
    group->loop();
    // Back near, the category's new volume applies: 0.8 × 0.5 = 0.4.
    EXPECT_NEAR(near_sound->source()->get_float(AL_GAIN), 0.4, 1e-6);
}

TEST_F(SoundGroupTest, SilencedCategorySkipsOnlyItsOwnSound) {
    auto group = mngr->create_soundgroup();
    group->play("t/tone.ogg", true, "wind", false, "ambience");
    SoundPtr step = group->play("t/tone.ogg", true);
    // The "wind" sound's category is at 0, yet the group still goes muted, and its other sound
    // follows on the next loop.
    mngr->set_volume("ambience", 0);
    group->set_position({50, 0, 0});
    group->loop();
    EXPECT_TRUE(group->muted);
    group->loop();
    EXPECT_TRUE(step->muted);
}

TEST_F(SoundGroupTest, FarMutingIsHeard) {
    auto group = mngr->create_soundgroup();
    group->play("t/tone.ogg", true);
    double near_level = render_level(50);
    group->set_position({0, 40, 0});
    group->loop();
    group->loop();
    render_level(60);  // the mixer ramps gain changes over its update period
    EXPECT_GT(near_level, 0.01);
    // Far muting must drop the rendered level below a thousandth of the near level.
    EXPECT_LT(render_level(50), near_level / 1000);
}

TEST_F(SoundGroupTest, OrientationStoresSixValuesAndTurnsSources) {
    auto group = mngr->create_soundgroup();
    SoundPtr sound = group->play("t/tone.ogg", true);
    // 90 degrees turns forward from +y to +x; up stays +z, and each source's direction follows.
    group->set_orientation(90);
    const al::Orientation& stored = group->orientation();
    expect_near3({stored[0], stored[1], stored[2]}, {1, 0, 0});
    expect_near3({stored[3], stored[4], stored[5]}, {0, 0, 1});
    expect_near3(sound->source()->direction(), {1, 0, 0});
}

TEST_F(SoundGroupTest, FilterStackPushesSwapsPopsAndClears) {
    auto group = mngr->create_soundgroup();
    SoundPtr sound = group->play("t/tone.ogg", true);
    // Filter names are accepted in either case.
    al::FilterPtr a = mngr->gen_filter("LOWPASS"), b = mngr->gen_filter("lowpass"), c = mngr->gen_filter("LOWPASS");

    group->apply_filter(a);
    group->apply_filter(b);
    EXPECT_EQ(sound->source()->direct_filter_id(), b->id());
    // With replace set, the top of the stack, b, is swapped for c instead of c being pushed.
    group->apply_filter(c, true);
    EXPECT_EQ(group->filter, (std::vector<al::FilterPtr>{a, c}));
    // Null pops the top; the sources, and any sound played later, take the new top, a.
    group->apply_filter(nullptr);
    EXPECT_EQ(sound->source()->direct_filter_id(), a->id());
    SoundPtr later = group->play("t/tone.ogg", true);
    EXPECT_EQ(later->source()->direct_filter_id(), a->id());
    // With clear set, the whole stack is emptied and the sources lose their direct filter (id 0).
    group->apply_filter(nullptr, false, true);
    EXPECT_TRUE(group->filter.empty());
    EXPECT_EQ(sound->source()->direct_filter_id(), 0u);

    auto menu_music = mngr->create_soundgroup(true);
    menu_music->apply_filter(a);
    // A direct group keeps no filter at all.
    EXPECT_TRUE(menu_music->filter.empty());
}

TEST_F(SoundGroupTest, OcclusionTouchesOnlyItsOwnFilter) {
    auto group = mngr->create_soundgroup();
    SoundPtr sound = group->play("t/tone.ogg", true);
    al::FilterPtr water = mngr->gen_filter("LOWPASS", {{"GAINHF", 0.5}});
    // A filter set on the whole manager lands in the group's stack.
    mngr->apply_filter(water);
    FixedPath map;

    map.answer = false;
    // false stands for a blocked path: the group is occluded, and its sources take a muffling
    // filter of the group's own, not water.
    group->aclude_check(map);
    ASSERT_TRUE(group->occluded());
    ALuint muffled = sound->source()->direct_filter_id();
    EXPECT_NE(muffled, water->id());
    group->aclude_check(map);
    EXPECT_EQ(sound->source()->direct_filter_id(), muffled);  // one filter, reused

    map.answer = std::nullopt;  // water on the way: as the last test left it
    group->aclude_check(map);
    EXPECT_TRUE(group->occluded());

    map.answer = true;
    group->aclude_check(map);
    group->aclude_check(map);
    // The muffling filter never enters the stack: once the path is open, the sources return to
    // water, the top of the stack.
    EXPECT_EQ(group->filter, (std::vector<al::FilterPtr>{water}));
    EXPECT_EQ(sound->source()->direct_filter_id(), water->id());

    map.answer = false;
    group->aclude_check(map);
    // Blocked again, the group reuses the same muffling filter.
    EXPECT_EQ(sound->source()->direct_filter_id(), muffled);
    mngr->apply_filter(nullptr);
    map.answer = true;
    // With the manager's filter removed and the path open, the sources have no direct filter.
    group->aclude_check(map);
    EXPECT_EQ(sound->source()->direct_filter_id(), 0u);
}

// A map that counts its walks and tells when its tiles change.
class CountingPath : public PathTester {
public:
    // The path starts blocked. generation is what path_generation reports, and bumping it tells
    // the group that the tiles changed.
    std::optional<bool> answer = false;
    std::uint64_t generation = 1;
    int walks = 0;
    std::optional<bool> valid_straight_path(const al::Vec3&, const al::Vec3&) override {
        ++walks;
        return answer;
    }
    std::optional<std::uint64_t> path_generation() const override { return generation; }
};

TEST_F(SoundGroupTest, TheOcclusionWalkRunsOnlyForASoundingGroupAndOnlyWhenItsVerdictCanChange) {
    auto group = mngr->create_soundgroup();
    group->set_position({3.2, 4.0, 0});
    mngr->set_position({0, 0, 0});
    CountingPath map;

    group->aclude_check(map);
    EXPECT_EQ(map.walks, 0) << "a silent group has nothing to muffle";
    EXPECT_FALSE(group->occluded());

    SoundPtr sound = group->play("t/tone.ogg", true);
    group->aclude_check(map);
    group->aclude_check(map);
    // The second check reuses the first walk's verdict, so two checks cost one walk.
    EXPECT_EQ(map.walks, 1);
    EXPECT_TRUE(group->occluded());

    // Each change is followed by two checks. Only a move across a whole unit, by the listener or
    // the group, or a new generation costs a walk. (3.9, 4.5, 0.7) truncates to the same (3, 4, 0)
    // as (3.2, 4, 0), and (0.4, -0.6) truncates to (0, 0).
    const struct {
        const char* change;
        std::function<void()> make;
        int walks;
    } cases[] = {
        {"the group moves within its whole unit", [&] { group->set_position({3.9, 4.5, 0.7}); }, 0},
        {"the listener moves within its whole unit", [&] { mngr->set_position({0.4, -0.6, 0}); }, 0},
        {"the listener turns", [&] { mngr->set_orientation(90); }, 0},
        {"the group moves a unit", [&] {
             // The path opens along with this move, so every verdict from here on is "open".
             map.answer = true;
             group->set_position({4, 4, 0});
         }, 1},
        {"the listener moves a unit", [&] { mngr->set_position({1, 0, 0}); }, 1},
        {"the tiles change", [&] { ++map.generation; }, 1},
    };
    for (const auto& c : cases) {
        const int before = map.walks;
        c.make();
        group->aclude_check(map);
        group->aclude_check(map);
        EXPECT_EQ(map.walks - before, c.walks) << c.change;
    }
    EXPECT_FALSE(group->occluded()) << "the verdict of the last walk is in force";
}

TEST_F(SoundGroupTest, FarGroupSkipsTheOcclusionTest) {
    auto group = mngr->create_soundgroup();
    group->set_position({0, 45, 0});
    group->loop();
    FixedPath map;
    map.answer = false;
    group->aclude_check(map);
    // A group that loop has made far skips the walk, so even a blocked path leaves it unoccluded.
    EXPECT_FALSE(group->occluded());
}

TEST_F(SoundGroupTest, OcclusionIsHeardAsMuffling) {
    auto group = mngr->create_soundgroup();
    group->play("t/noise.ogg", true);
    render_level(60);
    // The first render lets the mixer settle before the open level is measured.
    double open = render_level(100);
    FixedPath map;
    map.answer = false;
    group->aclude_check(map);
    render_level(60);
    // Muffling must take the noise below 60 % of its open level.
    EXPECT_LT(render_level(100), open * 0.6);
}

TEST_F(SoundGroupTest, EffectSendsAreRecordedAndCarryTheFilterOfTheirTime) {
    auto group = mngr->create_soundgroup();
    SoundPtr before = group->play("t/tone.ogg", true);
    al::SlotPtr reverb = mngr->gen_effect("EAXREVERB", {{"decay_time", 2.0}});
    ASSERT_TRUE(reverb);
    al::FilterPtr f = mngr->gen_filter("LOWPASS");
    group->apply_filter(f);
    // The send records the filter in force at that time, f, along with the slot.
    group->apply_effect(reverb, 0);
    EXPECT_EQ(before->source()->send_slot(0), reverb);
    EXPECT_EQ(before->source()->send_filter_id(0), f->id());

    al::FilterPtr g = mngr->gen_filter("LOWPASS");
    group->apply_filter(g);
    SoundPtr after = group->play("t/tone.ogg", true);
    // A later filter, g, changes no existing send; only sounds played afterwards carry it.
    EXPECT_EQ(before->source()->send_filter_id(0), f->id());
    EXPECT_EQ(after->source()->send_slot(0), reverb);
    EXPECT_EQ(after->source()->send_filter_id(0), g->id());
    EXPECT_EQ(after->source()->send_slot(1), nullptr);

    // Send indexes run from 0 to 3: -1 and 4 throw out_of_range and leave send 0 as it was.
    for (int bad : {-1, 4}) EXPECT_THROW(group->apply_effect(nullptr, bad), std::out_of_range);
    EXPECT_EQ(group->sends[0], reverb);

    // A null slot clears the send on the sources.
    group->apply_effect(nullptr, 0);
    EXPECT_EQ(before->source()->send_slot(0), nullptr);

    auto direct = mngr->create_soundgroup(true);
    direct->apply_effect(reverb, 0);
    direct->apply_effect(reverb, 7);  // a direct group takes no effect and does not fail
    EXPECT_EQ(direct->sends[0], nullptr);
}

}  // namespace
