// The server's weapon, health, perk and match events: each one changes the user's weapon
// manager or character and nothing else.
#include "event_handeler.h"

#include "event_data.h"
#include "gameplay.h"
#include "objects/player.h"
#include "values.h"
#include "weapons/weapon.h"
#include "weapons/weaponmanager.h"

#include <utility>

using namespace event_data;

namespace {

// A perk event: empty data leaves the perk as it is; an object without "value" switches it off.
void set_perk(const Json& data, bool& perk) {
    if (!values::truthy(data)) return;
    const Json* value = values::get_member(as_object(data), "value");
    perk = value && values::truthy(*value);
}

}  // namespace

void EventHandeler::add_weapon(const Json& data) {
    gameplay->wmanager->add(weapon::from_record(game, *gameplay, data));
}

void EventHandeler::modify_weapon(const Json& data) {
    const Json& num = required(data, "num");
    gameplay->wmanager->modify(num, required(data, "data"));
}

void EventHandeler::clear_weapons(const Json&) { gameplay->wmanager->clear(); }

void EventHandeler::replace_weapon(const Json& data) {
    // The weapon is built first: without a slot it is dropped and the slots stay as they were.
    WeaponPtr made = weapon::from_record(game, *gameplay, required(data, "weapon_data"));
    gameplay->wmanager->replace(std::move(made), required(data, "num"));
}

void EventHandeler::switch_weapon(const Json& data) { gameplay->wmanager->switchWeapon(required(data, "slot"), true); }

void EventHandeler::set_hp(const Json& data) {
    // Outside a match health does not change; the amount is not even read.
    if (gameplay->player->lock_weapon) return;
    gameplay->player->set_hp(required_number(data, "amount"));
}

void EventHandeler::enter_match(const Json&) { gameplay->player->lock_weapon = false; }

void EventHandeler::exit_match(const Json&) { gameplay->player->lock_weapon = true; }

void EventHandeler::double_tap_root_beer(const Json& data) { set_perk(data, gameplay->player->double_tap_root_beer); }

void EventHandeler::speed_cola(const Json& data) { set_perk(data, gameplay->player->speed_cola); }
