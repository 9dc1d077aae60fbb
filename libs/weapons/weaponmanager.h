#pragma once
// The user's weapons in numbered slots, and the one in hand. The server's events change the
// slots; the player's keys fire, reload, switch and ask for the counts, which the player's
// controls lock refuses while it is set.
#include "weapons/weapon.h"

#include "platform/json.h"

#include <memory>
#include <vector>

class Game;
class Player;

class weaponManager {
public:
    explicit weaponManager(Game& game, std::shared_ptr<Player> owner = nullptr);

    Game& game;
    // Slot numbers are positions from 0; a negative number counts from the end.
    std::vector<WeaponPtr> weapons;
    std::shared_ptr<Player> owner;
    // Normally one of `weapons`; a replaced weapon stays in hand until the next switch.
    WeaponPtr activeWeapon;
    // Frame time since the manager was made: the one clock the frame advances for all the
    // weapons of the screen, which read their intervals against it.
    std::shared_ptr<Clock> frame_clock;

    void add(WeaponPtr w);
    void clear();
    // Sets the named fields of the weapon in slot `num`. A slot that is not in the list, or a
    // slot number that is no whole number, changes nothing; a key that names no field the
    // server may set, or a value of the wrong kind, is logged and skipped.
    void modify(const Json& num, const Json& data);
    // -1 is the slot of the weapon in hand; when that is in no slot, `w` is appended. Any
    // other slot outside the list is logged and changes nothing.
    void replace(WeaponPtr w, const Json& num);
    // Draws the weapon in slot `num`, speaks its name and, with `send`, tells the server the
    // slot exactly as it was given.
    void switchWeapon(const Json& num, bool send = true);
    void fire(double hangle = 0, double vangle = 0);
    void reload();
    WeaponPtr find_by_name(const std::string& name) const;
    void checkAmmo();
    void checkReserves();

private:
    // The weapon at slot `num`, or null for a missing slot (a number outside the list, or no
    // whole number at all).
    WeaponPtr at_slot(const Json& num) const;
    bool owner_locked() const;
    void speak_count(double weapon::*count, const std::string& words);
};
