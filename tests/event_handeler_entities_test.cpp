/*
 * Tests the game's handlers for server events about entities, sounds and death. Each test calls an
 * EventHandeler member through the HandlerTest fixture with a JSON payload. It then checks the
 * map's entities, the user's Player, the voice channel bindings, sound groups and the audio
 * manager's filter stack. SetUp pushes a State and sends "connected" before any test, so the
 * user's character is named "tester", which later events address by name. frames() advances frame
 * time so water fades and the 1000 ms death ramp can run. Voice-limit tests capture stderr, both
 * to keep flood logs out of the output and to count refusal lines.
 */
#include "event_handeler.h"

#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "game.h"
#include "gameplay.h"
#include "map.h"
#include "networking.h"
#include "objects/player.h"
#include "options.h"
#include "support/game_driver.h"
#include "support/handler_fixture.h"
#include "support/game_server.h"
#include "weapons/weaponmanager.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using test_support::GameServer;

namespace {

class EntityEventsTest : public test_support::HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // The State is appended before "connected" is sent, so the connection is handled with a
        // state in place.
        game().append(std::make_shared<State>(game()));
        call(&EventHandeler::connected, {{"username", "tester"}});
    }

    Map& map() { return *gameplay().map; }
    Player& player() { return *gameplay().player; }
    // The defaults place the entity at (1, 2, 0). Keys in more add to or override them, so a test
    // can pass voice_channel, player, beacon or another position. The result is whatever the map
    // holds under the name, or null if spawn added nothing.
    EntityPtr spawn(const std::string& name, Json more = Json::object()) {
        Json data{{"name", name}, {"x", 1}, {"y", 2}, {"z", 0}};
        for (const auto& [key, value] : more.items()) data[key] = value;
        call(&EventHandeler::spawn_entity, data);
        return map().entities.find(name);
    }
    // Only the channel numbers are gathered, so comparisons ignore which entity a channel points
    // to.
    std::set<std::int64_t> bound_channels() {
        std::set<std::int64_t> channels;
        for (const auto& [channel, entity] : gameplay().voice_channels) channels.insert(channel);
        return channels;
    }
    bool plays(const SoundPtr& sound, const std::string& path) {
        // A null sound, or one that has lost its source, reads as not playing instead of being
        // dereferenced.
        return sound && sound->source() && sound->source()->buffer() == game().audio_mngr->load_buffer(path);
    }
    SoundPtr labeled(SoundGroup& group, const std::string& id) {
        // Null when no source carries the label, so tests can check plays() on it directly.
        const SoundPtr* found = group.labeled_sources.find(id);
        return found ? *found : nullptr;
    }
    std::vector<al::Filter*> filter_stack() {
        // Raw pointers so the stack compares with filter.get() and death_filter.get() in
        // expectations.
        std::vector<al::Filter*> stack;
        for (const auto& filter : game().audio_mngr->filter) stack.push_back(filter.get());
        return stack;
    }
    // The ramp runs in frame time: 1000 ms in 20 ms steps.
    void finish_ramp() { frames(60, 20); }
};

TEST_F(EntityEventsTest, TheEventsAreInTheTable) {
    // Each event must be found by name through EventHandeler::find.
    for (const char* name :
         {"spawn_entity", "remove_entity", "move", "play_sound", "play_direct", "play_unbound", "death"})
        EXPECT_TRUE(EventHandeler::find(name)) << name;
}

TEST_F(EntityEventsTest, ConnectedNamesTheUsersCharacter) { EXPECT_EQ(player().name, "tester"); }

TEST_F(EntityEventsTest, SpawnUnderATakenNameDestroysTheOldEntity) {
    const EntityPtr old = spawn("zomby1", {{"beacon", true}});
    ASSERT_TRUE(old && old->beacon);
    const EntityPtr replacement = spawn("zomby1");
    // The old entity is marked destroyed rather than left alongside the new one, so the map holds
    // one "zomby1".
    EXPECT_TRUE(old->destroyed);
    EXPECT_NE(replacement, old);
    EXPECT_EQ(replacement->name, "zomby1");
    EXPECT_EQ(map().entities.size(), 1u);
}

