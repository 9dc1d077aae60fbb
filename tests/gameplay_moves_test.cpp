// The in-world keys that move, turn and arm the user's character, and the beacon switch, on
// the screen of a connection to a scripted server on 127.0.0.1.
#include "gameplay.h"

#include "clock.h"
#include "consts.h"
#include "event_handeler.h"
#include "game.h"
#include "map.h"
#include "networking.h"
#include "objects/player.h"
#include "objects/world_fixture.h"
#include "options.h"
#include "speech.h"
#include "support/game_server.h"
#include "weapons/weaponmanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using test_support::GameServer;

// Fixture with a live connection to the scripted GameServer and a grass floor around the origin,
// so moves land on tiles and what the screen sends can be read back.
class GameplayMovesTest : public test_support::WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        client = test_support::connect_polling_client(game(), server);
        // The Gameplay screen held by the client's event handler, with its map and player.
        screen = client->event_handeler->gameplay;
        map = screen->map;
        // Bounds from -10 to 10 on every axis.
        map->minx = map->miny = map->minz = -10;
        map->maxx = map->maxy = map->maxz = 10;
        // Grass over x and y from -10 to 10 at z 0 only, so there is nothing to climb onto above
        // the floor.
        tiles(-10, 10, -10, 10, 0, 0, "grass");
        player = screen->player;
    }
    void TearDown() override {
        // Releases the player, screen and client before the base fixture tears the world down.
        player.reset();
        screen.reset();
        client.reset();
        WorldTest::TearDown();
    }

    // The raw bytes of every message named `event` that reached the server, once `count` did.
    std::vector<std::string> sent(const std::string& event, std::size_t count = 1) {
        std::vector<std::string> found;
        // The result of eventually() is not checked: with count 0 the first poll passes and
        // returns whatever arrived so far.
        test_support::eventually([&] {
            found.clear();
            for (const auto& message : server.messages())
                if (message.event() == event) found.push_back(std::to_string(message.channel) + " " + message.bytes);
            return found.size() >= count;
        });
        return found;
    }
    // A marker sent after the actions under test: once it arrived, everything before it did too.
    std::vector<std::string> sent_before_marker(const std::string& event) {
        // Relies on the server seeing messages in the order the client sent them.
        client->send(0, "marker");
        EXPECT_TRUE(server.wait_for("marker"));
        return sent(event, 0);
    }
    // Heading, pitch and lean in degrees, set through the player's face().
    void at(double heading, double pitch = 0, double lean = 0) { player->face(heading, pitch, lean); }
    // How often the character's sound `path` was played so far: the sounds of its group that
    // hold that file (no frame runs here, so none of them has been released yet).
    int plays(const std::string& path) {
        // Loaded from the same manager as the sounds, so buffer equality marks sounds made from
        // that file.
        const al::BufferPtr buffer = game().audio_mngr->load_buffer(path);
        int count = 0;
        const auto holds = [&](const SoundPtr& sound) {
            return sound && sound->source() && sound->source()->buffer() == buffer;
        };
        for (const SoundPtr& sound : player->soundgroup->unlabeled_sources) count += holds(sound);
        for (const auto& entry : player->soundgroup->labeled_sources) count += holds(entry.second);
        return count;
    }
    // The sound turn, pitch and reset stops play.
    int stop_sounds() { return plays("foley/turn/stop.ogg"); }

    GameServer server;
    std::shared_ptr<Client> client;
    std::shared_ptr<Gameplay> screen;
    std::shared_ptr<Player> player;
};

// ---- walking ------------------------------------------------------------------------------------------

