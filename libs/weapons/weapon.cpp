#include "weapons/weapon.h"

#include "gameplay.h"

#include <utility>

weapon::weapon(Game& game_, Gameplay& gameplay_, std::string name_)
    : game(game_), gameplay(gameplay_), owner(gameplay_.player), name(std::move(name_)) {}