TEST_F(EntityEventsTest, OnlyAWholeVoiceChannelIsBound) {
    struct Case {
        Json channel;
        std::set<std::int64_t> bound;
    };
    // Only a whole number in range binds: 0 and 21.0 do. 21.5, the string "21", true and 1e300,
    // which is beyond int64, bind nothing. In every case the player flag after the channel must
    // still take effect.
    const Case cases[] = {{Json(), {}}, {Json(0), {0}}, {Json(21.0), {21}}, {Json(21.5), {}},
                          {Json("21"), {}}, {Json(true), {}}, {Json(1e300), {}}};
    for (const Case& c : cases) {
        gameplay().voice_channels.clear();
        const EntityPtr entity = spawn("p", {{"voice_channel", c.channel}, {"player", true}});
        ASSERT_TRUE(entity) << c.channel.dump();
        EXPECT_EQ(bound_channels(), c.bound) << c.channel.dump();
        EXPECT_TRUE(entity->player()) << "a bad channel stopped the rest of the event";
    }
    gameplay().voice_channels.clear();
    spawn("p");
    // A payload with no voice_channel key at all must bind nothing either.
    EXPECT_TRUE(bound_channels().empty()) << "an absent channel bound something";
}

TEST_F(EntityEventsTest, TheBeaconFollowsTheSetting) {
    const EntityPtr lit = spawn("a", {{"beacon", true}});
    ASSERT_TRUE(lit->beacon);
    EXPECT_TRUE(plays(lit->beacon, "ui/beacon.ogg"));
    EXPECT_TRUE(lit->beacon->force_to_destroy);
    EXPECT_EQ(lit->beacon->cat, "players");
    const double pitch = lit->beacon->source()->get_float(AL_PITCH);
    // The beacon's pitch may vary per entity but stays within 2.5% of 1.
    EXPECT_TRUE(pitch >= 0.975 && pitch <= 1.025) << pitch;

    // With the beacons option off, a spawn that asks for a beacon gets none.
    options::set("beacons", false);
    EXPECT_FALSE(spawn("b", {{"beacon", true}})->beacon);
}

TEST_F(EntityEventsTest, RemovingAnUnknownNameChangesNothing) {
    spawn("a", {{"voice_channel", 21}});
    // spoken() keeps what the game said aloud, so an unchanged count means the unknown name drew
    // no announcement.
    const std::size_t spoken_before = spoken().size();
    call(&EventHandeler::remove_entity, {{"name", "nobody"}});
    EXPECT_EQ(bound_channels(), (std::set<std::int64_t>{21}));
    EXPECT_EQ(map().entities.size(), 1u);
    EXPECT_EQ(spoken().size(), spoken_before);
}

TEST_F(EntityEventsTest, RemovingAnEntityDropsAllItsChannelsThenTheEntity) {
    spawn("p", {{"voice_channel", 21}, {"player", true}});
    const EntityPtr entity = spawn("p", {{"voice_channel", 22}, {"player", true}});
    spawn("q", {{"voice_channel", 23}});
    // The replacement keeps channel 21 bound to the old "p".
    call(&EventHandeler::remove_entity, {{"name", "p"}});
    // Channel 21, still bound to the destroyed first "p", goes along with 22, leaving only q's
    // channel.
    EXPECT_EQ(bound_channels(), (std::set<std::int64_t>{23}));
    EXPECT_FALSE(map().entities.find("p"));
    EXPECT_TRUE(entity->destroyed);
}

TEST_F(EntityEventsTest, WorldSoundsStillPlayAmongThreeHundredSpeakers) {
    // Captured so the refusal lines can be counted and kept out of the test output.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; ++i) spawn("p" + std::to_string(i), {{"voice_channel", 21 + i}, {"player", true}});
    const std::string log = testing::internal::GetCapturedStderr();
    // The first speaker gets a voice and the 300th does not, so voice sources run out within the
    // crowd.
    EXPECT_TRUE(map().entities.find("p0")->has_voice());
    EXPECT_FALSE(map().entities.find("p299")->has_voice());
    const auto refusals = [&log] {
        int lines = 0;
        // Counts every occurrence of "no voice" in the captured log, not just lines.
        for (std::size_t at = log.find("no voice"); at != std::string::npos; at = log.find("no voice", at + 1)) ++lines;
        return lines;
    };
    EXPECT_EQ(refusals(), 1) << "one line for the crowd";

    // Steps, shots and the interface go on: the world keeps a share of the sources.
    std::vector<SoundPtr> world;
    // Thirty looping entity sounds and one direct sound must all get a source, even after the
    // voices have taken all theirs.
    for (int i = 0; i < 30; ++i)
        world.push_back(map().entities.find("p" + std::to_string(i * 10))->play_sound("ui/beacon.ogg", true));
    world.push_back(game().direct_soundgroup->play("ui/beacon.ogg", true));
    EXPECT_EQ(std::count(world.begin(), world.end(), nullptr), 0);
}

