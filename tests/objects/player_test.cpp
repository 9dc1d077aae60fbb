/*
 * Exercises Player on a grass floor spanning -10 to 10 at height 0. Some tests call connect() to
 * attach a polling client to a test GameServer. Those tests check that steps and fall levels are
 * sent as exact JSON text on channel 4, and that health reports go on channel 0. Other tests cover
 * a new character's defaults, the lean check before walking, fall damage, the health freeze while
 * lock_weapon is set, and the cleanup when a Gameplay screen is popped. sent() waits for the first
 * server message carrying a given event and returns its channel and raw bytes.
 */
#include "objects/player.h"

#include "audio_manager.h"
#include "camera.h"
#include "clock.h"
#include "game.h"
#include "gameplay.h"
#include "networking.h"
#include "speech.h"
#include "objects/world_fixture.h"
#include "support/game_server.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

using test_support::GameServer;

class PlayerTest : public test_support::WorldTest {
protected:
    // The floor is placed before the player is constructed, and the map records the player as its
    // own.
    void SetUp() override {
        WorldTest::SetUp();
        tiles(-10, 10, -10, 10, 0, 0, "grass");
        player = std::make_shared<Player>(game(), map.get(), 0, 0, 0);
        map->player = player;
    }
    // The player and client are released before the base fixture tears down the world underneath
    // them.
    void TearDown() override {
        player.reset();
        client.reset();
        WorldTest::TearDown();
    }
    void connect() { client = test_support::connect_polling_client(game(), *server); }
    // The raw text of the first message named `event`, with its channel.
    std::pair<int, std::string> sent(const std::string& event) {
        // When no message arrives, {-1, ""} is returned so that comparisons fail with a readable
        // mismatch rather than dereferencing an empty result.
        auto message = server->wait_for(event);
        if (!message) return {-1, ""};
        return {message->channel, message->bytes};
    }

    // Each test gets its own server, so messages never carry over between tests.
    std::unique_ptr<GameServer> server = std::make_unique<GameServer>();
    std::shared_ptr<Client> client;
    std::shared_ptr<Player> player;
};

TEST_F(PlayerTest, ANewCharacterIsTheUsersWithAQuietVoice) {
    // A freshly built character is expected to be the user's, named "None", with movetime 270, the
    // weapon locked, unlocked movement and a voice gain of 0.1.
    auto fresh = std::make_shared<Player>(game(), map.get(), 1, 2, 0, 100, false);
    EXPECT_TRUE(fresh->player());
    EXPECT_TRUE(fresh->is_user);
    EXPECT_EQ(fresh->name, "None");
    EXPECT_EQ(fresh->movetime, 270);
    EXPECT_TRUE(fresh->lock_weapon);
    EXPECT_FALSE(fresh->locked);
    ASSERT_TRUE(fresh->vc_source);
    EXPECT_NEAR(fresh->vc_source->gain(), 0.1, 1e-9);
}

// A lean of up to 30 degrees either way lets the step through. A lean of 31 or more refuses it
// with the spoken warning, and a locked player gets nullopt. At (5,5) the deep water tile lets
// even a lean of 60 pass without the warning.
TEST_F(PlayerTest, LeaningTooFarOnDryGroundRefusesTheStep) {
    tile(5, 5, 0, "deep_water");
    const struct {
        double x, lean;
        bool locked;
        std::optional<bool> result;
        bool message;
    } cases[] = {
        {0, 29, false, true, false},          {0, -29, false, true, false},          {0, 30, false, std::nullopt, false},
        {0, -30, false, std::nullopt, false}, {0, 31, false, std::nullopt, true},    {0, -45, false, std::nullopt, true},
        {0, 31, true, std::nullopt, true},    {0, 0, true, std::nullopt, false},     {5, 60, false, true, false},
    };
    for (const auto& c : cases) {
        // Speech history is cleared so that last_spoken reflects only the current case.
        speech::clear_history_for_tests();
        player->x = c.x;
        // y is copied from x so that the case with x equal to 5 stands on the deep water tile at
        // (5,5).
        player->y = c.x;
        player->z = 0;
        player->locked = c.locked;
        player->stunned = false;
        player->face(90, 0, c.lean);
        EXPECT_EQ(player->walk(false, false, false, false, false, "walk", true), c.result) << c.lean;
        const bool told = last_spoken() == "you are unbalanced, perhaps streighten up first? ";
        EXPECT_EQ(told, c.message) << c.lean << (c.locked ? " locked" : "");
    }
}

