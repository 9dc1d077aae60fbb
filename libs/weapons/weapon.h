#pragma once
// One weapon the user's character carries, as the server defines it: fire interval,
// magazine and reserve, its sounds, recoil and reload. The client computes no hits; it tells
// the server of every shot and reload.
#include <memory>
#include <string>

class Game;
class Gameplay;
class Player;

class weapon {
public:
    weapon(Game& game, Gameplay& gameplay, std::string name);

    Game& game;
    Gameplay& gameplay;
    std::shared_ptr<Player> owner;
    std::string name;
    // Busy: a reload in progress, or the player is dead. Neither fires nor reloads.
    bool locked = false;
};

using WeaponPtr = std::shared_ptr<weapon>;
