#pragma once
// Anything alive on the map: other players and creatures that the server spawns. The map keeps
// them by name and runs them every frame; walking, facing, health rules, sounds and voice come
// with the entity's own behaviour.
#include <memory>
#include <string>

class Game;
class Map;
class SoundGroup;

class Entity {
public:
    Entity(Game& game, Map* map, double x, double y, double z, double hp = 100, std::string name = "None",
           bool player = false);
    virtual ~Entity() = default;
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    Game& game;
    Map* map;
    double x;
    double y;
    double z;
    double hp;
    std::string name;
    bool player;
    // The entity's own sounds; none until its sounds are made.
    std::shared_ptr<SoundGroup> soundgroup;
    // Set once the entity has let go of its sounds; a destroyed entity never sounds again.
    bool destroyed = false;

    // The entity's frame step and water check, run by the map every frame.
    virtual void loop();
    virtual void water_check();
    // Stops everything the entity plays. Safe to call twice.
    virtual void destroy();
};

using EntityPtr = std::shared_ptr<Entity>;