// A run step facing 90 degrees goes from the origin to x 1, and the report carries the position
// after the step with mode "run".
TEST_F(PlayerTest, AStepIsReportedWithThePositionAfterIt) {
    connect();
    player->face(90, 0);
    EXPECT_EQ(player->walk(false, false, false, false, false, "run", true), std::optional<bool>(true));
    EXPECT_EQ(sent("move"), (std::pair<int, std::string>{
                                4, R"({"event": "move", "data": {"x": 1, "y": 0, "z": 0, "play_sound": true, "mode": "run"}})"}));
}

// The wall at (0,1) blocks the step, so walk returns false. Neither that failed step nor a move
// with send set to false may produce a "move" message.
TEST_F(PlayerTest, ABlockedStepOrAMoveWithoutSendReportsNothing) {
    connect();
    tile(0, 1, 0, "wall");
    EXPECT_EQ(player->walk(false, false, false, false, false, "walk", true), std::optional<bool>(false));
    player->move(2, 2, 0, true, "walk", false);
    player->move(3, 3, 0);
    player->send_movement("walk");  // a marker: the first "move" the server sees must be this one
    EXPECT_EQ(sent("move").second,
              R"({"event": "move", "data": {"x": 3, "y": 3, "z": 0, "play_sound": true, "mode": "walk"}})");
}

// Sending without a connection must not throw, and the move itself must still take effect.
TEST_F(PlayerTest, MovingWithSendButNoConnectionSendsNothing) {
    player->move(4, 4, 0, true, "walk", true);
    EXPECT_EQ(player->x, 4);
}

// Air fills levels 1 to 3, so placing the player at z 3 starts a fall. Setting the fall clock to
// 80 lets one loop drop a single level, which is reported at z 2 with play_sound false.
TEST_F(PlayerTest, FallStepsOfTheUserAreReportedWithoutStepSounds) {
    connect();
    tiles(-10, 10, -10, 10, 1, 3, "air");
    player->move(0, 0, 3, false);
    ASSERT_TRUE(player->falling);
    player->fall_clock->set_elapsed(80);
    player->loop();
    EXPECT_EQ(sent("move"), (std::pair<int, std::string>{
                                4, R"({"event": "move", "data": {"x": 0, "y": 0, "z": 2, "play_sound": false, "mode": "walk"}})"}));
}

// The damage comes from a random draw, so each distance is tried 60 times. A fall of 10 costs 2 to
// 8 whole points, and a fall of 3 costs 0 to 4.5 in half-point steps. Every landing clears
// fall_distance and stuns the player.
TEST_F(PlayerTest, ALandingCostsHealthByTheFallsLength) {
    player->lock_weapon = false;
    const struct {
        int distance;
        std::set<double> outcomes;
    } cases[] = {
        {10, {92, 93, 94, 95, 96, 97, 98}},
        {3, {95.5, 96.5, 97.5, 98.5, 99.5, 100}},
    };
    for (const auto& c : cases) {
        std::set<double> seen;
        for (int i = 0; i < 60; ++i) {
            player->set_hp(100);
            player->fall_distance = c.distance;
            player->falling = true;
            player->fall_stop();
            EXPECT_TRUE(c.outcomes.contains(player->hp())) << c.distance << ": " << player->hp();
            EXPECT_EQ(player->fall_distance, 0);
            EXPECT_TRUE(player->stunned);
            seen.insert(player->hp());
        }
        EXPECT_GT(seen.size(), 2u) << "the damage should vary";
    }
    // The death/start sound must have been heard at least once across the landings above.
    EXPECT_GE(count_of(*player, "death/start.ogg"), 1);
}

