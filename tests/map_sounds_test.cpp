// The sounds of the map's elements: ambience and music boxes with their fades, sound sources and
// pannables, reverb zones, the map's frame step and its teardown, on the null output device.
#include "map.h"

#include "support/game_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using test_support::GameTest;

// An element data object covering 0..9 on every axis, with the given extra keys.
Json boxed(Json extra) {
    // The box spans 0 to 9 on each axis, and any bound named in extra replaces its default here,
    // so a caller can swap in a single odd bound such as "maxx": "ten" and keep the other five.
    Json data{{"minx", 0}, {"maxx", 9}, {"miny", 0}, {"maxy", 9}, {"minz", 0}, {"maxz", 9}};
    for (auto& [key, value] : extra.items()) data[key] = value;
    return data;
}

// Empty lines are dropped so that a trailing newline in the captured stderr does not count as a
// line; the tests compare the number of lines with the number of messages they expect.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Each test gets a map that is built on first use, a helper that spawns ambience, and a helper
// that steps frames until every running fade is over.
class MapSoundTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // A screen, so that frames run and step the fades.
        game().append(std::make_shared<State>(game()));
    }
    void TearDown() override {
        // The map goes first, while the game that owns the audio manager and the automations still
        // exists for the map's sounds and fades.
        map_.reset();
        GameTest::TearDown();
    }
    Map& map() {
        // The bounds are 0 to 20 on every axis. Tests that need a blank map of their own build a
        // separate Map from game() and leave this one untouched.
        if (!map_) map_ = std::make_unique<Map>(game(), 0, 0, 0, 20, 20, 20);
        return *map_;
    }
    // Spawns over the 0 to 9 box with the given id and volume, and returns the last entry of
    // ambience_list, which is taken to be the element just spawned.
    std::shared_ptr<Ambience> ambience(Json id, double volume = 80) {
        map().spawn_ambience(boxed({{"sound", "music/6.ogg"}, {"volume", volume}, {"id", id}}));
        return map().ambience_list[map().ambience_list.size() - 1];
    }
    // Frames until no fade runs; the number of frames, or -1 when fades still run after `limit`.
    int run_fades(int limit = 200) {
        // Counting starts at 1, so a finished run never returns 0 and ASSERT_GT(run_fades(), 0)
        // means the fades ended within the limit; if nothing is fading, one frame is still spent.
        for (int i = 1; i <= limit; ++i) {
            frame();
            if (game().automations.empty()) return i;
        }
        return -1;
    }
    // Reads the source's gain directly, so callers must already know that the element has a sound
    // with a live source.
    static double gain(const Ambience& element) { return element.sound->source()->gain(); }

    // Stays empty until map() is first called, and is reset in TearDown.
    std::unique_ptr<Map> map_;
};

TEST_F(MapSoundTest, AnElementLoopsSilentlyAndFadesToItsOwnTargetInsideItsBox) {
    // This category volume is set before the element exists and then changed to 60; the faded gain
    // of 0.8 * 0.6 shows the element uses the category's current volume, not the volume at spawn.
    game().audio_mngr->set_volume("ambience", 50);
    auto element = ambience(1);
    ASSERT_TRUE(element->sound && element->sound->source());
    // The source is already running while unheard, so entering only has to raise the gain and
    // never has to start playback.
    EXPECT_FALSE(element->sound->source()->stopped());
    EXPECT_EQ(gain(*element), 0.0);
    EXPECT_TRUE(element->sound->muted);
    EXPECT_FALSE(element->playing);

    game().audio_mngr->set_volume("ambience", 60);  // outside the box: still silent
    EXPECT_EQ(gain(*element), 0.0);

    element->enter();
    EXPECT_TRUE(element->playing);
    ASSERT_GT(run_fades(), 0);
    // The element's 80 out of 100 times the category's 60 out of 100 gives 0.48.
    EXPECT_DOUBLE_EQ(gain(*element), 0.8 * 0.6);
    EXPECT_FALSE(element->sound->muted);

    element->leave();
    EXPECT_FALSE(element->playing);
    ASSERT_GT(run_fades(), 0);
    EXPECT_EQ(gain(*element), 0.0);
    EXPECT_TRUE(element->sound->muted);

    // A music element is as loud as its category, whatever volume it was sent with.
    map().spawn_music(boxed({{"sound", "10.ogg"}, {"volume", 20}}));
    auto music = map().music_list[0];
    music->enter();
    ASSERT_GT(run_fades(), 0);
    // The music category's volume is never set in this test, and the gain reaches 1.0 rather than
    // 0.2.
    EXPECT_DOUBLE_EQ(gain(*music), 1.0);
}

