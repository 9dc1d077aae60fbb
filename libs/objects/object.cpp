/*
 * Gives every positioned object a sound group at the audible point of its position, made only when
 * the game has an audio manager. Both play methods pass through play_guarded, which turns any
 * exception from the group into a log line and a null result. When the group held no sounds
 * before, the sound starts inside a batch of the group's context, and a started sound calls
 * sounding_again, so a subclass can update its muffling in the same batch. The hit, interact and
 * loop hooks do nothing here, and destroy stops the group.
 */
#include "objects/object.h"

#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "clock.h"
#include "game.h"
#include "log.h"
#include "log_limits.h"
#include "movement.h"
#include "values.h"

#include <exception>

// The fall clock comes from the game even without audio, while soundgroup stays null then, which
// play_guarded checks first.
Object::Object(Game& game_, Map* map_, double x_, double y_, double z_, double radius_)
    : game(game_), map(map_), x(x_), y(y_), z(z_), radius(radius_), fall_clock(game_.new_clock()) {
    if (game.audio_mngr) {
        soundgroup = game.audio_mngr->create_soundgroup(false, radius);
        soundgroup->set_position(movement::audible_point(x, y, z));
    }
}

SoundPtr Object::play_guarded(const std::string& sound, const std::function<SoundPtr()>& play) {
    // A sound that cannot start is never the caller's failure: the object goes on silently.
    // Without an audio engine there is nothing to play and nothing to tell.
    if (!soundgroup) return nullptr;
    try {
        // A group that is already sounding has nothing to catch up, so it plays at once without a
        // batch.
        if (soundgroup->has_sounds()) return play();
        // What a silent group owes its first sound reaches the mixer together with it.
        const auto batch = soundgroup->context.batch();
        SoundPtr sound = play();
        // sounding_again runs while the batch is still open, and only when play returned a sound.
        if (sound) sounding_again();
        return sound;
    } catch (const std::exception& error) {
        logging::line("\a " + std::string(error.what()) + " (playing '" + logging::cut_path(sound) + "' at " +
                      values::to_text(x) + ", " + values::to_text(y) + ", " + values::to_text(z) + ")");
    } catch (...) {
        logging::line("\a unknown failure (playing '" + logging::cut_path(sound) + "')");
    }
    return nullptr;
}

SoundPtr Object::play_sound(const std::string& sound, bool looping, const std::string& cat, const std::string& id,
                            double rel_x, double rel_y, double rel_z, double volume) {
    // The two variants differ only in the fourth argument to the group's play, false here and true
    // in play_sound_dist, which also takes volume third and category last.
    return play_guarded(sound, [&] { return soundgroup->play(sound, looping, id, false, cat, rel_x, rel_y, rel_z, volume); });
}

SoundPtr Object::play_sound_dist(const std::string& sound, bool looping, double volume, const std::string& id,
                                 double rel_x, double rel_y, double rel_z, const std::string& cat) {
    return play_guarded(sound, [&] { return soundgroup->play(sound, looping, id, true, cat, rel_x, rel_y, rel_z, volume); });
}

void Object::on_hit(Object*, double) {}

void Object::on_interact(Object*) {}

void Object::loop() {}

void Object::destroy() {
    if (soundgroup) soundgroup->destroy();
}
