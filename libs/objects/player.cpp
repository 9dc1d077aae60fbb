#include "objects/player.h"

#include "game.h"

Player::Player(Game& game_, Map* map_, double x_, double y_, double z_, double hp_)
    : Entity(game_, map_, x_, y_, z_, hp_), drown_clock(game_.new_clock()) {
    player = true;
}