TEST_F(MapSoundTest, ABoundaryCrossedBackDuringAFadeEndsWhereTheListenerStands) {
    const struct {
        bool inside_before;    // audible before the first crossing
        int frames_between;    // 0 and 1: before the fade's first 20 ms step
    } cases[] = {{false, 0}, {false, 1}, {false, 2}, {false, 7}, {true, 0}, {true, 1}, {true, 2}, {true, 7}};
    // Each case gets a new id so that its element is added next to the earlier ones and does not
    // replace the previous case's element.
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "inside before " << c.inside_before << ", frames " << c.frames_between);
        auto element = ambience(++id);
        if (c.inside_before) {
            element->enter();
            ASSERT_GT(run_fades(), 0);
        }
        // The second crossing decides the end: a case that starts inside leaves and comes back, so
        // it must end at 0.8; a case that starts outside enters and leaves, so it must end silent.
        const double target = c.inside_before ? 0.8 : 0.0;
        if (c.inside_before) element->leave();
        else element->enter();
        // With 0 or 1 frames the gain has not moved yet, so the reversal starts from the starting
        // gain itself.
        frames(c.frames_between);
        const double at_reversal = gain(*element);
        if (c.inside_before) element->enter();
        else element->leave();
        // The reversal must take over the running fade, not add a second automation beside it.
        EXPECT_LE(game().automations.size(), 1u);

        // From the gain where it stands, straight to the end: no swing the wrong way, no fade
        // that never ends.
        double last = at_reversal;
        int taken = 0;
        // The 80-frame cap keeps a fade that never ends from hanging the test; the emptiness check
        // below then fails.
        while (!game().automations.empty() && taken < 80) {
            frame();
            ++taken;
            const double now = gain(*element);
            // The gain may only rise on the way back in and only fall on the way back out. Equal
            // values pass, since a frame may fall between fade steps.
            if (c.inside_before) EXPECT_GE(now, last);
            else EXPECT_LE(now, last);
            last = now;
        }
        EXPECT_TRUE(game().automations.empty());
        EXPECT_DOUBLE_EQ(gain(*element), target);
        EXPECT_EQ(element->sound->muted, !c.inside_before);
        EXPECT_EQ(element->playing, c.inside_before);
    }
}

TEST_F(MapSoundTest, AFadeEndsWithTheSoundOrTheElementItActsOn) {
    // Left with destroy in the middle of a fade-in: the sound stops, the fade with it.
    auto element = ambience(1);
    element->enter();
    frames(4);
    // Leaving with destroy drops the source at once instead of fading it out, and the pending
    // fade-in is removed with it.
    element->leave(true);
    EXPECT_EQ(element->sound->source(), nullptr);
    EXPECT_TRUE(game().automations.empty());
    EXPECT_FALSE(element->playing);

    // An element dropped while it fades takes its fade along.
    std::weak_ptr<Sound> sound;
    {
        auto dropped = ambience(2);
        // A weak pointer, so that the test itself does not keep the sound alive while it checks
        // whether the sound is freed.
        sound = dropped->sound;
        dropped->enter();
        frames(4);
        // Clearing the list drops the last strong reference to the element inside this block; the
        // running fade must not keep the sound alive after that.
        map().ambience_list.clear();
    }
    EXPECT_TRUE(game().automations.empty());
    EXPECT_TRUE(sound.expired());

    // The teardown stops a fading element at once.
    auto torn = ambience(3);
    torn->enter();
    frames(4);
    // Called without an argument, unlike destroy(false) in the muffling test, which keeps
    // entities; the last test shows that this form empties every list.
    map().destroy();
    EXPECT_EQ(torn->sound->source(), nullptr);
    EXPECT_TRUE(game().automations.empty());
}

