// One weapon: its fire interval and magazine, the shell drop, recoil, reloads and the reload
// measurement, on the null output device; what it tells the server, on a scripted server.
#include "weapons/weapon.h"

#include "audio_manager.h"
#include "clock.h"
#include "consts.h"
#include "event_handeler.h"
#include "gameplay.h"
#include "networking.h"
#include "objects/player.h"
#include "support/audio_env.h"
#include "support/game_driver.h"
#include "support/game_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using test_support::GameServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WeaponTest : public test_support::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // A screen, so that frames run and advance the clocks.
        game().append(std::make_shared<State>(game()));
        frame({}, 0);
    }
    void TearDown() override {
        screen_.reset();
        client_.reset();
        GameTest::TearDown();
    }
    // A connection, so that what the weapons send reaches `server`. Call before `screen`.
    void connect() {
        server_ = std::make_unique<GameServer>();
        client_ = test_support::connect_polling_client(game(), *server_);
    }
    Gameplay& screen() {
        if (!screen_)
            screen_ = std::make_shared<Gameplay>(game(), client_ ? std::optional(client_->serial) : std::nullopt);
        return *screen_;
    }
    Player& player() { return *screen().player; }
    // Lets exactly `ms` of frame time pass. A frame advances the clocks by the length of the
    // frame before it, so a frame of `ms` is followed by one of none.
    void pass(double ms) {
        frame({}, ms);
        frame({}, 0);
    }
    WeaponPtr make(const Json& record) { return weapon::from_record(game(), screen(), record); }
    // A weapon whose clocks already allow a shot and a reload.
    WeaponPtr ready(const Json& record) {
        auto w = make(record);
        w->fire_clock.set_elapsed(1e9);
        w->reload_clock.set_elapsed(1e9);
        return w;
    }
    // Every message the server got before a marker sent now, in order.
    std::vector<GameServer::Message> sent() {
        client_->send(0, "marker");
        EXPECT_TRUE(server_->wait_for("marker"));
        auto all = server_->messages();
        all.pop_back();
        return all;
    }

    std::unique_ptr<GameServer> server_;
    std::shared_ptr<Client> client_;
    std::shared_ptr<Gameplay> screen_;
};

TEST_F(WeaponTest, ARecordWithOnlyANameTakesEveryDefault) {
    auto w = make({{"name", "pistol"}});
    EXPECT_EQ(w->name, "pistol");
    EXPECT_EQ(w->owner, screen().player);
    EXPECT_FALSE(w->melee);
    EXPECT_FALSE(w->automatic);
    EXPECT_EQ(w->fire_path, "/fire");
    EXPECT_EQ(w->speed_reload_path, "/speed_reload");
    EXPECT_EQ(w->fire_time, 1000);
    EXPECT_EQ(w->reload_time, 1000);
    EXPECT_FALSE(w->speed_reload_time);
    EXPECT_EQ(w->shot_cost, 1);
    EXPECT_EQ(w->ammo, 10);
    EXPECT_EQ(w->reserved_ammo, 10);
    EXPECT_EQ(w->max_ammo, 10);
    EXPECT_EQ(w->recoil_chance, 0);
    EXPECT_FALSE(w->locked);
}

TEST_F(WeaponTest, ARecordThatCannotBeAWeaponIsRefused) {
    const std::vector<Json> records = {
        Json::array({"pistol"}),
        {{"melee", true}},
        {{"name", 7}},
        {{"name", "pistol"}, {"damage", 30}},
        {{"name", "pistol"}, {"ammo", "10"}},
        {{"name", "pistol"}, {"melee", 1}},
        {{"name", "pistol"}, {"sounds_path", nullptr}},
    };
    for (const Json& record : records) EXPECT_THROW(make(record), BadEventData) << record.dump();
}

