#pragma once
// Which entity speaks on each voice channel (`Gameplay.voice_channels`), kept together with the
// routes that the voice decoders read of it, so that a change reaches only the channels it
// concerns: a server that binds a channel per player costs the same for the last binding as for
// the first.
//
// A binding holds its entity weakly. One whose entity has been destroyed reaches nothing, just as
// no binding would, so such bindings may go at any time without changing what a live one means.
// They go when the bindings of their name are walked, when their channel is bound again, and in a
// sweep whenever the bindings have doubled since the last one: they never pile up.
// Used under the game lock only.
#include "voice_chat.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Entity;

class VoiceBindings {
public:
    struct Binding {
        std::weak_ptr<Entity> entity;
        std::string name;  // the entity's, kept for when it is gone
    };
    using Map = std::map<std::int64_t, Binding>;

    // Binds `channel` to `entity` in place of whatever it was bound to, and publishes its route.
    void bind(std::int64_t channel, const std::shared_ptr<Entity>& entity);
    // Drops the bindings of every entity that bore `name`, replaced ones included.
    void unbind_name(const std::string& name);
    // Publishes again the route of every channel bound to `entity`, after its voice decoder or
    // its radio flag changed.
    void refresh(const Entity& entity);
    // The live entity bound to `channel`, or null.
    std::shared_ptr<Entity> live(std::int64_t channel) const;
    void clear();

    // What the voice decoders read when they run.
    const std::shared_ptr<voice::VoiceRoutes>& routes() const { return routes_; }

    Map::const_iterator begin() const { return bindings_.begin(); }
    Map::const_iterator end() const { return bindings_.end(); }
    std::size_t size() const { return bindings_.size(); }

private:
    // The first sweep comes at this many bindings; each later one once they have doubled.
    static constexpr std::size_t kFirstSweep = 1024;

    static std::shared_ptr<Entity> live_entity(const Binding& binding);
    void publish(std::int64_t channel, const Entity* entity);
    void erase(Map::iterator binding);
    // Drops the dead bindings among those of `name`.
    void prune(const std::string& name);
    void sweep();

    std::shared_ptr<voice::VoiceRoutes> routes_ = std::make_shared<voice::VoiceRoutes>();
    Map bindings_;
    // The channels bound under each name, for the events that name an entity.
    std::unordered_map<std::string, std::vector<std::int64_t>> by_name_;
    std::size_t sweep_at_ = kFirstSweep;
};
