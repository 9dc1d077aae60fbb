#include "objects/entity.h"

#include "audio/soundgroup.h"
#include "clock.h"
#include "game.h"
#include "movement.h"
#include "values.h"

#include <stdexcept>
#include <utility>

Entity::Entity(Game& game_, Map* map_, double x_, double y_, double z_, double hp_, std::string name_, bool player_)
    : Object(game_, map_, x_, y_, z_),
      movement_clock(game_.new_clock()),
      stunned_clock(game.new_clock()),
      name(std::move(name_)),
      _player(player_),
      _hp(hp_) {}

Entity::~Entity() = default;

void Entity::set_player(bool value) { _player = value; }

void Entity::set_hp(double value) {
    if (value >= 0 && value <= 100) _hp = value;
}

void Entity::move(double x_, double y_, double z_, bool, const std::string&) {
    x = x_;
    y = y_;
    z = z_;
    if (on_move) on_move(x, y, z);
    if (soundgroup && !destroyed) soundgroup->set_position(movement::audible_point(x, y, z));
}

void Entity::face(double hdeg, double vdeg, double bdeg, bool play) {
    if (play) play_sound("foley/turn/end.ogg", false, "players");
    hfacing = values::floor_mod(hdeg, 360.0);
    vfacing = values::floor_mod(vdeg + 90, 181.0) - 90;
    bfacing = values::floor_mod(bdeg + 90, 181.0) - 90;
    if (on_turn) on_turn(hfacing, vfacing, bfacing);
}

std::optional<bool> Entity::walk(bool, bool, bool, bool, bool, const std::string&) { return false; }

void Entity::fall_start() {}

void Entity::fall_stop() {}

void Entity::loop() {}

void Entity::on_hit() {}

void Entity::death() { throw std::logic_error("this entity cannot die"); }

void Entity::water_check() {}

void Entity::destroy() {
    if (destroyed) return;
    destroyed = true;
    Object::destroy();
}