TEST_F(WeaponTest, ShotsKeepTheirIntervalAndSpendTheMagazine) {
    connect();
    auto w = make({{"name", "pistol"}, {"sounds_path", "weapons/pistol"}, {"ammo", 2}, {"shot_cost", 1}});
    pass(999);
    w->fire();  // a new weapon waits a whole interval
    EXPECT_EQ(w->ammo, 2);
    pass(1);
    w->fire();
    w->fire();  // at once again: too early
    EXPECT_EQ(w->ammo, 1);
    pass(1000);
    w->fire();
    EXPECT_EQ(w->ammo, 0);
    pass(1000);
    w->fire();  // empty: a click, nothing sent
    EXPECT_EQ(w->ammo, 0);
    EXPECT_EQ(w->fire_clock.elapsed(), 0);  // the click restarted the interval
    int shots = 0;
    for (const auto& message : sent()) shots += message.event() == "weapon_fire";
    EXPECT_EQ(shots, 2);
}

// However many weapons the server adds, the frame advances no clock for them: each reads its
// intervals against the one clock of its manager.
TEST_F(WeaponTest, WeaponsAddNoClockToTheFrame) {
    screen();
    const std::size_t before = game().live_clock_count();
    std::vector<WeaponPtr> many;
    for (int i = 0; i < 100; ++i) many.push_back(make({{"name", "pistol"}}));
    EXPECT_EQ(game().live_clock_count(), before);
    pass(1000);
    many.back()->fire();
    EXPECT_EQ(many.back()->ammo, 9);
}

TEST_F(WeaponTest, DoubleTapHalvesTheIntervalExactly) {
    for (const auto& [gap, fires] : std::vector<std::pair<double, bool>>{{500, true}, {499, false}}) {
        auto w = ready({{"name", "pistol"}, {"fire_time", 1000}});
        player().double_tap_root_beer = true;
        w->fire();
        pass(gap);
        w->fire();
        EXPECT_EQ(w->ammo, fires ? 8 : 9) << gap;
    }
    auto odd = ready({{"name", "smg"}, {"fire_time", 75}});
    odd->fire();
    odd->fire_clock.set_elapsed(37.5);
    odd->fire();
    EXPECT_EQ(odd->ammo, 8);
}

TEST_F(WeaponTest, TheShellFallsOneTileToTheShootersRight) {
    const std::vector<std::pair<double, std::pair<int, int>>> cases = {
        {45, {1, 0}},  {135, {0, -1}}, {225, {-1, 0}}, {315, {0, 1}}, {45.5, {0, -1}},
        {0, {1, 0}},   {359.5, {1, 0}}, {-10, {1, 0}}, {270, {0, 1}}, {180, {-1, 0}},
    };
    for (const auto& [heading, offset] : cases) EXPECT_EQ(weapon::shell_offset(heading), offset) << heading;
}

TEST_F(WeaponTest, EmptyAndLockedWeaponsAndMeleeWeapons) {
    auto short_of_rounds = ready({{"name", "shotgun"}, {"ammo", 1}, {"shot_cost", 2}});
    short_of_rounds->fire();
    short_of_rounds->reload();
    EXPECT_EQ(short_of_rounds->ammo, 1);
    EXPECT_FALSE(short_of_rounds->locked);

    auto locked = ready({{"name", "pistol"}});
    locked->locked = true;
    locked->fire();
    EXPECT_EQ(locked->ammo, 10);
    EXPECT_EQ(locked->fire_clock.elapsed(), 1e9);  // not even a click

    auto knife = ready({{"name", "knife"}, {"melee", true}, {"ammo", 0}});
    knife->fire();
    knife->reload();
    EXPECT_EQ(knife->ammo, -1);  // counted down, never reloaded
    EXPECT_FALSE(knife->locked);
}

