#include "weapons/weaponmanager.h"

#include <utility>

weaponManager::weaponManager(Game& game_, std::shared_ptr<Player> owner_) : game(game_), owner(std::move(owner_)) {}