TEST_F(GameplayMovesTest, StepsComeAtTheIntervalOfTheTileAndTheModeWithoutCarryOver) {
    struct Case {
        std::string kind;
        bool running;
        double interval;
    };
    // Grass walks at 270 and runs at 184; deep and under water walk at 810; underwater runs at
    // 552; with no tile the grass pace holds.
    const std::vector<Case> cases = {
        {"grass", false, 270}, {"grass", true, 184}, {"deep_water", false, 810},
        {"underwater", false, 810}, {"underwater", true, 552}, {"", false, 270},
    };
    std::lock_guard lock(game().lock);
    for (const auto& c : cases) {
        // Each case refills the whole cube from -10 to 10, so the player stands in the case's
        // tile.
        map->tile_list.clear();
        if (!c.kind.empty()) tiles(-10, 10, -10, 10, -10, 10, c.kind);
        // Back to the origin without a sound.
        player->move(0, 0, 0, false);
        if (c.running) screen->run_start(0);
        // One short of the interval: no step.
        player->movement_clock->set_elapsed(c.interval - 1);
        screen->move_forward(0);
        EXPECT_EQ(player->y, 0) << c.kind << " " << c.running;
        // A long frame yields one step: the time beyond the interval is dropped.
        player->movement_clock->set_elapsed(c.interval + 500);
        screen->move_forward(0);
        // One step north raises y by 1.
        EXPECT_EQ(player->y, 1) << c.kind << " " << c.running;
        EXPECT_EQ(player->movement_clock->elapsed(), 0);
        // The clock was just reset, so no second step.
        screen->move_forward(0);
        EXPECT_EQ(player->y, 1);
        // Back to walking for the next case.
        screen->run_stop(0);
    }
}

TEST_F(GameplayMovesTest, AKeyStepIsReportedWithItsMode) {
    {
        std::lock_guard lock(game().lock);
        // The grass walk pace is 270, so the forward press steps at once.
        player->movement_clock->set_elapsed(270);
        screen->move_forward(0, true);  // the key-down row steps too
        screen->run_start(0);
        // The run pace on grass is 184; the step back is reported with mode run.
        player->movement_clock->set_elapsed(184);
        screen->move_back(0);
        // Side steps stay walks while running, but follow the running pace.
        player->movement_clock->set_elapsed(184);
        screen->strafe_right(0);
    }
    // Each step goes to the server on channel 4 with the new position and its mode: forward to y
    // 1, back to 0, then right to x 1 as a walk.
    EXPECT_EQ(sent("move", 3), (std::vector<std::string>{
                                   R"(4 {"event": "move", "data": {"x": 0, "y": 1, "z": 0, "play_sound": true, "mode": "walk"}})",
                                   R"(4 {"event": "move", "data": {"x": 0, "y": 0, "z": 0, "play_sound": true, "mode": "run"}})",
                                   R"(4 {"event": "move", "data": {"x": 1, "y": 0, "z": 0, "play_sound": true, "mode": "walk"}})",
                               }));
}

TEST_F(GameplayMovesTest, OneClockServesEveryMoverAndARefusedStepUsesItUp) {
    std::lock_guard lock(game().lock);
    player->movement_clock->set_elapsed(270);
    // The side step reset the shared clock, so this forward step finds no time due.
    screen->strafe_left(0);
    screen->move_forward(0);
    EXPECT_EQ(player->x, -1);
    EXPECT_EQ(player->y, 0);
    // Nothing above the floor: the climb is refused, and the clock starts over all the same.
    player->movement_clock->set_elapsed(270);
    // The climb is refused and z stays 0.
    screen->move_up(0);
    EXPECT_EQ(player->z, 0);
    EXPECT_EQ(player->movement_clock->elapsed(), 0);
}

TEST_F(GameplayMovesTest, RunModeFollowsItsKeysAndTheSideSteps) {
    std::lock_guard lock(game().lock);
    // Running switches to the grass run pace of 184 and plays the start sound once.
    screen->run_start(0);
    EXPECT_TRUE(screen->running);
    EXPECT_EQ(player->movetime, 184);
    EXPECT_EQ(plays("foley/run/start.ogg"), 1);
    // The strafe key-down row: running stops and may not start again while it is down.
    screen->can_run = false;
    screen->run_stop(0);
    // run_check leaves running off while can_run is false, and so does run_start.
    screen->run_check(0);
    screen->run_start(0);
    EXPECT_FALSE(screen->running);
    // Back at the walk pace of 270, with one stop sound.
    EXPECT_EQ(player->movetime, 270);
    EXPECT_EQ(plays("foley/run/stop.ogg"), 1);
    screen->run_stop(0);  // already walking: no second stop sound
    EXPECT_EQ(plays("foley/run/stop.ogg"), 1);
    screen->can_run = true;
    // With can_run true, run_check turns running back on.
    screen->run_check(0);
    EXPECT_TRUE(screen->running);
}

