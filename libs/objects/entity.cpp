#include "objects/entity.h"

#include "audio/soundgroup.h"

#include <utility>

Entity::Entity(Game& game_, Map* map_, double x_, double y_, double z_, double hp_, std::string name_, bool player_)
    : game(game_), map(map_), x(x_), y(y_), z(z_), hp(hp_), name(std::move(name_)), player(player_) {}

void Entity::loop() {}

void Entity::water_check() {}

void Entity::destroy() {
    if (destroyed) return;
    destroyed = true;
    if (soundgroup) soundgroup->destroy();
}