TEST_F(WeaponTest, RecoilIsAChanceInAHundred) {
    game().audio_mngr->muted = true;  // a thousand recoil sounds would only fill the log
    auto never = ready({{"name", "pistol"}, {"recoil_chance", 0}});
    auto always = ready({{"name", "rifle"}, {"recoil_chance", 100}});
    for (int pull = 0; pull < 1000; ++pull) {
        player().face(100, 20, 50);
        never->recoil();
        EXPECT_EQ(player().bfacing, 50);
        EXPECT_EQ(player().hfacing, 100);
        always->recoil();
        // The lean is replaced, never added to; heading and pitch are kicked from where they were.
        ASSERT_GE(player().bfacing, -13);
        ASSERT_LE(player().bfacing, 13);
        ASSERT_LE(std::abs(player().hfacing - 100), 13);
        ASSERT_LE(std::abs(player().vfacing - 20), 13);
    }
}

TEST_F(WeaponTest, AReloadFillsTheMagazineFromTheReserve) {
    struct Case {
        double ammo, reserve, max;
        double ammo_after, reserve_after;
    };
    const std::vector<Case> cases = {
        {0, 25, 10, 10, 15},   // a full magazine from a large reserve
        {-2, 25, 10, 10, 15},  // what was overdrawn is not carried over
        {0, 4, 10, 4, 0},      // a small reserve goes in whole
        {-2, 4, 10, 2, 0},     // an overdrawn magazine is made up from it first
    };
    for (const Case& c : cases) {
        auto w = ready({{"name", "pistol"}, {"ammo", c.ammo}, {"reserved_ammo", c.reserve}, {"max_ammo", c.max}});
        w->reload();
        EXPECT_EQ(w->ammo, c.ammo_after) << c.ammo << " " << c.reserve;
        EXPECT_EQ(w->reserved_ammo, c.reserve_after) << c.ammo << " " << c.reserve;
    }
    auto loaded = ready({{"name", "pistol"}, {"ammo", 1}});
    loaded->reload();
    auto dry = ready({{"name", "pistol"}, {"ammo", 0}, {"reserved_ammo", 0}});
    dry->reload();
    EXPECT_EQ(loaded->ammo, 1);
    EXPECT_EQ(dry->ammo, 0);
    EXPECT_FALSE(loaded->locked || dry->locked);
}

TEST_F(WeaponTest, AReloadKeepsTheWeaponBusyForItsTimeAndTheSpeedPerkUsesItsOwn) {
    struct Case {
        bool perk;
        std::optional<double> speed_time;
        double busy_ms;
    };
    // Without a speed reload time the perk reloads in the normal time.
    for (const Case& c : {Case{false, 300, 1000}, Case{true, 300, 300}, Case{true, std::nullopt, 1000}}) {
        auto w = ready({{"name", "pistol"}, {"ammo", 0}, {"reload_time", 1000}});
        w->speed_reload_time = c.speed_time;
        player().speed_cola = c.perk;
        w->reload();
        EXPECT_TRUE(w->locked);
        pass(c.busy_ms - 1);
        EXPECT_TRUE(w->locked) << c.busy_ms;
        pass(1);
        EXPECT_FALSE(w->locked) << c.busy_ms;
        w->ammo = 0;
        w->reload();  // the reload clock was restarted: too early for another
        EXPECT_EQ(w->ammo, 0);
    }
}

TEST_F(WeaponTest, ReloadTimesAreMeasuredFromTheReloadSounds) {
    auto measured = make({{"name", "pistol"}, {"sounds_path", "weapons/pistol"}, {"reload_time", -1}});
    EXPECT_GT(measured->reload_time, 0);
    ASSERT_TRUE(measured->speed_reload_time);
    EXPECT_GT(*measured->speed_reload_time, 0);
    const double expected = game().audio_mngr->load_buffer("weapons/pistol/reload/1.ogg")->seconds() * 1000;
    EXPECT_DOUBLE_EQ(measured->reload_time, expected);

    // No such folder: the time stays -1, so nothing holds a reload back and its lock is gone
    // at the next pass over the delayed calls.
    auto unmeasured = make({{"name", "pistol"}, {"sounds_path", "weapons/none"}, {"reload_time", -1}, {"ammo", 0}});
    EXPECT_EQ(unmeasured->reload_time, -1);
    EXPECT_FALSE(unmeasured->speed_reload_time);
    unmeasured->reload();
    EXPECT_TRUE(unmeasured->locked);
    EXPECT_EQ(unmeasured->ammo, 10);
    pass(0);
    EXPECT_FALSE(unmeasured->locked);
}