TEST_F(GameplayMovesTest, TheSnapsOfTheWalkingKeysTurnWithoutAStep) {
    std::lock_guard lock(game().lock);
    // The snap modifier, which Left Ctrl's press row sets.
    screen->turn_mod = true;
    // A step would be due, so the unchanged y below shows the modifier held the walking keys.
    player->movement_clock->set_elapsed(1000);
    // A real, non-whole heading with pitch and lean.
    at(200.5, 30, 20);
    player->hfacing_real = true;
    // The forward press snaps to heading 0 and clears pitch and lean, speaking the new heading and
    // playing one stop sound.
    screen->move_forward(0, true);
    EXPECT_EQ(player->hfacing, 0);
    EXPECT_EQ(player->vfacing, 0);
    EXPECT_EQ(player->bfacing, 0);
    EXPECT_EQ(last_spoken(), "turned to 0 degrees");
    EXPECT_EQ(stop_sounds(), 1);
    screen->move_forward(0);
    screen->move_back(0);
    EXPECT_EQ(player->y, 0) << "the snap modifier holds the walking keys";

    // The back press turns by 180: 90 to 270, 200 to 20, 12.5 to 192.5 with its half degree kept.
    const std::vector<std::pair<double, std::string>> abouts = {{90, "270"}, {200, "20"}, {12.5, "192.5"}};
    for (const auto& [from, spoken] : abouts) {
        at(from);
        screen->move_back(0, true);
        EXPECT_EQ(last_spoken(), "turned to " + spoken + " degrees") << from;
    }
    // Side steps go on under the modifier.
    at(0);
    screen->strafe_right(0);
    EXPECT_EQ(player->x, 1);
}

// ---- turning ----------------------------------------------------------------------------------------

TEST_F(GameplayMovesTest, HeldTurnsWrapAndNameTheMainDirections) {
    struct Case {
        double from;
        bool right;
        bool running;
        double to;
        std::string spoken;  // empty: nothing new is spoken
    };
    // Walking turns 1 degree a step and running 2: 0-1 wraps to 359, 359+2 to 1; landing on a
    // multiple of 45 speaks its name, so 134+2=136 passes 135 silently.
    const std::vector<Case> cases = {
        {0, false, false, 359, ""}, {0, false, true, 358, ""},  {359, true, false, 0, "North"},
        {359, true, true, 1, ""},   {44, true, false, 45, "NorthEast"}, {316, false, false, 315, "NorthWest"},
        {134, true, true, 136, ""}, {133, true, true, 135, "SouthEast"}, {12.5, true, false, 13.5, ""},
    };
    std::lock_guard lock(game().lock);
    for (const auto& c : cases) {
        at(c.from, 10, 5);
        screen->running = c.running;
        // A marker: if it is still the last spoken text, the step said nothing.
        speech::speak("-");
        // 5 is enough for one turn step; 4 is not, as the end of the test shows.
        player->turning_clock->set_elapsed(5);
        c.right ? screen->move_right(0) : screen->move_left(0);
        EXPECT_EQ(player->hfacing, c.to) << c.from;
        EXPECT_EQ(player->vfacing, 10);
        EXPECT_EQ(player->bfacing, 0) << "every turn step straightens the lean";
        EXPECT_EQ(last_spoken(), c.spoken.empty() ? "-" : c.spoken) << c.from;
        EXPECT_TRUE(screen->turning);
        EXPECT_EQ(player->turning_clock->elapsed(), 0);
    }
    // Paced by the turning clock.
    player->turning_clock->set_elapsed(4);
    screen->move_right(0);
    // At 4 the clock holds the step, so the heading stays at 13.5 from the last case.
    EXPECT_EQ(player->hfacing, 13.5);
}

