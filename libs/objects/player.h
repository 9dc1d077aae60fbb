#pragma once
// The user's own character: the one entity the keyboard drives. The in-game screen makes it
// and gives it to the map, which never keeps it among its entities.
#include "objects/entity.h"

class Player : public Entity {
public:
    Player(Game& game, Map* map, double x, double y, double z, double hp = 100);

    // While true the user hears the world muffled and the map's occlusion checks pause.
    bool dead = false;
};

using PlayerPtr = std::shared_ptr<Player>;