// A measured length is kept for the file, but a file written again is measured again, also when
// it keeps its size and gets its old time of writing back (as tar, `rsync -a` and unzip do).
TEST_F(WeaponTest, AReloadSoundWrittenAgainUnderItsOldTimeOfWritingIsMeasuredAgain) {
    test_support::TempDir folder;
    const fs::path sound = folder.path() / "data/weapons/restored/reload/1.ogg";
    fs::create_directories(sound.parent_path());
    fs::copy_file(test_support::data_file("audio/tone.ogg"), sound);  // 500 ms
    std::string shorter = test_support::read_file(test_support::data_file("audio/stereo.ogg"));  // 100 ms
    ASSERT_LT(shorter.size(), fs::file_size(sound));
    shorter.resize(fs::file_size(sound), '\0');  // trailing bytes that are no page are skipped
    test_support::wait_until_settled(sound);
    screen();  // made in the usual working folder
    test_support::ScopedWorkdir workdir(folder.path());
    const Json record = {{"name", "pistol"}, {"sounds_path", "weapons/restored"}, {"reload_time", -1}};

    EXPECT_DOUBLE_EQ(make(record)->reload_time, 500);
    const fs::file_time_type written = fs::last_write_time(sound);
    std::ofstream(sound, std::ios::binary | std::ios::trunc) << shorter;
    fs::last_write_time(sound, written);
    EXPECT_DOUBLE_EQ(make(record)->reload_time, 100);
}

TEST_F(WeaponTest, AFolderOutsideTheDataFolderIsRefusedWithOneLineAndSilence) {
    for (const std::string folder : {"../../etc", "/etc", "weapons/../../.."}) {
        testing::internal::CaptureStderr();
        auto w = ready({{"name", "pistol"}, {"sounds_path", folder}, {"reload_time", -1}});
        const std::string measuring = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w->reload_time, -1) << folder;
        const auto refused = measuring.find("refused sound path");
        EXPECT_NE(refused, std::string::npos) << measuring;
        EXPECT_EQ(measuring.find("refused sound path", refused + 1), std::string::npos) << measuring;

        testing::internal::CaptureStderr();
        w->fire();
        const std::string firing = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w->ammo, 9);  // the shot still counts
        EXPECT_NE(firing.find("refused sound path"), std::string::npos) << firing;
        EXPECT_EQ(firing.find("refused sound path", firing.find("refused sound path") + 1), std::string::npos)
            << firing;
    }
}

TEST_F(WeaponTest, TheServerHearsOfEveryShotAndReloadOnTheWeaponChannel) {
    connect();
    auto w = ready({{"name", "pistol"}, {"sounds_path", "weapons/pistol"}, {"ammo", 1}, {"reserved_ammo", 5}});
    w->fire(90, -12.5);
    w->reload();
    w->fire(0, 0);  // locked by the reload: nothing
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].channel, consts::CHANNEL_WEAPONS);
    EXPECT_EQ(messages[0].bytes,
              R"({"event": "weapon_fire", "data": {"name": "pistol", "angle": 90, "pitch": -12.5}})");
    EXPECT_EQ(messages[1].channel, consts::CHANNEL_WEAPONS);
    EXPECT_EQ(messages[1].bytes, R"({"event": "weapon_reload", "data": {"name": "pistol"}})");
}

TEST(WeaponCountText, WholeCountsAreSpokenWithoutAPoint) {
    const std::vector<std::pair<double, std::string>> cases = {
        {7, "7"},   {0, "0"},   {-0.0, "0"}, {-2, "-2"}, {7.5, "7.5"},
        {30, "30"}, {1e15, "1000000000000000"}, {1e20, "1e+20"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(weapons::count_text(count), text) << count;
}

}  // namespace