TEST_F(GameplayMovesTest, TheStopSpeaksTheHeadingInTheFormItIsHeld) {
    struct Case {
        double heading;
        bool real;
        std::string spoken;
    };
    // A heading marked real keeps one decimal even when whole, so 46 is "46.0"; unmarked whole
    // headings print bare.
    const std::vector<Case> cases = {{315, false, "315"}, {46, true, "46.0"}, {12.5, true, "12.5"}, {0, false, "0"}};
    std::lock_guard lock(game().lock);
    for (const auto& c : cases) {
        at(c.heading);
        player->hfacing_real = c.real;
        // turn_stop speaks only after a turn, which `turning` marks.
        screen->turning = true;
        screen->turn_stop(0);
        EXPECT_EQ(last_spoken(), "turned to " + c.spoken + " degrees");
        EXPECT_FALSE(screen->turning);
    }
    // Without a step since the last stop the release is silent.
    const int sounds = stop_sounds();
    speech::speak("-");
    screen->turn_stop(0);
    screen->pitch_stop(0);
    EXPECT_EQ(stop_sounds(), sounds);
    EXPECT_EQ(last_spoken(), "-");
}

TEST_F(GameplayMovesTest, AHeadingFromTheServerKeepsTheFormItWasSentIn) {
    std::lock_guard lock(game().lock);
    // A float 46.0 from the server is spoken as "46.0", an integer 90 as "90".
    const std::vector<std::pair<Json, std::string>> angles = {{46.0, "46.0"}, {90, "90"}, {12.5, "12.5"}};
    for (const auto& [angle, spoken] : angles) {
        // The server's move for the user's own character sets the heading from "angle".
        client->event_handeler->move(
            {{"name", player->name}, {"x", 0}, {"y", 0}, {"z", 0}, {"play_sound", false}, {"angle", angle}});
        screen->turning = true;
        screen->turn_stop(0);
        EXPECT_EQ(last_spoken(), "turned to " + spoken + " degrees");
    }
}

TEST_F(GameplayMovesTest, SpeakOnTurnSilencesOnlyTheHeading) {
    std::lock_guard lock(game().lock);
    // Off: turn_stop plays its sound but says nothing.
    options::set("speak_on_turn", false);
    at(90, -20);
    speech::speak("-");
    screen->turning = true;
    screen->turn_stop(0);
    EXPECT_EQ(last_spoken(), "-");
    EXPECT_EQ(stop_sounds(), 1);
    screen->turning = true;
    // pitch_stop still speaks the pitch, -20.
    screen->pitch_stop(0);
    EXPECT_EQ(last_spoken(), "turned to -20 degrees");
}

TEST_F(GameplayMovesTest, SnapsKeepTheOffsetAndPitchNeverPassesStraightUpOrDown) {
    std::lock_guard lock(game().lock);
    screen->turn_mod = true;
    at(10);
    // Snaps move 45 degrees from the current heading: 10-45 wraps to 325, and 10+45 is 55.
    screen->move_left(0, true);
    EXPECT_EQ(player->hfacing, 325);
    at(10);
    screen->move_right(0, true);
    EXPECT_EQ(player->hfacing, 55);
    // Held keys pause under the modifier.
    player->turning_clock->set_elapsed(5);
    screen->move_right(0);
    screen->pitch_up(0);
    EXPECT_EQ(player->hfacing, 55);
    EXPECT_EQ(player->vfacing, 0);

    // Pitch snaps by 45 only while the result stays within 90 either way: 45 up gives 90, 46 up
    // would pass it and stays; turning is set only when the pitch changed.
    const std::vector<std::tuple<double, bool, double>> pitch_snaps = {
        {45, true, 90}, {46, true, 46}, {-45, false, -90}, {-46, false, -46}, {0, true, 45}};
    for (const auto& [from, up, to] : pitch_snaps) {
        at(0, from);
        screen->turning = false;
        up ? screen->pitch_up(0, true) : screen->pitch_down(0, true);
        EXPECT_EQ(player->vfacing, to) << from;
        EXPECT_EQ(screen->turning, to != from) << from;
    }

    // At the limit a held step changes nothing but still counts as a change to report.
    screen->turn_mod = false;
    at(0, 90);
    screen->turning = false;
    player->turning_clock->set_elapsed(5);
    screen->pitch_up(0);
    EXPECT_EQ(player->vfacing, 90);
    // The step at 90 changed nothing but still marked a turn, so the stop speaks 90.
    screen->pitch_stop(0);
    EXPECT_EQ(last_spoken(), "turned to 90 degrees");
    player->turning_clock->set_elapsed(5);
    screen->pitch_down(0);
    // Down from 90 one step gives 89.
    EXPECT_EQ(player->vfacing, 89);
}