// With the voice cap at 40, voices have 30 sources: the user's own voice and 14 players'.
constexpr int kSmallVoiceCap = 40;
constexpr int kPlayersVoicedUnderSmallCap = 14;

TEST_F(EntityEventsTest, TheBeaconSwitchReachesAPlayerStillWaitingForItsVoice) {
    // "lit" is the first voiced player. The loop adds p1 to p13, reaching the 14 voiced players,
    // so "late" is the next one and must wait for a voice.
    game().audio_mngr->context.set_voice_limit(kSmallVoiceCap);
    const EntityPtr lit = spawn("lit", {{"player", true}, {"beacon", true}});
    testing::internal::CaptureStderr();
    for (int i = 1; i < kPlayersVoicedUnderSmallCap; ++i) spawn("p" + std::to_string(i), {{"player", true}});
    const EntityPtr waiting = spawn("late", {{"player", true}, {"beacon", true}});
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(lit->has_voice());
    ASSERT_FALSE(waiting->has_voice());
    EXPECT_TRUE(waiting->player());
    ASSERT_TRUE(lit->beacon && lit->beacon->source());
    ASSERT_TRUE(waiting->beacon && waiting->beacon->source());

    // The first toggle pauses both beacons, including the one of the player still waiting for its
    // voice. The second toggle plays them again.
    gameplay().toggle_beacons(0);
    EXPECT_EQ(lit->beacon->source()->state(), AL_PAUSED);
    EXPECT_EQ(waiting->beacon->source()->state(), AL_PAUSED) << "the beacon of a player without its voice kept playing";
    gameplay().toggle_beacons(0);
    EXPECT_EQ(waiting->beacon->source()->state(), AL_PLAYING);
}

TEST_F(EntityEventsTest, VoicesCountApartFromTheWorldsSounds) {
    game().audio_mngr->context.set_voice_limit(kSmallVoiceCap);
    // The world plays first, most of its quarter.
    std::vector<SoundPtr> world;
    // Eight looping world sounds, within the world's quarter of 40, which is 10.
    for (int i = 0; i < 8; ++i) world.push_back(game().direct_soundgroup->play("ui/beacon.ogg", true));
    testing::internal::CaptureStderr();
    int voiced = 0;
    for (int i = 0; i < 2 * kPlayersVoicedUnderSmallCap; ++i)
        voiced += spawn("p" + std::to_string(i), {{"player", true}})->has_voice();
    testing::internal::GetCapturedStderr();
    // Of 28 players exactly 14 are voiced, the same as with no world sounds playing.
    EXPECT_EQ(voiced, kPlayersVoicedUnderSmallCap) << "the world's sounds took voices' room";

    // And the world still has its whole quarter.
    while (world.size() < static_cast<std::size_t>(kSmallVoiceCap / 4))
        world.push_back(game().direct_soundgroup->play("ui/beacon.ogg", true));
    // Two more world sounds fill the quarter to 10, and none may come back null.
    EXPECT_EQ(std::count(world.begin(), world.end(), nullptr), 0);
}

TEST_F(EntityEventsTest, AChannelOfAReplacedEntityReachesNothing) {
    const EntityPtr old = spawn("p", {{"voice_channel", 21}, {"player", true}});
    const EntityPtr replacement = spawn("p", {{"voice_channel", 22}, {"player", true}});
    // Channel 21 stays in the bindings after the replacement, but the lookup must not hand out its
    // destroyed entity. Channel 23 was never bound.
    EXPECT_EQ(gameplay().voice_entity(21), nullptr) << "voice would reach a destroyed entity";
    EXPECT_EQ(gameplay().voice_entity(22), replacement);
    EXPECT_EQ(gameplay().voice_entity(23), nullptr);
}

