#include "audio/sound.h"

Sound::Sound(al::SourcePtr source, double volume, bool dist, std::string cat)
    : _source(std::move(source)), volume(volume), cat(std::move(cat)), dist(dist) {}

void Sound::destroy(bool force) {
    if (force_to_destroy && !force) return;
    try {
        if (!_source) return;
        try {
            _source->stop();
        } catch (const al::Error& error) {
            if (error.code() != AL_INVALID_OPERATION) throw;
        }
        delete_source();
    } catch (const al::Error& error) {
        // A source the library no longer knows has nothing left to stop.
        if (error.code() != AL_INVALID_VALUE) throw;
    }
}