TEST_F(GameplayMovesTest, PressesStartWithASoundAndALockedPlayerStaysStill) {
    std::lock_guard lock(game().lock);
    // Presses without the modifier play the start sound but do not turn yet.
    screen->move_left(0, true);
    screen->pitch_down(0, true);
    EXPECT_EQ(plays("foley/turn/start.ogg"), 2);
    EXPECT_EQ(player->hfacing, 0);

    // Locked: no turn, pitch, reset, sound or speech.
    player->locked = true;
    at(90, 10, 40);
    screen->move_right(0, true);
    player->turning_clock->set_elapsed(5);
    screen->move_right(0);
    screen->pitch_up(0);
    screen->reset_pitch(0);
    screen->reset_bank(0);
    screen->turning = true;
    speech::speak("-");
    screen->turn_stop(0);
    EXPECT_EQ(plays("foley/turn/start.ogg"), 2);
    EXPECT_EQ(stop_sounds(), 0);
    EXPECT_EQ(last_spoken(), "-");
    EXPECT_FALSE(screen->turning) << "a stop still ends the turn";
    EXPECT_EQ(player->hfacing, 90);
    EXPECT_EQ(player->vfacing, 10);
    EXPECT_EQ(player->bfacing, 40);
}

TEST_F(GameplayMovesTest, ResettingPitchKeepsTheLeanAndResettingTheLeanKeepsThePitch) {
    std::lock_guard lock(game().lock);
    at(30, 20, 40);
    // Pitch goes to 0 and the lean stays at 40.
    screen->reset_pitch(0);
    EXPECT_EQ(last_spoken(), "You now have a pitch of 0 degrees");
    EXPECT_EQ(player->vfacing, 0);
    EXPECT_EQ(player->bfacing, 40);
    at(30, 20, 40);
    screen->reset_bank(0);
    EXPECT_EQ(last_spoken(), "You are now standing up streight");
    EXPECT_EQ(player->hfacing, 30);
    EXPECT_EQ(player->vfacing, 20);
    EXPECT_EQ(player->bfacing, 0);
    // One stop sound per reset, and neither leaves a turn marked.
    EXPECT_EQ(stop_sounds(), 2);
    EXPECT_FALSE(screen->turning);
}

// ---- weapons ------------------------------------------------------------------------------------------

TEST_F(GameplayMovesTest, TheFireKeysFireOnlyTheirKindOfWeaponAndOnlyInAMatch) {
    auto& handler = *client->event_handeler;
    {
        std::lock_guard lock(game().lock);
        // The rifle is automatic and the pistol not; both have fire_time 0 and five rounds.
        handler.add_weapon({{"name", "rifle"}, {"automatic", true}, {"fire_time", 0}, {"ammo", 5}});
        handler.add_weapon({{"name", "pistol"}, {"fire_time", 0}, {"ammo", 5}});
        screen->number_row(0, 1);  // outside a match: nothing
        EXPECT_FALSE(screen->wmanager->activeWeapon);
        // enter_match(nullptr) puts the screen in a match.
        handler.enter_match(nullptr);
        // Key 1 draws slot 0, sent as num 0.
        screen->number_row(0, 1);
        at(90, -10);
        screen->fire_weapon_non_automatic(0);  // the rifle fires only while held
        screen->fire_weapon_automatic(0);
        // Key 2 draws the pistol as num 1; only the non-automatic key fires it.
        screen->number_row(0, 2);
        screen->fire_weapon_automatic(0);
        screen->fire_weapon_non_automatic(0);
        handler.exit_match(nullptr);
        // Out of the match nothing fires.
        screen->fire_weapon_non_automatic(0);
    }
    // Draws go out on channel 7.
    EXPECT_EQ(sent_before_marker("draw_weapon"),
              (std::vector<std::string>{R"(7 {"event": "draw_weapon", "data": {"num": 0}})",
                                        R"(7 {"event": "draw_weapon", "data": {"num": 1}})"}));
    // Fires also go on channel 7, each with the heading and pitch at that moment.
    EXPECT_EQ(sent("weapon_fire", 0),
              (std::vector<std::string>{
                  R"(7 {"event": "weapon_fire", "data": {"name": "rifle", "angle": 90, "pitch": -10}})",
                  R"(7 {"event": "weapon_fire", "data": {"name": "pistol", "angle": 90, "pitch": -10}})"}));
}