TEST_F(EntityEventsTest, MoveFindsItsEntityAndTurnsIt) {
    const EntityPtr entity = spawn("a");
    // face sets heading 90, pitch 10 and lean 20, so the move below shows which angles it resets.
    entity->face(90, 10, 20);
    call(&EventHandeler::move, {{"name", "a"}, {"x", 4}, {"y", 5}, {"z", 1}, {"play_sound", false}});
    EXPECT_EQ(std::vector<double>({entity->x, entity->y, entity->z}), std::vector<double>({4, 5, 1}));
    EXPECT_EQ(std::vector<double>({entity->hfacing, entity->vfacing, entity->bfacing}),
              std::vector<double>({0, 10, 20}))
        << "no angle turns it to heading 0 and keeps pitch and lean";

    call(&EventHandeler::move, {{"name", "a"}, {"x", 6}, {"y", 5}, {"z", 1}, {"play_sound", false}, {"angle", 450}});
    // An angle of 450 wraps to 90.
    EXPECT_EQ(entity->hfacing, 90);

    // A step kind that is no plain folder name: the move happens, silently.
    call(&EventHandeler::move, {{"name", "a"}, {"x", 7}, {"y", 5}, {"z", 1}, {"play_sound", true}, {"mode", "../x"}});
    // x still becomes 7, and the call does not throw.
    EXPECT_EQ(entity->x, 7);

    const double before[] = {player().x, player().y};
    // An unknown name moves nothing, and the user's character is not used as a fallback.
    call(&EventHandeler::move, {{"name", "nobody"}, {"x", 9}, {"y", 9}, {"z", 0}, {"play_sound", false}});
    EXPECT_EQ(player().x, before[0]);
    EXPECT_EQ(player().y, before[1]);
}

TEST_F(EntityEventsTest, MoveWithTheUsersNameMovesTheUsersCharacterAndSendsNothing) {
    player().face(180, 0);
    call(&EventHandeler::move, {{"name", "tester"}, {"x", 3}, {"y", 4}, {"z", 0}, {"play_sound", false}});
    EXPECT_EQ(player().x, 3);
    EXPECT_EQ(player().y, 4);
    EXPECT_EQ(player().hfacing, 0);
    // Waiting 200 ms for a "move" message checks that moving the user's character by event is not
    // sent back to the server.
    EXPECT_FALSE(server.wait_for("move", std::chrono::milliseconds(200)));

    // A map entity of the user's own name takes the event instead.
    const EntityPtr twin = spawn("tester");
    call(&EventHandeler::move, {{"name", "tester"}, {"x", 8}, {"y", 8}, {"z", 0}, {"play_sound", false}});
    EXPECT_EQ(twin->x, 8);
    // The twin moves and the user's character stays at x = 3.
    EXPECT_EQ(player().x, 3);
}

TEST_F(EntityEventsTest, PlaySoundWithALabelKeepsOnlyTheDistantVariant) {
    const EntityPtr entity = spawn("a");
    call(&EventHandeler::play_sound, {{"name", "a"}, {"sound", "ui/beacon.ogg"}, {"looping", true}, {"id", "hum"},
                                      {"dist_path", "death/loop.ogg"}, {"volume", 50}, {"cat", "zombies"}});
    const SoundPtr hum = labeled(*entity->soundgroup, "hum");
    ASSERT_TRUE(hum);
    EXPECT_TRUE(plays(hum, "death/loop.ogg"));
    EXPECT_TRUE(hum->dist);
    EXPECT_EQ(hum->cat, "zombies");
    EXPECT_EQ(entity->soundgroup->labeled_sources.size(), 1u);

    // Unlabeled, both play; with an empty variant only one.
    call(&EventHandeler::play_sound, {{"name", "a"}, {"sound", "ui/beacon.ogg"}, {"looping", false},
                                      {"dist_path", "death/loop.ogg"}, {"volume", 50}});
    // Without a label, the near and the distant sound both play, giving two unlabeled sources.
    EXPECT_EQ(entity->soundgroup->unlabeled_sources.size(), 2u);
    call(&EventHandeler::play_sound,
         {{"name", "tester"}, {"sound", "ui/beacon.ogg"}, {"looping", false}, {"dist_path", ""}});
    EXPECT_EQ(player().soundgroup->unlabeled_sources.size(), 1u);

    // Nobody of that name: nothing plays, and the variant is not even read.
    call(&EventHandeler::play_sound, {{"name", "nobody"}, {"sound", "ui/beacon.ogg"}, {"looping", false}});
}