TEST_F(MapSoundTest, AReplacedElementFadesOutAndIsThenReleased) {
    const struct {
        bool entered;
        bool left;  // left again just before the replacement, its fade-out still running
    } cases[] = {{true, false}, {true, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "entered " << c.entered << ", left " << c.left);
        // Starting each case from an emptied map keeps the previous case's id-1 element from being
        // the one that gets replaced.
        map().destroy();
        map().spawn_music(boxed({{"sound", "10.ogg"}, {"id", 1}}));
        // Both weak pointers let the test see the moment the replacement lets go of the old
        // element and its sound.
        std::weak_ptr<Ambience> old_element = map().music_list[0];
        std::weak_ptr<Sound> old_sound = map().music_list[0]->sound;
        ASSERT_FALSE(old_sound.expired());
        if (c.entered) {
            map().music_list[0]->enter();
            ASSERT_GT(run_fades(), 0);
            if (c.left) {
                map().music_list[0]->leave();
                frames(4);
            }
        }
        // The old sound's gain when it is replaced: full after a finished fade-in, or partway down
        // when it was left four frames earlier.
        const double before = old_sound.lock()->source()->gain();

        // The id 1.0 is a floating-point number, yet it still matches the integer id 1, so this
        // element replaces the old one instead of being added, as the size check confirms.
        map().spawn_music(boxed({{"sound", "10.ogg"}, {"id", 1.0}}));
        ASSERT_EQ(map().music_list.size(), 1u);
        EXPECT_FALSE(map().music_list[0]->playing);
        EXPECT_EQ(map().music_list[0]->sound->source()->gain(), 0.0);
        // An element that was never entered is silent, so it is released at once with no fade-out.
        if (!c.entered) {
            EXPECT_TRUE(old_sound.expired());  // silent already: nothing to fade
            continue;
        }
        // Still heard for a while, fading, and released once silent.
        frames(4);
        ASSERT_FALSE(old_sound.expired());
        const double fading = old_sound.lock()->source()->gain();
        // Four frames later the gain is below its value at replacement but above zero, so the old
        // sound is still fading and still held.
        EXPECT_LT(fading, before);
        EXPECT_GT(fading, 0.0);
        ASSERT_GT(run_fades(), 0);
        EXPECT_TRUE(old_sound.expired());
        EXPECT_TRUE(old_element.expired());
    }
}

