#include "objects/entity.h"

#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "game.h"
#include "log.h"
#include "movement.h"
#include "values.h"

#include <exception>
#include <utility>

Entity::Entity(Game& game_, Map* map_, double x_, double y_, double z_, double hp_, std::string name_, bool player_)
    : game(game_), map(map_), x(x_), y(y_), z(z_), hp(hp_), name(std::move(name_)), player(player_) {
    if (game.audio_mngr) {
        soundgroup = game.audio_mngr->create_soundgroup();
        soundgroup->set_position(movement::audible_point(x, y, z));
    }
}

void Entity::move(double x_, double y_, double z_, bool, const std::string&) {
    x = x_;
    y = y_;
    z = z_;
    if (on_move) on_move(x, y, z);
    if (soundgroup && !destroyed) soundgroup->set_position(movement::audible_point(x, y, z));
}

void Entity::face(double hdeg, double vdeg, double bdeg, bool play) {
    hfacing = values::floor_mod(hdeg, 360.0);
    vfacing = values::floor_mod(vdeg + 90, 181.0) - 90;
    bfacing = values::floor_mod(bdeg + 90, 181.0) - 90;
    if (play) play_sound("foley/turn/end.ogg", false, "players");
    if (on_turn) on_turn(hfacing, vfacing, bfacing);
}

SoundPtr Entity::play_sound(const std::string& sound, bool looping, const std::string& cat, const std::string& id,
                            double rel_x, double rel_y, double rel_z, double volume) {
    if (!soundgroup || destroyed) return nullptr;
    try {
        return soundgroup->play(sound, looping, id, false, cat, rel_x, rel_y, rel_z, volume);
    } catch (const std::exception& error) {
        logging::line("entity " + name + ": playing " + sound + " failed: " + error.what());
        return nullptr;
    }
}

void Entity::loop() {}

void Entity::water_check() {}

void Entity::destroy() {
    if (destroyed) return;
    destroyed = true;
    if (soundgroup) soundgroup->destroy();
}