TEST_F(EntityEventsTest, PlayDirectNeedsItsLabel) {
    SoundGroup& direct = *game().direct_soundgroup;
    const std::size_t before = direct.unlabeled_sources.size();
    // With no id the event throws BadEventData. The unchanged count shows nothing played before
    // the throw.
    EXPECT_THROW(call(&EventHandeler::play_direct, {{"sound", "ui/beacon.ogg"}, {"looping", false}, {"volume", 100}}),
                 BadEventData);
    EXPECT_EQ(direct.unlabeled_sources.size(), before);
    call(&EventHandeler::play_direct, {{"sound", "ui/beacon.ogg"}, {"looping", true}, {"id", "x"}, {"volume", 40}});
    const SoundPtr first = labeled(direct, "x");
    ASSERT_TRUE(plays(first, "ui/beacon.ogg"));
    call(&EventHandeler::play_direct, {{"sound", "death/end.ogg"}, {"looping", false}, {"id", "x"}, {"volume", 40}});
    // A second sound under label "x" releases the first sound's source.
    EXPECT_FALSE(first->source()) << "the second sound of a label did not replace the first";
}

TEST_F(EntityEventsTest, PlayUnboundPlaysOnceAtItsPoint) {
    auto& unbound = game().audio_mngr->unbound_sources;
    const std::size_t before = unbound.size();
    call(&EventHandeler::play_unbound,
         {{"sound", "ui/beacon.ogg"}, {"x", 3}, {"y", 4}, {"z", 0}, {"volume", 80}, {"looping", true}});
    ASSERT_EQ(unbound.size(), before + 1);
    ALint looping = -1;
    alGetSourcei(unbound.back()->source()->id(), AL_LOOPING, &looping);
    // "looping": true is ignored here, so an unbound sound plays once.
    EXPECT_EQ(looping, AL_FALSE);
    // A category the mixer does not know falls back as a group's sounds do.
    call(&EventHandeler::play_unbound,
         {{"sound", "ui/beacon.ogg"}, {"x", 3}, {"y", 4}, {"z", 0}, {"volume", 80}, {"cat", "nope"}});
    ASSERT_EQ(unbound.size(), before + 2);
    // The unknown category "nope" falls back to "miscelaneous", spelled as the mixer names it.
    EXPECT_EQ(unbound.back()->cat, "miscelaneous");
}

// A server that sends sound after sound that cannot play (paths of a mebibyte, looping sounds
// past the voice limit) adds a few short lines to the log, not a line or a mebibyte per event;
// the first line of each refusal is still there.
TEST_F(EntityEventsTest, AFloodOfSoundsThatCannotPlayKeepsTheLogSmall) {
    spawn("a");
    al::Context& context = game().audio_mngr->context;
    // Two sources above those already live, so looping sounds soon reach the limit.
    context.set_voice_limit(al::Context::live_sources() + 2);
    const std::string huge(1 << 20, 'x');
    testing::internal::CaptureStderr();
    for (int i = 0; i < 30; ++i) {
        // Each round sends a mebibyte path that cannot load, and the same path behind "../" to be
        // refused. dist_path false keeps to a single sound per event.
        call(&EventHandeler::play_sound, {{"name", "a"}, {"sound", huge}, {"looping", true}, {"dist_path", false}});
        call(&EventHandeler::play_unbound, {{"sound", "../" + huge}, {"x", 1}, {"y", 1}, {"z", 0}, {"volume", 50}});
    }
    // A thousand looping sounds past the limit bring the "sounds at once" refusal.
    for (int i = 0; i < 1000; ++i)
        call(&EventHandeler::play_sound,
             {{"name", "a"}, {"sound", "ui/beacon.ogg"}, {"looping", true}, {"dist_path", false}});
    const std::string log = testing::internal::GetCapturedStderr();
    // Written whole, the paths alone would come to 60 MiB. The repeats fold into a count once a
    // second, so a slow machine (a sanitizer build) writes a few more count lines, no more.
    EXPECT_LT(log.size(), 64u * 1024u) << log.substr(0, 2000);
    // Each refusal's first line appears, with the start of the long path shown.
    for (const char* first : {"unable to load file: xxx", "refused sound path '../xxx", "unable to load buffer",
                              "sounds at once"})
        EXPECT_NE(log.find(first), std::string::npos) << first;
}

