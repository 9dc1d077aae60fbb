#pragma once
// The user's weapons in numbered slots, and the one in hand.
#include "weapons/weapon.h"

#include <memory>
#include <vector>

class Game;
class Player;

class weaponManager {
public:
    explicit weaponManager(Game& game, std::shared_ptr<Player> owner = nullptr);

    Game& game;
    std::vector<WeaponPtr> weapons;
    std::shared_ptr<Player> owner;
    WeaponPtr activeWeapon;
};