// Each axis is placed on its own. For example, a player at 12.5, 3, 1 with the box 0..10, 5..5,
// 0..2 gives 10, 5, 1. With minx 5 above maxx 2, a player at 1 or 3 gets 5 and a player at 6 gets
// 2. The bounds "2" and " 4 " are read as numbers, so a player at 9 gets 4.
TEST_F(MapSoundTest, ASoundSourceSitsAtItsBoxPointNearestThePlayerAndStartsOnce) {
    const struct {
        Json box;
        al::Vec3 player;
        al::Vec3 placed;
    } cases[] = {
        {Json{{"minx", 0}, {"maxx", 10}, {"miny", 5}, {"maxy", 5}, {"minz", 0}, {"maxz", 2}}, {12.5, 3, 1}, {10, 5, 1}},
        {Json{{"minx", 0}, {"maxx", 10}, {"miny", 5}, {"maxy", 5}, {"minz", 0}, {"maxz", 2}}, {4.2, 5.0, 0.5}, {4.2, 5.0, 0.5}},
        {Json{{"minx", 0}, {"maxx", 10}, {"miny", 0}, {"maxy", 9}, {"minz", 0}, {"maxz", 2}}, {-0.5, 9, 2}, {0, 9, 2}},
        {Json{{"minx", 0.5}, {"maxx", 1.5}, {"miny", 0}, {"maxy", 9}, {"minz", 0}, {"maxz", 2}}, {0.2, 1, 1}, {0.5, 1, 1}},
        {Json{{"minx", 5}, {"maxx", 2}, {"miny", 0}, {"maxy", 9}, {"minz", 0}, {"maxz", 2}}, {3, 1, 1}, {5, 1, 1}},
        {Json{{"minx", 5}, {"maxx", 2}, {"miny", 0}, {"maxy", 9}, {"minz", 0}, {"maxz", 2}}, {1, 1, 1}, {5, 1, 1}},
        {Json{{"minx", 5}, {"maxx", 2}, {"miny", 0}, {"maxy", 9}, {"minz", 0}, {"maxz", 2}}, {6, 1, 1}, {2, 1, 1}},
        {Json{{"minx", "2"}, {"maxx", " 4 "}, {"miny", 0}, {"maxy", 9}, {"minz", 0}, {"maxz", 2}}, {9, 1, 1}, {4, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box.dump());
        Map fresh(game());
        Json data = c.box;
        data["sound"] = "music/6.ogg";
        fresh.spawn_soundSource(data);
        ASSERT_EQ(fresh.source_list.size(), 1u);
        auto source = fresh.source_list[0];
        // The source has no sound until loop_sound_sources runs with a player position.
        EXPECT_EQ(source->sound, nullptr);  // nothing sounds before the first frame
        fresh.loop_sound_sources(c.player[0], c.player[1], c.player[2]);
        // The group's position is compared exactly; the source's position is compared only to
        // within 1e-6 on each axis.
        EXPECT_EQ(source->soundgroup->position(), c.placed);
        ASSERT_TRUE(source->sound && source->sound->source());
        for (std::size_t axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(source->sound->source()->position()[axis], c.placed[axis], 1e-6);
        const SoundPtr first = source->sound;
        // Moving the player one step for a second frame must keep the same sound and add no second
        // source to the group.
        fresh.loop_sound_sources(c.player[0] + 1, c.player[1], c.player[2]);
        EXPECT_EQ(source->sound, first);
        EXPECT_EQ(source->soundgroup->unlabeled_sources.size(), 1u);
    }
}

TEST_F(MapSoundTest, AnElementWithARefusedSoundIsOneLogLineAndSilent) {
    // The paths include parent steps, an absolute path, a backslash and a "." segment.
    const std::string refused[] = {"../secret.ogg", "/etc/passwd", "sounds\\wind.ogg", "server_sounds:../x.ogg",
                                   "a/./b.ogg", "server_sounds"};
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        Map fresh(game());
        testing::internal::CaptureStderr();
        fresh.spawn_ambience(boxed({{"sound", path}}));
        fresh.spawn_soundSource(boxed({{"sound", path}}));
        fresh.loop_sound_sources(1, 1, 1);
        fresh.loop_sound_sources(1, 1, 1);
        fresh.spawn_pannable(Json{{"x", 1}, {"y", 1}, {"z", 1}, {"sound", path}});
        const auto log = lines_of(testing::internal::GetCapturedStderr());
        // Three elements give three lines, even though the sound source also runs through two
        // frames: each element logs once, and the repeated frames add nothing.
        EXPECT_EQ(log.size(), 3u) << testing::PrintToString(log);
        for (const auto& line : log) EXPECT_NE(line.find("stays silent"), std::string::npos) << line;
        ASSERT_EQ(fresh.ambience_list.size(), 1u);
        EXPECT_EQ(fresh.ambience_list[0]->sound, nullptr);
        // Entering an element without a sound still marks it playing, but it starts no fade.
        fresh.ambience_list[0]->enter();
        EXPECT_TRUE(fresh.ambience_list[0]->playing);
        EXPECT_TRUE(game().automations.empty());
        ASSERT_EQ(fresh.source_list.size(), 1u);
        // The source counts as playing after its frames even though it has no sound.
        EXPECT_TRUE(fresh.source_list[0]->playing);
        EXPECT_EQ(fresh.source_list[0]->sound, nullptr);
        ASSERT_EQ(fresh.pannable_list.size(), 1u);
        EXPECT_EQ(fresh.pannable_list[0]->sound, nullptr);
    }
    // A music path is refused whole, after "music/" is put in front.
    testing::internal::CaptureStderr();
    map().spawn_music(boxed({{"sound", "../../secret.ogg"}}));
    EXPECT_EQ(lines_of(testing::internal::GetCapturedStderr()).size(), 1u);
    EXPECT_EQ(map().music_list[0]->sound, nullptr);
}

TEST_F(MapSoundTest, ASoundSourceWithBoundsThatAreNoNumbersStaysSilentWithoutFailingTheFrame) {
    testing::internal::CaptureStderr();
    // Through boxed, "ten" replaces the 9 of maxx; the second source gets a null miny and an id of
    // its own.
    map().spawn_soundSource(boxed({{"sound", "music/6.ogg"}, {"maxx", "ten"}}));
    map().spawn_soundSource(boxed({{"sound", "music/6.ogg"}, {"miny", nullptr}, {"id", 2}}));
    const auto log = lines_of(testing::internal::GetCapturedStderr());
    // One line for each unusable source, logged at spawn before any frame runs.
    EXPECT_EQ(log.size(), 2u) << testing::PrintToString(log);
    ASSERT_EQ(map().source_list.size(), 2u);
    map().loop_sound_sources(1, 1, 1);
    // Neither the placement step nor the full frame step may throw on these sources.
    map().loop();
    for (const auto& source : map().source_list) EXPECT_EQ(source->sound, nullptr);
}

TEST_F(MapSoundTest, AReverbValueOutOfRangeFailsTheZoneAndTheZoneItWouldReplaceStays) {
    // Zone id 1 with a decay time of 2.5, which is inside the range; every refused entry below has
    // the same id and would replace this zone if it were accepted.
    map().spawn_reverb(Json{{"id", 1}, {"decayTime", 2.5}});
    ASSERT_EQ(map().reverb_list.size(), 1u);
    const auto zone = map().reverb_list[0];
    ASSERT_TRUE(zone->reverb);
    ASSERT_TRUE(zone->reverb->effect());
    // Each entry holds one bad value: gain 99, decay time 0.01, a negative density, a huge
    // hfrefference, a rolloff factor given as the string "11", and a pan component beyond the
    // range of a float.
    const Json refused[] = {
        Json{{"id", 1}, {"gain", 99}},
        Json{{"id", 1}, {"decayTime", 0.01}},
        Json{{"id", 1}, {"density", -1}},
        Json{{"id", 1}, {"hfrefference", 1e9}},
        Json{{"id", 1}, {"roomRolloffFactor", "11"}},
        Json{{"id", 1}, {"reflectionsPan", {1e39, 0, 0}}},
    };
    for (const Json& data : refused) {
        SCOPED_TRACE(data.dump());
        // The throw comes before the old zone is touched, so it stays in the list with its slot
        // and its effect.
        EXPECT_THROW(map().spawn_reverb(data), MapElementError);
        ASSERT_EQ(map().reverb_list.size(), 1u);
        EXPECT_EQ(map().reverb_list[0], zone);
        EXPECT_TRUE(zone->reverb && zone->reverb->effect());
    }
    // A value at the very edge of its range is a value.
    map().spawn_reverb(Json{{"id", 1}, {"gain", 1.0}, {"decayTime", 0.1}});
    EXPECT_NE(map().reverb_list[0], zone);
    EXPECT_EQ(zone->reverb, nullptr);  // the replaced zone let go of its slot
    EXPECT_TRUE(map().reverb_list[0]->reverb);
}

TEST_F(MapSoundTest, AZoneWhoseSlotCannotBeMadeIsAZoneWithoutReverb) {
    std::shared_ptr<Reverb> without;
    std::vector<std::string> log;
    // Zones are spawned one after another, up to 300, until the library refuses a slot; every zone
    // that did get a slot must have logged nothing.
    for (int id = 0; id < 300 && !without; ++id) {
        testing::internal::CaptureStderr();
        map().spawn_reverb(Json{{"id", id}});
        log = lines_of(testing::internal::GetCapturedStderr());
        const auto& zone = map().reverb_list[map().reverb_list.size() - 1];
        // Setting `without` ends the loop, so log holds only the output of the zone without a
        // slot.
        if (!zone->reverb) without = zone;
        else EXPECT_TRUE(log.empty());
    }
    ASSERT_TRUE(without) << "the library made every slot";
    EXPECT_EQ(log.size(), 1u) << testing::PrintToString(log);
    // A zone without reverb is still a zone that lookups return.
    EXPECT_EQ(map().get_reverb_at(0, 0, 0), without);
    without->destroy();  // nothing to let go of

    // Slots come back with the teardown.
    map().destroy();
    map().spawn_reverb(Json::object());
    EXPECT_TRUE(map().reverb_list[0]->reverb);
}

TEST_F(MapSoundTest, TheFrameStepMufflesEveryGroupBehindAWallOnlyWhileThePlayerLives) {
    auto entity = map().spawn_entity("bob", 6, -2, 0);
    // The group is made by hand and placed where the entity stands before its sound starts.
    entity->soundgroup = game().audio_mngr->create_soundgroup();
    entity->soundgroup->set_position({6, -2, 0});
    entity->play_sound("music/6.ogg", true);
    // A wall across x = 3 between the listener at the origin and everything that sounds.
    map().spawn_platform(Json{{"minx", 3}, {"maxx", 3}, {"miny", -9}, {"maxy", 9}, {"type", "wall"}, {"id", "w"}});
    map().spawn_soundSource(Json{{"minx", 6}, {"maxx", 8}, {"miny", 0}, {"maxy", 0}, {"minz", 0}, {"maxz", 0},
                                 {"sound", "music/6.ogg"}});
    map().spawn_pannable(Json{{"x", 6}, {"y", 2}, {"z", 0}, {"sound", "music/6.ogg"}});
    map().player = std::make_shared<Player>(game(), &map(), 0, 0, 0);
    game().audio_mngr->set_position({0, 0, 0});
    // Places the source and starts its sound, so all three groups exist before any frame step
    // judges the muffling.
    map().loop_sound_sources(0, 0, 0);
    const std::vector<SoundGroupPtr> groups{map().source_list[0]->soundgroup, map().pannable_list[0]->soundgroup,
                                            entity->soundgroup};
    const auto occluded = [&] {
        return std::count_if(groups.begin(), groups.end(), [](const SoundGroupPtr& g) { return g->occluded(); });
    };

    // A frame with a dead player sets no muffling, so the first verdict comes from the first frame
    // with a living player.
    map().player->dead = true;
    map().loop();
    EXPECT_EQ(occluded(), 0);
    map().player->dead = false;
    map().loop();
    EXPECT_EQ(occluded(), 3);
    // The wall goes while the player is dead: the muffling stays until the player lives again.
    map().spawn_platform(Json{{"minx", 3}, {"maxx", 3}, {"miny", -9}, {"maxy", 9}, {"type", "air"}, {"id", "w"}});
    map().player->dead = true;
    map().loop();
    // The muffling set in the last frame with a living player stays in place.
    EXPECT_EQ(occluded(), 3);
    map().player->dead = false;
    map().loop();
    EXPECT_EQ(occluded(), 0);
}

// What the walk's verdict rests on changes between frames; the muffling follows in the next one.
TEST_F(MapSoundTest, MufflingFollowsWallsTheListenerAndTheEntityFromOneFrameToTheNext) {
    // Spawns a flat tile at z 0 under the given id, so calling it again with the same id replaces
    // that tile.
    const auto wall = [&](const char* id, double minx, double maxx, double miny, double maxy, const char* kind) {
        map().spawn_platform(Json{{"minx", minx}, {"maxx", maxx}, {"miny", miny}, {"maxy", maxy}, {"minz", 0},
                                  {"maxz", 0}, {"type", kind}, {"id", id}});
    };
    map().player = std::make_shared<Player>(game(), &map(), 0, 0, 0);
    game().audio_mngr->set_position({0, 0, 0});
    auto bob = map().spawn_entity("bob", 6, 0, 0);
    SoundPtr sound = bob->play_sound("music/6.ogg", true);
    ASSERT_TRUE(sound);
    // Runs one frame and checks that the sound's direct filter is set exactly when the group is
    // occluded, then returns that verdict.
    const auto muffled = [&] {
        map().loop();
        EXPECT_EQ(sound->source()->direct_filter_id() != 0, bob->soundgroup->occluded());
        return bob->soundgroup->occluded();
    };
    ASSERT_FALSE(muffled());

    const struct {
        const char* change;
        std::function<void()> make;
        bool muffled;
    } steps[] = {
        {"a wall spawned between them", [&] { wall("a", 3, 3, -1, 1, "wall"); }, true},
        {"the wall replaced by a floor", [&] { wall("a", 3, 3, -1, 1, "grass"); }, false},
        {"a wall along y = 3, away from the path", [&] { wall("b", -9, 9, 3, 3, "wall"); }, false},
        {"the listener steps behind it", [&] { game().audio_mngr->set_position({6, 5.5, 0}); }, true},
        {"the listener steps back", [&] { game().audio_mngr->set_position({0.5, 0.5, 0}); }, false},
        {"the entity walks behind it", [&] { bob->move(6, 6, 0, false); }, true},
        {"the tiles torn down, the entities kept", [&] { map().destroy(false); }, false},
    };
    // The steps run in order and each builds on the state left by the one before it; for example,
    // the entity at 6, 6 and the listener at 0.5, 0.5 lie on opposite sides of the wall along y =
    // 3.
    for (const auto& step : steps) {
        step.make();
        EXPECT_EQ(muffled(), step.muffled) << step.change;
    }
}

TEST_F(MapSoundTest, AnEntityThatWasSilentWhileTheWayChangedStartsItsNextSoundAsTheWayIsNow) {
    map().player = std::make_shared<Player>(game(), &map(), 0, 0, 0);
    game().audio_mngr->set_position({0, 0, 0});
    auto bob = map().spawn_entity("bob", 0, 8, 0);
    // Bob has no sound at this point; the wall then spawns at y 4, between the listener at y 0 and
    // bob at y 8, and the next frame runs with it in place.
    map().loop();
    map().spawn_platform(Json{{"minx", -9}, {"maxx", 9}, {"miny", 4}, {"maxy", 4}, {"type", "wall"}, {"id", "w"}});
    map().loop();

    // The first sound starts already muffled, judged by the way as it is now.
    SoundPtr sound = bob->play_sound("music/6.ogg", true);
    ASSERT_TRUE(sound);
    EXPECT_TRUE(bob->soundgroup->occluded());
    EXPECT_NE(sound->source()->direct_filter_id(), 0u);

    // While the player is dead the muffling stands still, for a first sound too.
    bob->soundgroup->destroy();
    map().player->dead = true;
    map().spawn_platform(Json{{"minx", -9}, {"maxx", 9}, {"miny", 4}, {"maxy", 4}, {"type", "grass"}, {"id", "w"}});
    bob->play_sound("music/6.ogg", true);
    EXPECT_TRUE(bob->soundgroup->occluded());
}

// An entity whose destroy always throws, so that one element of the teardown fails.
class StuckEntity : public Entity {
public:
    using Entity::Entity;
    void destroy() override { throw std::runtime_error("stuck"); }
};

TEST_F(MapSoundTest, ATeardownInWhichOneElementFailsStillSilencesEverything) {
    // Put straight into entities rather than spawned through spawn_entity.
    map().entities.put("stuck", std::make_shared<StuckEntity>(game(), &map(), 0, 0, 0));
    auto fading = ambience(1);
    fading->enter();
    frames(4);
    map().spawn_music(boxed({{"sound", "10.ogg"}}));
    map().spawn_soundSource(boxed({{"sound", "music/6.ogg"}}));
    map().loop_sound_sources(1, 1, 1);
    map().spawn_pannable(Json{{"x", 1}, {"y", 1}, {"z", 1}, {"sound", "music/6.ogg"}});
    map().spawn_reverb(Json::object());
    // Holding the sounds here keeps the Sound objects alive after the teardown, so their sources
    // can be checked.
    const std::vector<SoundPtr> sounds{fading->sound, map().music_list[0]->sound, map().source_list[0]->sound,
                                       map().pannable_list[0]->sound};
    const al::SlotPtr slot = map().reverb_list[0]->reverb;
    for (const auto& sound : sounds) ASSERT_TRUE(sound && sound->source());
    ASSERT_TRUE(slot);

    testing::internal::CaptureStderr();
    map().destroy();
    const auto log = lines_of(testing::internal::GetCapturedStderr());
    // The single line belongs to the stuck entity. Its throw does not leave destroy(): every other
    // sound loses its source, the slot loses its effect, and all lists end up empty.
    EXPECT_EQ(log.size(), 1u) << testing::PrintToString(log);
    for (const auto& sound : sounds) EXPECT_EQ(sound->source(), nullptr);
    EXPECT_EQ(slot->effect(), nullptr);
    EXPECT_TRUE(game().automations.empty());
    EXPECT_TRUE(map().entities.empty() && map().ambience_list.empty() && map().music_list.empty() &&
                map().source_list.empty() && map().pannable_list.empty() && map().reverb_list.empty());
}

}  // namespace
