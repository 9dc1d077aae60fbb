// The weapon slots: switching, firing and reloading the weapon in hand, the spoken counts and
// the server's changes to the slots; what the switch tells the server, on a scripted server.
#include "weapons/weaponmanager.h"

#include "clock.h"
#include "speech.h"
#include "consts.h"
#include "gameplay.h"
#include "networking.h"
#include "objects/player.h"
#include "support/game_driver.h"
#include "support/game_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_support::GameServer;

// Each test gets a Gameplay screen linked to a scripted server through a polling client, with
// pistol, rifle and knife in slots 0 to 2 and nothing in hand.
class WeaponManagerTest : public test_support::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // The client is made before the screen because the screen is built with the client's
        // serial.
        client = test_support::connect_polling_client(game(), server);
        screen = std::make_shared<Gameplay>(game(), client->serial);
        // add appends in order, so the slots are pistol 0, rifle 1 and knife 2; no weapon is
        // drawn, which later tests rely on when they act with empty hands.
        for (const char* name : {"pistol", "rifle", "knife"}) manager().add(make(name));
        // make builds a plain weapon from a name, so the knife is marked melee afterwards.
        manager().weapons[2]->melee = true;
        // Cleared after setup so that spoken() in each test reports only what the test itself
        // caused.
        speech::clear_history_for_tests();
    }
    void TearDown() override {
        // The screen is dropped before the client it was built with, and both before the game is
        // torn down.
        screen.reset();
        client.reset();
        GameTest::TearDown();
    }
    weaponManager& manager() { return *screen->wmanager; }
    Player& player() { return *screen->player; }
    // A weapon ready to fire and reload at once.
    WeaponPtr make(const std::string& name) {
        // Built straight from a name, so every other field takes its default: 10 rounds loaded and
        // 10 in reserve, as the tests expect.
        auto w = std::make_shared<weapon>(game(), *screen, name);
        // An elapsed time far past any interval lets the first fire and the first reload go ahead
        // at once.
        w->fire_clock.set_elapsed(1e9);
        w->reload_clock.set_elapsed(1e9);
        return w;
    }
    // Gives "none" when no weapon is in hand, so a test can compare names without checking for
    // null.
    std::string name_in_hand() { return manager().activeWeapon ? manager().activeWeapon->name : "none"; }
    // The "draw_weapon" messages the server got before a marker sent now.
    std::vector<std::string> draws() {
        // The server receives messages in order, so once the marker has arrived every earlier send
        // has too; only draw_weapon messages are kept, and each must come on the weapons channel.
        client->send(0, "marker");
        EXPECT_TRUE(server.wait_for("marker"));
        std::vector<std::string> found;
        for (const auto& message : server.messages())
            if (message.event() == "draw_weapon") {
                EXPECT_EQ(message.channel, consts::CHANNEL_WEAPONS);
                found.push_back(message.bytes);
            }
        return found;
    }

    GameServer server;
    std::shared_ptr<Client> client;
    std::shared_ptr<Gameplay> screen;
};

TEST_F(WeaponManagerTest, ASwitchDrawsSpeaksAndTellsTheServerTheSlotAsGiven) {
    // A switch speaks the weapon's name and sends the slot; passing false as the second argument
    // still speaks but sends nothing, so the pistol is missing from the draws.
    manager().switchWeapon(1);
    EXPECT_EQ(name_in_hand(), "rifle");
    manager().switchWeapon(0, false);
    EXPECT_EQ(name_in_hand(), "pistol");
    // Slot -1 resolves to the last slot, the knife, yet the message carries -1 exactly as given.
    manager().switchWeapon(-1);
    EXPECT_EQ(name_in_hand(), "knife");
    manager().switchWeapon(-1);  // the weapon in hand again: spoken and sent again
    EXPECT_EQ(spoken(), (std::vector<std::string>{"rifle", "pistol", "knife", "knife"}));
    EXPECT_EQ(draws(), (std::vector<std::string>{R"({"event": "draw_weapon", "data": {"num": 1}})",
                                                 R"({"event": "draw_weapon", "data": {"num": -1}})",
                                                 R"({"event": "draw_weapon", "data": {"num": -1}})"}));
}

TEST_F(WeaponManagerTest, AMissingSlotOrABusyHandSwitchesNothing) {
    manager().switchWeapon(0);
    speech::clear_history_for_tests();
    // Slots past either end (5, 3, -4) and anything that is not a whole number (1.5, "1", true,
    // null) are ignored without speech.
    for (const Json& slot : {Json(5), Json(3), Json(-4), Json(1.5), Json("1"), Json(true), Json(nullptr)})
        manager().switchWeapon(slot);
    // A locked weapon or a locked player blocks the switch, so the only draw sent is the first
    // switch to slot 0.
    manager().activeWeapon->locked = true;  // a reload in progress
    manager().switchWeapon(1);
    manager().activeWeapon->locked = false;
    player().locked = true;  // dead
    manager().switchWeapon(1);
    EXPECT_EQ(name_in_hand(), "pistol");
    EXPECT_TRUE(spoken().empty());
    EXPECT_EQ(draws().size(), 1u);
}

