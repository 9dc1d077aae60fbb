#include "objects/player.h"

#include "game.h"

Player::Player(Game& game_, Map* map_, double x_, double y_, double z_, double hp_, bool player_)
    : Entity(game_, map_, x_, y_, z_, hp_, "None", player_),
      drown_clock(game_.new_clock()),
      turning_clock(game_.new_clock()) {
    set_player(true);
}

void Player::move(double x_, double y_, double z_, bool play_sound, const std::string& mode) {
    Entity::move(x_, y_, z_, play_sound, mode);
}

void Player::move(double x_, double y_, double z_, bool play_sound, const std::string& mode, bool) {
    Entity::move(x_, y_, z_, play_sound, mode);
}

void Player::send_movement(const std::string&) {}

std::optional<bool> Player::walk(bool back, bool left, bool right, bool down, bool up, const std::string& mode) {
    return Entity::walk(back, left, right, down, up, mode);
}

std::optional<bool> Player::walk(bool back, bool left, bool right, bool down, bool up, const std::string& mode, bool,
                                 bool) {
    return Entity::walk(back, left, right, down, up, mode);
}

void Player::death() {}

void Player::fall_stop() { Entity::fall_stop(); }

void Player::set_hp(double value) {
    if (!lock_weapon) Entity::set_hp(value);
}