// Damage larger than the remaining health is ignored, and the unchanged value of 1 is still
// reported. With lock_weapon set, health stays frozen, and the second report must also be 1.
// eventually() polls until both reports have reached the server.
TEST_F(PlayerTest, TheLandingReportsHealthBeforeRestoringIt) {
    connect();
    player->lock_weapon = false;
    player->set_hp(1);
    player->fall_distance = 200;  // damage far beyond the health: ignored, reported unchanged
    player->fall_stop();
    EXPECT_EQ(player->hp(), 1);
    EXPECT_EQ(sent("set_hp"), (std::pair<int, std::string>{0, R"({"event": "set_hp", "data": {"amount": 1}})"}));

    player->lock_weapon = true;
    player->fall_distance = 10;
    player->fall_stop();
    EXPECT_EQ(player->hp(), 1) << "frozen outside a match";
    std::vector<std::string> reports;
    EXPECT_TRUE(test_support::eventually([&] {
        reports.clear();
        for (const auto& message : server->messages())
            if (message.event() == "set_hp") reports.push_back(message.bytes);
        return reports.size() == 2;
    }));
    EXPECT_EQ(reports.back(), R"({"event": "set_hp", "data": {"amount": 1}})");
}

// Health is sent as a floating-point number. For a fall of 10 the value lies between 92.0 and
// 98.0, so a trailing ".0" must be present.
TEST_F(PlayerTest, ADamagedHealthIsReportedAsARealNumber) {
    connect();
    player->lock_weapon = false;
    player->fall_distance = 10;
    player->fall_stop();
    auto [channel, bytes] = sent("set_hp");
    EXPECT_EQ(channel, 0);
    EXPECT_TRUE(std::regex_match(bytes, std::regex(R"(\{"event": "set_hp", "data": \{"amount": 9[2-8]\.0\}\})"))) << bytes;
}

// lock_weapon starts out true, which holds health at 100. Once it is cleared, values outside 0 to
// 100 are refused and 0 is accepted.
TEST_F(PlayerTest, HealthIsFrozenOutsideAMatch) {
    player->set_hp(50);
    EXPECT_EQ(player->hp(), 100);
    player->lock_weapon = false;
    for (double refused : {101.0, -1.0}) player->set_hp(refused);
    EXPECT_EQ(player->hp(), 100);
    player->set_hp(0);
    EXPECT_EQ(player->hp(), 0);
}

// Building the Gameplay screen creates a player with two sources. Popping the screen marks the
// player destroyed and drops its voice, and the sources go once the releases have finished.
TEST_F(PlayerTest, TheCharacterGoesWithItsScreen) {
    const int before = al::Context::live_sources();
    auto screen = std::make_shared<Gameplay>(game());
    auto character = screen->player;
    EXPECT_EQ(al::Context::live_sources(), before + 2);
    game().append(screen);
    game().pop();
    EXPECT_TRUE(character->destroyed);
    EXPECT_FALSE(character->has_voice());
    // The sources go with the voice decoder, once the engine has joined it.
    game().audio_mngr->finish_releases();
    EXPECT_EQ(al::Context::live_sources(), before);
    // The camera still follows it harmlessly, and the next screen starts afresh.
    character->move(1, 1, 0);
    auto next = std::make_shared<Gameplay>(game());
    game().append(next);
    next->player->move(2, 2, 0);
    EXPECT_EQ(game().audio_mngr->position(), (al::Vec3{2, 2, 0}));
    frames(3);
}

}  // namespace