TEST_F(WeaponManagerTest, CountsAreSpokenForTheWeaponInHand) {
    // With no weapon in hand, checkAmmo says nothing at all.
    manager().checkAmmo();  // nothing in hand: nothing said
    EXPECT_TRUE(spoken().empty());
    manager().switchWeapon(0, false);
    manager().activeWeapon->ammo = 7;
    manager().checkAmmo();
    manager().checkReserves();
    // modify on slot 0 changes the weapon in hand, so the next check reads 30.
    manager().modify(0, {{"ammo", 30}});
    manager().checkAmmo();
    // checkReserves on a melee weapon speaks a fixed line in place of a count.
    manager().switchWeapon(2, false);
    manager().checkReserves();
    // With the player locked, checkAmmo is silent; the expected list ends with the melee line.
    player().locked = true;
    manager().checkAmmo();
    EXPECT_EQ(spoken(), (std::vector<std::string>{"pistol", "7 ammo currently loaded. ",
                                                  "10 ammo currently in reserve. ", "30 ammo currently loaded. ",
                                                  "knife", "No ammunition is needed for melee weapons!"}));
}

TEST_F(WeaponManagerTest, ModifySetsOnlyTheWeaponsOwnFieldsWithTheirKinds) {
    testing::internal::CaptureStderr();
    // Slot -1 is the knife. Known fields of the right kind are set; damage, the text for
    // reserved_ammo and the number for locked change nothing, and stderr must hold exactly four
    // lines.
    manager().modify(-1, {{"ammo", 3},
                          {"sounds_path", "weapons/rifle"},
                          {"damage", 9},
                          {"reserved_ammo", "many"},
                          {"melee", false},
                          {"fire_path", "weapons/rifle/fire"},
                          {"speed_reload_time", 250},
                          {"locked", 1}});
    const std::string log = testing::internal::GetCapturedStderr();
    const weapon& knife = *manager().weapons[2];
    EXPECT_EQ(knife.ammo, 3);
    EXPECT_FALSE(knife.melee);
    EXPECT_EQ(knife.fire_path, "weapons/rifle/fire");
    EXPECT_EQ(knife.dry_fire_path, "/dry");  // a sounds_path derives nothing
    EXPECT_EQ(knife.speed_reload_time, 250);
    EXPECT_EQ(knife.reserved_ammo, 10);
    EXPECT_FALSE(knife.locked);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;

    // Slots outside the list, or no whole number, change nothing.
    for (const Json& slot : {Json(7), Json(-4), Json(0.5), Json("0")}) manager().modify(slot, {{"ammo", 99}});
    for (const auto& w : manager().weapons) EXPECT_NE(w->ammo, 99);
    // 1.0 counts as a whole number, so it selects slot 1.
    manager().modify(1.0, {{"ammo", 4}});
    EXPECT_EQ(manager().weapons[1]->ammo, 4);
}

TEST_F(WeaponManagerTest, ReplaceTakesTheSlotButLeavesTheOldWeaponInHand) {
    auto in_hand = [&] { return manager().activeWeapon; };
    // After clear the hands are empty, so replace on -1 has no slot to take and appends.
    manager().clear();
    manager().replace(make("first"), -1);  // empty hands: appended
    ASSERT_EQ(manager().weapons.size(), 1u);
    for (const char* name : {"second", "third"}) manager().add(make(name));
    manager().switchWeapon(2, false);
    const WeaponPtr old = in_hand();
    // Slot 2 gets the new weapon, but the old one stays in hand and fire still goes to it, as the
    // ammo counts show.
    manager().replace(make("new third"), -1);
    EXPECT_EQ(manager().weapons[2]->name, "new third");
    EXPECT_EQ(in_hand(), old);
    manager().fire();
    EXPECT_EQ(old->ammo, 9);
    EXPECT_EQ(manager().weapons[2]->ammo, 10);
    // Once the weapon in hand is in no slot, replace on -1 appends instead of taking the last
    // slot.
    manager().replace(make("fourth"), -1);  // the weapon in hand is in no slot: appended
    ASSERT_EQ(manager().weapons.size(), 4u);
    EXPECT_EQ(manager().weapons[3]->name, "fourth");

    // With four slots, -3 counts back from the end to slot 1; 4, -5 and 1.5 are ignored.
    manager().replace(make("second again"), -3);
    EXPECT_EQ(manager().weapons[1]->name, "second again");
    for (const Json& slot : {Json(4), Json(-5), Json(1.5)}) manager().replace(make("nowhere"), slot);
    EXPECT_EQ(manager().weapons.size(), 4u);
    EXPECT_FALSE(manager().find_by_name("nowhere"));
}

TEST_F(WeaponManagerTest, ActionsNeedAWeaponInHandAndAnUnlockedOwner) {
    // With nothing in hand, fire and reload change no weapon.
    manager().fire();
    manager().reload();
    for (const auto& w : manager().weapons) EXPECT_EQ(w->ammo, 10);
    manager().switchWeapon(0, false);
    // A locked player cannot fire; once unlocked, the shot spends one round.
    player().locked = true;
    manager().fire();
    EXPECT_EQ(manager().activeWeapon->ammo, 10);
    player().locked = false;
    manager().fire(90, 0);
    EXPECT_EQ(manager().activeWeapon->ammo, 9);
    manager().activeWeapon->ammo = 0;
    // Reloading from 0 fills the magazine from the default reserve of 10.
    manager().reload();
    EXPECT_EQ(manager().activeWeapon->ammo, 10);
    manager().clear();
    EXPECT_FALSE(manager().activeWeapon);
    EXPECT_TRUE(manager().weapons.empty());
    // Fire with empty hands after clear, which must be a harmless no-op.
    manager().fire();
}

TEST_F(WeaponManagerTest, FindByNameGivesTheLowestSlot) {
    // With two weapons named pistol, the lookup returns the one in the lower slot, and it is
    // case-sensitive.
    manager().add(make("pistol"));
    EXPECT_EQ(manager().find_by_name("pistol"), manager().weapons[0]);
    EXPECT_FALSE(manager().find_by_name("Pistol"));
}

}  // namespace
