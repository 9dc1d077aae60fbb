#pragma once
// The user's own character: the one entity the keyboard drives. The in-game screen makes it
// and gives it to the map, which never keeps it among its entities.
#include "clock.h"
#include "objects/entity.h"

#include <memory>

class Player : public Entity {
public:
    Player(Game& game, Map* map, double x, double y, double z, double hp = 100);

    // While true the user hears the world muffled and the map's occlusion checks pause.
    bool dead = false;
    // Drowning: the clock runs from the moment the character went under water; `drownable`
    // turns on once it has been there long enough.
    bool drownable = false;
    std::shared_ptr<Clock> drown_clock;
};

using PlayerPtr = std::shared_ptr<Player>;
