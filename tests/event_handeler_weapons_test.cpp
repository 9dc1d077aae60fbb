// The server's weapon, health, perk and match events, called as the dispatch calls them and
// sent by a scripted server on 127.0.0.1.
#include "event_handeler.h"

#include "consts.h"
#include "game.h"
#include "gameplay.h"
#include "networking.h"
#include "objects/player.h"
#include "speech.h"
#include "support/game_driver.h"
#include "support/handler_fixture.h"
#include "support/game_server.h"
#include "weapons/weaponmanager.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

using test_support::eventually;
using test_support::GameServer;

class WeaponEventsTest : public test_support::HandlerTest {
protected:
    weaponManager& manager() { return *handler->gameplay->wmanager; }
    Player& player() { return *handler->gameplay->player; }
    std::vector<std::string> names() {
        std::vector<std::string> found;
        for (const auto& w : manager().weapons) found.push_back(w->name);
        return found;
    }
};

TEST_F(WeaponEventsTest, AllTenEventsAreInTheTable) {
    for (const char* name : {"add_weapon", "modify_weapon", "clear_weapons", "replace_weapon", "switch_weapon",
                             "set_hp", "enter_match", "exit_match", "double_tap_root_beer", "speed_cola"})
        EXPECT_TRUE(EventHandeler::find(name)) << name;
}

TEST_F(WeaponEventsTest, ASwitchOrderedByTheServerIsConfirmedWithTheSlotAsReceived) {
    server.send("add_weapon", {{"name", "pistol"}});
    server.send("add_weapon", {{"name", "rifle"}, {"sounds_path", "weapons/rifle"}}, consts::CHANNEL_WEAPONS);
    server.send("switch_weapon", {{"slot", -1}});
    auto drawn = server.wait_for("draw_weapon");
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->channel, consts::CHANNEL_WEAPONS);
    EXPECT_EQ(drawn->bytes, R"({"event": "draw_weapon", "data": {"num": -1}})");
    std::lock_guard lock(game().lock);
    EXPECT_EQ(names(), (std::vector<std::string>{"pistol", "rifle"}));
    EXPECT_EQ(manager().activeWeapon, manager().weapons[1]);
    EXPECT_EQ(last_spoken(), "rifle");
}

TEST_F(WeaponEventsTest, AWeaponRecordTheClientCannotUseAddsNothing) {
    for (const Json& record : {Json{{"ammo", 5}}, Json{{"name", "gun"}, {"colour", "red"}}, Json("gun")})
        EXPECT_THROW(call(&EventHandeler::add_weapon, record), BadEventData) << record.dump();
    EXPECT_TRUE(manager().weapons.empty());
    call(&EventHandeler::add_weapon, {{"name", "gun"}});
    EXPECT_EQ(names(), std::vector<std::string>{"gun"});
    EXPECT_FALSE(manager().activeWeapon);  // added, not drawn
}

TEST_F(WeaponEventsTest, ReplaceModifyAndClear) {
    // Built, then dropped for want of a slot.
    EXPECT_THROW(call(&EventHandeler::replace_weapon, {{"weapon_data", {{"name", "lost"}}}}), BadEventData);
    EXPECT_TRUE(manager().weapons.empty());
    call(&EventHandeler::replace_weapon, {{"weapon_data", {{"name", "first"}}}, {"num", -1}});
    call(&EventHandeler::add_weapon, {{"name", "second"}});
    call(&EventHandeler::switch_weapon, {{"slot", 0}});
    call(&EventHandeler::replace_weapon, {{"weapon_data", {{"name", "new first"}}}, {"num", -1}});
    call(&EventHandeler::replace_weapon, {{"weapon_data", {{"name", "third"}}}, {"num", -1}});
    EXPECT_EQ(names(), (std::vector<std::string>{"new first", "second", "third"}));
    EXPECT_EQ(manager().activeWeapon->name, "first");

    call(&EventHandeler::modify_weapon, {{"num", -1}, {"data", {{"ammo", 1}, {"name", "last"}}}});
    call(&EventHandeler::modify_weapon, {{"num", 3}, {"data", {{"ammo", 2}}}});
    EXPECT_THROW(call(&EventHandeler::modify_weapon, {{"num", 0}}), BadEventData);
    EXPECT_EQ(names(), (std::vector<std::string>{"new first", "second", "last"}));
    EXPECT_EQ(manager().weapons[2]->ammo, 1);

    call(&EventHandeler::clear_weapons, nullptr);
    EXPECT_TRUE(manager().weapons.empty());
    EXPECT_FALSE(manager().activeWeapon);
}

TEST_F(WeaponEventsTest, HealthChangesOnlyDuringAMatch) {
    call(&EventHandeler::set_hp, {{"amount", 40}});
    call(&EventHandeler::set_hp, Json::object());  // outside a match the amount is not even read
    EXPECT_EQ(player().hp(), 100);

    call(&EventHandeler::enter_match, nullptr);
    EXPECT_FALSE(player().lock_weapon);
    const std::vector<std::pair<double, double>> amounts = {{0, 0}, {100, 100}, {101, 100}, {-1, 100}, {42.5, 42.5}};
    for (const auto& [amount, hp] : amounts) {
        call(&EventHandeler::set_hp, {{"amount", amount}});
        EXPECT_EQ(player().hp(), hp) << amount;
    }
    EXPECT_THROW(call(&EventHandeler::set_hp, {{"amount", "50"}}), BadEventData);
    EXPECT_THROW(call(&EventHandeler::set_hp, Json::object()), BadEventData);

    call(&EventHandeler::add_weapon, {{"name", "gun"}});
    call(&EventHandeler::double_tap_root_beer, {{"value", true}});
    call(&EventHandeler::exit_match, {{"anything", 1}});
    EXPECT_TRUE(player().lock_weapon);
    call(&EventHandeler::set_hp, {{"amount", 10}});
    EXPECT_EQ(player().hp(), 42.5);
    EXPECT_EQ(names(), std::vector<std::string>{"gun"});
    EXPECT_TRUE(player().double_tap_root_beer);
}

TEST_F(WeaponEventsTest, PerksFollowTheirValueAndIgnoreEmptyData) {
    const std::vector<std::pair<void (EventHandeler::*)(const Json&), bool Player::*>> perks = {
        {&EventHandeler::double_tap_root_beer, &Player::double_tap_root_beer},
        {&EventHandeler::speed_cola, &Player::speed_cola},
    };
    for (const auto& [event, perk] : perks) {
        call(event, {{"value", true}});
        EXPECT_TRUE(player().*perk);
        call(event, Json::object());
        call(event, nullptr);
        EXPECT_TRUE(player().*perk);
        call(event, {{"other", 1}});
        EXPECT_FALSE(player().*perk);
        call(event, {{"value", 1}});
        EXPECT_TRUE(player().*perk);
        call(event, {{"value", false}});
        EXPECT_FALSE(player().*perk);
    }
}

}  // namespace
