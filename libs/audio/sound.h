#pragma once
// One started sound: the source that plays it and the few values the engine still needs after
// the start. A `Sound` does no arithmetic and no bookkeeping of its own; groups, the manager's
// unbound list and the category sets keep it.
#include "audio/al_handles.h"

#include <memory>
#include <string>

class Sound {
public:
    Sound(al::SourcePtr source, double volume, bool dist = false, std::string cat = "miscelaneous");

    // The source, or null once released. Releasing drops only this sound's hold: a fade that
    // still holds the source keeps it alive until it lets go.
    const al::SourcePtr& source() const { return _source; }
    void set_source(al::SourcePtr source) { _source = std::move(source); }
    void delete_source() { _source.reset(); }

    // Stops and releases the source. A protected sound (`force_to_destroy`) is left alone
    // unless `force` is given. Destroying a released sound does nothing.
    void destroy(bool force = false);

private:
    al::SourcePtr _source;

public:
    double volume;
    std::string cat;
    bool dist;
    bool muted = false;
    bool force_to_destroy = false;
};

using SoundPtr = std::shared_ptr<Sound>;