TEST_F(EntityEventsTest, DeathAndRevival) {
    // An active weapon lets the test check that death locks it too.
    auto arm = std::make_shared<weapon>(game(), gameplay(), "pistol");
    gameplay().wmanager->activeWeapon = arm;
    player().face(45, 0);
    std::set<double> pitches;
    // Up to 64 deaths are tried until both fall directions have been seen. The pitch is -90 for a
    // fall on the front and 90 for one on the back, matching what is said. The heading stays 45
    // and the lean stays within 45 degrees either way.
    for (int tries = 0; tries < 64 && pitches.size() < 2; ++tries) {
        call(&EventHandeler::death, {{"dead", true}});
        pitches.insert(player().vfacing);
        EXPECT_EQ(player().hfacing, 45);
        EXPECT_TRUE(player().bfacing >= -45 && player().bfacing <= 45);
        EXPECT_EQ(last_spoken(), player().vfacing < 0 ? "you fall on to your front" : "you fall on to your back");
    }
    EXPECT_EQ(pitches, (std::set<double>{-90, 90}));
    EXPECT_TRUE(player().dead && player().locked && arm->locked);
    EXPECT_TRUE(player().death_filter);
    const SoundPtr loop = labeled(*game().direct_soundgroup, "death");
    // The death loop plays on the direct group under label "death".
    EXPECT_TRUE(plays(loop, "death/loop.ogg"));
    finish_ramp();
    // After several deaths only the latest death filter is on the stack. The ramp takes its GAINHF
    // to 0.05.
    EXPECT_EQ(filter_stack(), std::vector<al::Filter*>{player().death_filter.get()})
        << "each death took over from the last one";
    EXPECT_NEAR(player().death_filter->get("GAINHF"), 0.05, 1e-6);

    // Revival unlocks player and weapon and zeroes all three angles. It also removes the death
    // filter and puts death/end.ogg under the "death" label in place of the loop.
    call(&EventHandeler::death, {{"dead", false}});
    EXPECT_FALSE(player().dead || player().locked || arm->locked);
    EXPECT_EQ(std::vector<double>({player().hfacing, player().vfacing, player().bfacing}),
              std::vector<double>({0, 0, 0}));
    EXPECT_FALSE(player().death_filter);
    EXPECT_TRUE(filter_stack().empty());
    EXPECT_TRUE(plays(labeled(*game().direct_soundgroup, "death"), "death/end.ogg"));
    EXPECT_FALSE(player().drownable);
}

TEST_F(EntityEventsTest, OnlyTrueOrFalseCounts) {
    // 2, "yes", null and 0.5 count as neither, so the player stays alive. Below, 1 and 0.0 count
    // as true and false.
    for (const Json& neither : {Json(2), Json("yes"), Json(nullptr), Json(0.5)}) {
        call(&EventHandeler::death, {{"dead", neither}});
        EXPECT_FALSE(player().dead) << neither.dump();
    }
    call(&EventHandeler::death, {{"dead", 1}});
    EXPECT_TRUE(player().dead);
    call(&EventHandeler::death, {{"dead", 0.0}});
    EXPECT_FALSE(player().dead);
}

TEST_F(EntityEventsTest, ARevivalUnderWaterStaysMuffledByTheWater) {
    auto& audio = *game().audio_mngr;
    const al::FilterPtr water = audio.gen_filter("lowpass", {{"GAINHF", 0.3}});
    // The water filter is applied before the death. The death filter must stack on top of it, not
    // replace it.
    audio.apply_filter(water);
    call(&EventHandeler::death, {{"dead", true}});
    finish_ramp();
    EXPECT_EQ(filter_stack(), (std::vector<al::Filter*>{water.get(), player().death_filter.get()}))
        << "the death muffling went in place of the water";
    call(&EventHandeler::death, {{"dead", false}});
    EXPECT_EQ(filter_stack(), std::vector<al::Filter*>{water.get()});
    // After revival the player's own group is back to water as its top filter.
    EXPECT_EQ(player().soundgroup->filter.back(), water);
}

