/*
 * Routes the player's weapon actions and the server's slot events to the weapons a weaponManager
 * holds. Slot lookups go through at_slot, which accepts only whole numbers that values::list_index
 * can place in the list. The player's actions first pass owner_locked, so a manager without an
 * owner refuses them as if locked. Firing and reloading are then handed to the weapon in hand,
 * which makes its own checks.
 */
#include "weapons/weaponmanager.h"

#include "consts.h"
#include "game.h"
#include "log.h"
#include "log_limits.h"
#include "networking.h"
#include "objects/player.h"
#include "speech.h"
#include "values.h"

#include <algorithm>
#include <utility>

weaponManager::weaponManager(Game& game_, std::shared_ptr<Player> owner_)
    : game(game_), owner(std::move(owner_)), frame_clock(game_.new_clock()) {}

// A slot given as 2.5 or as text fails as_int and yields null before any index is taken.
WeaponPtr weaponManager::at_slot(const Json& num) const {
    const auto whole = values::as_int(num);
    if (!whole) return nullptr;
    const auto index = values::list_index(*whole, weapons.size());
    return index ? weapons[*index] : nullptr;
}

bool weaponManager::owner_locked() const { return !owner || owner->locked; }

void weaponManager::add(WeaponPtr w) { weapons.push_back(std::move(w)); }

void weaponManager::clear() {
    weapons.clear();
    activeWeapon.reset();
}

void weaponManager::modify(const Json& num, const Json& data) {
    const WeaponPtr target = at_slot(num);
    if (!target) return;
    if (!data.is_object()) {
        logging::line("modify_weapon: its \"data\" is not an object; nothing changed");
        return;
    }
    // Each key is applied on its own: a refused key is logged and the keys after it are still
    // tried, while keys set before it stay set.
    for (const auto& [key, value] : data.items())
        if (auto refused = target->set_field(key, value))
            logging::line("modify_weapon: " + *refused + "; " + logging::cut(json_text::dump(value)) + " was not set");
}

void weaponManager::replace(WeaponPtr w, const Json& num) {
    // -1 is tested before any index is taken, so it never reaches list_index and stands for the
    // hand, not the last slot. The slot is overwritten, but activeWeapon still holds the old
    // weapon.
    if (values::ids_equal(num, Json(-1))) {
        const auto in_hand = std::find(weapons.begin(), weapons.end(), activeWeapon);
        if (!activeWeapon || in_hand == weapons.end()) {
            add(std::move(w));
            return;
        }
        *in_hand = std::move(w);
        return;
    }
    const auto whole = values::as_int(num);
    const auto index = whole ? values::list_index(*whole, weapons.size()) : std::nullopt;
    if (!index) {
        logging::line("replace_weapon: no slot " + logging::cut(json_text::dump(num)) + " among " +
                      std::to_string(weapons.size()) + "; the weapon was dropped");
        return;
    }
    weapons[*index] = std::move(w);
}

void weaponManager::switchWeapon(const Json& num, bool send) {
    if (owner_locked()) return;
    // A locked weapon in hand, such as one in the middle of a reload, blocks the switch until its
    // lock is released.
    if (activeWeapon && activeWeapon->locked) return;
    WeaponPtr drawn = at_slot(num);
    if (!drawn) return;
    activeWeapon = std::move(drawn);
    speech::speak(activeWeapon->name);
    if (send && game.network) game.network->send(consts::CHANNEL_WEAPONS, "draw_weapon", Json{{"num", num}});
}

void weaponManager::fire(double hangle, double vangle) {
    if (owner_locked() || !activeWeapon) return;
    activeWeapon->fire(hangle, vangle);
}

void weaponManager::reload() {
    if (owner_locked() || !activeWeapon) return;
    activeWeapon->reload();
}

WeaponPtr weaponManager::find_by_name(const std::string& name) const {
    for (const WeaponPtr& w : weapons)
        if (w->name == name) return w;
    return nullptr;
}

// `count` points at one of the weapon's double fields, so checkAmmo and checkReserves share the
// lock and melee checks and differ only in reading ammo or reserved_ammo.
void weaponManager::speak_count(double weapon::*count, const std::string& words) {
    if (owner_locked() || !activeWeapon) return;
    if (activeWeapon->melee) {
        speech::speak("No ammunition is needed for melee weapons!");
        return;
    }
    speech::speak(weapons::count_text((*activeWeapon).*count) + words);
}

void weaponManager::checkAmmo() { speak_count(&weapon::ammo, " ammo currently loaded. "); }

void weaponManager::checkReserves() { speak_count(&weapon::reserved_ammo, " ammo currently in reserve. "); }