TEST_F(GameplayMovesTest, AltOrKeyFourAsksForGameCoordinates) {
    auto& handler = *client->event_handeler;
    {
        std::lock_guard lock(game().lock);
        handler.add_weapon({{"name", "gun"}});
        screen->number_row(KMOD_LALT, 1);  // outside a match: nothing
        handler.enter_match(nullptr);
        // Key 4 with no modifier asks for player 4's coordinates instead of drawing.
        screen->number_row(KMOD_NONE, 4);
        // Alt with 1 to 3 asks too: Right Alt with 1 gives player 1, Left Alt with Shift and 3
        // gives player 3.
        screen->number_row(KMOD_RALT, 1);
        screen->number_row(KMOD_LALT | KMOD_SHIFT, 3);
        screen->number_row(KMOD_CTRL, 3);  // slot 2 is empty: ignored
    }
    // Three requests on channel 4, in key order.
    EXPECT_EQ(sent_before_marker("get_game_coords"),
              (std::vector<std::string>{R"(4 {"event": "get_game_coords", "data": {"player": 4}})",
                                        R"(4 {"event": "get_game_coords", "data": {"player": 1}})",
                                        R"(4 {"event": "get_game_coords", "data": {"player": 3}})"}));
    // The Alt rows drew nothing, so no draw message and nothing in hand.
    EXPECT_TRUE(sent("draw_weapon", 0).empty());
    std::lock_guard lock(game().lock);
    EXPECT_FALSE(screen->wmanager->activeWeapon);
}

// ---- beacons ------------------------------------------------------------------------------------------

TEST_F(GameplayMovesTest, BeaconsPauseResumeAndComeToPlayersThatLackOne) {
    std::lock_guard lock(game().lock);
    // A player at 1,1 with a beacon; its pitch is kept to compare after the resume.
    auto with_beacon = entity("ann", 1, 1, 0);
    with_beacon->set_player(true);
    give_beacon(*with_beacon);
    ASSERT_TRUE(with_beacon->beacon && with_beacon->beacon->source());
    const double pitch = with_beacon->beacon->source()->get_float(AL_PITCH);
    // Not a player, so it gets no beacon.
    auto creature = entity("wolf", 2, 2, 0);
    map->entities.put("ann", with_beacon);
    map->entities.put("wolf", creature);

    screen->toggle_beacons(0);  // the store's default is on
    EXPECT_EQ(last_spoken(), "beacons off");
    EXPECT_EQ(options::get("beacons"), false);
    // Turning off pauses existing beacons rather than removing them.
    EXPECT_EQ(with_beacon->beacon->source()->state(), AL_PAUSED);

    // A player added while beacons are off, without one.
    auto newcomer = entity("bob", 3, 3, 0);
    newcomer->set_player(true);
    map->entities.put("bob", newcomer);
    const auto first = with_beacon->beacon;
    screen->toggle_beacons(0);
    EXPECT_EQ(last_spoken(), "beacons on");
    EXPECT_EQ(options::get("beacons"), true);
    // Turning on resumes the same beacon at the same pitch.
    EXPECT_EQ(with_beacon->beacon, first);
    EXPECT_EQ(with_beacon->beacon->source()->state(), AL_PLAYING);
    EXPECT_DOUBLE_EQ(with_beacon->beacon->source()->get_float(AL_PITCH), pitch);
    EXPECT_FALSE(creature->beacon);
    // The newcomer gets one in category "players", marked force_to_destroy, with a pitch drawn
    // between 0.98 and 1.02 and its sound played once.
    ASSERT_TRUE(newcomer->beacon && newcomer->beacon->source());
    EXPECT_TRUE(newcomer->beacon->force_to_destroy);
    EXPECT_EQ(newcomer->beacon->cat, "players");
    const double drawn = newcomer->beacon->source()->get_float(AL_PITCH);
    EXPECT_GE(drawn, 0.98 - 1e-6);
    EXPECT_LE(drawn, 1.02 + 1e-6);
    EXPECT_EQ(count_of(*newcomer, "ui/beacon.ogg"), 1);
    EXPECT_FALSE(player->beacon) << "the user's own character never gets one";
}

}  // namespace