// Water fades swap only their own filter: the death muffling over them stays in force, for
// the world and for an entity that goes in and out of water while the user is dead, and the
// revival leaves the stacks as deep as they were before the death.
TEST_F(EntityEventsTest, WaterFadesWhileDeadLeaveTheDeathMufflingOnTop) {
    // A 20 by 20 map, grass everywhere and water from x = 10 to 20.
    map().maxx = map().maxy = 20;
    const auto platform = [&](double minx, double maxx, const std::string& kind) {
        map().spawn_platform(Json{{"minx", minx}, {"maxx", maxx}, {"miny", 0}, {"maxy", 20}, {"minz", 0},
                                  {"maxz", 0}, {"type", kind}, {"id", kind}});
    };
    platform(0, 20, "grass");
    platform(10, 20, "underwater");
    const auto move = [&](const std::string& name, double x) {
        call(&EventHandeler::move, {{"name", name}, {"x", x}, {"y", 5}, {"z", 0}, {"play_sound", false}});
    };
    // Forty frames of 20 ms, enough for a water fade to finish.
    const auto fade = [&] { frames(40, 20); };
    auto bob = spawn("bob");
    // Moving the user to x = 11 puts them in water. After the fade, the world stack holds one
    // filter.
    move("tester", 11);
    fade();
    const std::size_t world_depth = filter_stack().size();
    const std::size_t bob_depth = bob->soundgroup->filter.size();
    ASSERT_EQ(world_depth, 1u);

    call(&EventHandeler::death, {{"dead", true}});
    finish_ramp();
    // Leaving the water while dead fades only the water filter, and the death filter stays on top.
    move("tester", 5);
    fade();
    ASSERT_FALSE(player().in_water);
    EXPECT_EQ(filter_stack().back(), player().death_filter.get());
    EXPECT_EQ(bob->soundgroup->filter.back(), player().death_filter);
    move("bob", 12);
    // Each move of bob is followed by an explicit water_check to update his water state before the
    // fade.
    bob->water_check();
    fade();
    move("bob", 3);
    bob->water_check();
    fade();
    EXPECT_EQ(bob->soundgroup->filter.back(), player().death_filter) << "bob's own water went under the death";
    EXPECT_NEAR(bob->soundgroup->filter.back()->get("GAINHF"), 0.05, 1e-6);

    call(&EventHandeler::death, {{"dead", false}});
    // Revival leaves both stacks as deep as before the death. The world's top GAINHF of 1.0 shows
    // the water filter faded fully open.
    EXPECT_EQ(filter_stack().size(), world_depth);
    EXPECT_EQ(bob->soundgroup->filter.size(), bob_depth);
    EXPECT_NEAR(game().audio_mngr->filter.back()->get("GAINHF"), 1.0, 1e-9) << "out of the water";
}

TEST_F(EntityEventsTest, ARevivalBeforeTheRampsEndEndsTheMuffling) {
    call(&EventHandeler::death, {{"dead", true}});
    // Ten frames of 20 ms is 200 ms into the 1000 ms ramp, so the revival comes mid-ramp.
    frames(10, 20);
    ASSERT_FALSE(filter_stack().empty());
    call(&EventHandeler::death, {{"dead", false}});
    finish_ramp();
    EXPECT_TRUE(filter_stack().empty()) << "the ramp muffled the world again after the revival";
}

TEST_F(EntityEventsTest, ARevivalWhileAliveRemovesNoFilter) {
    auto& audio = *game().audio_mngr;
    const al::FilterPtr water = audio.gen_filter("lowpass", {{"GAINHF", 0.3}});
    audio.apply_filter(water);
    // A revival with no death before it leaves the water filter in place.
    call(&EventHandeler::death, {{"dead", false}});
    EXPECT_EQ(filter_stack(), std::vector<al::Filter*>{water.get()});
}

TEST_F(EntityEventsTest, LeavingTheGameWhileDeadRevivesFirst) {
    call(&EventHandeler::death, {{"dead", true}});
    {
        // The game lock is held across exit(). Leaving while dead must revive first: the player is
        // unlocked, no filter remains and the end sound plays.
        std::lock_guard lock(game().lock);
        gameplay().exit();
    }
    EXPECT_FALSE(player().dead || player().locked);
    EXPECT_TRUE(filter_stack().empty());
    EXPECT_TRUE(plays(labeled(*game().direct_soundgroup, "death"), "death/end.ogg"));
}

}  // namespace
