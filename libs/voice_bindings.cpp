/*
 * Keeps which entity speaks on each channel in a map of weakly held bindings, plus an index from
 * entity name to channels, and mirrors every change onto the shared VoiceRoutes as a per-channel
 * route or its removal. `bind` first drops the channel's old binding and the dead bindings of the
 * same name, then records and publishes the new one. `erase`, `unbind_name`, `prune` and `sweep`
 * each remove a binding from the map, the name index and the routes together, so a channel listed
 * under a name always has a binding. A sweep runs when the count reaches `sweep_at_`, which then
 * becomes twice the survivors but never less than `kFirstSweep`.
 */
#include "voice_bindings.h"

#include "objects/entity.h"

#include <algorithm>

// A binding counts as dead when its entity has expired or is flagged destroyed.
std::shared_ptr<Entity> VoiceBindings::live_entity(const Binding& binding) {
    std::shared_ptr<Entity> entity = binding.entity.lock();
    if (!entity || entity->destroyed) return nullptr;
    return entity;
}

void VoiceBindings::publish(std::int64_t channel, const Entity* entity) {
    // An entity without voice parts has no decoder to reach; its channel plays nothing.
    if (!entity || entity->destroyed || !entity->vc_compression) {
        routes_->route(channel, std::nullopt);
        return;
    }
    // The route carries the decoder's address, which `VoiceRoutes::view` compares with the decoder
    // asking, so packets reach only the decoder of the entity now bound.
    routes_->route(channel, voice::VoiceRoutes::Speaker{entity->vc_compression.get(), entity->has_radio});
}

// The name index and the route are cleared while the iterator is still valid; erasing the map
// entry comes last.
void VoiceBindings::erase(Map::iterator binding) {
    const auto named = by_name_.find(binding->second.name);
    if (named != by_name_.end()) {
        std::erase(named->second, binding->first);
        if (named->second.empty()) by_name_.erase(named);
    }
    routes_->route(binding->first, std::nullopt);
    bindings_.erase(binding);
}

void VoiceBindings::bind(std::int64_t channel, const std::shared_ptr<Entity>& entity) {
    // Removing the old binding first also takes the channel out of its name's list, so the push
    // below never lists a channel twice.
    if (const auto earlier = bindings_.find(channel); earlier != bindings_.end()) erase(earlier);
    // Entities that bore the name before this one have been replaced; their bindings reach nothing.
    prune(entity->name);
    bindings_.emplace(channel, Binding{entity, entity->name});
    by_name_[entity->name].push_back(channel);
    publish(channel, entity.get());
    if (bindings_.size() >= sweep_at_) sweep();
}

void VoiceBindings::unbind_name(const std::string& name) {
    const auto named = by_name_.find(name);
    if (named == by_name_.end()) return;
    // The list is moved out before its entry is erased, since erasing the entry destroys the list.
    const std::vector<std::int64_t> channels = std::move(named->second);
    by_name_.erase(named);
    for (const std::int64_t channel : channels) {
        bindings_.erase(channel);
        routes_->route(channel, std::nullopt);
    }
}

void VoiceBindings::refresh(const Entity& entity) {
    const auto named = by_name_.find(entity.name);
    if (named == by_name_.end()) return;
    for (const std::int64_t channel : named->second) {
        // Only channels bound to this very object are republished; same-named replaced entities
        // are skipped. `at` relies on every indexed channel having a binding.
        if (bindings_.at(channel).entity.lock().get() == &entity) publish(channel, &entity);
    }
}

std::shared_ptr<Entity> VoiceBindings::live(std::int64_t channel) const {
    const auto found = bindings_.find(channel);
    return found == bindings_.end() ? nullptr : live_entity(found->second);
}

void VoiceBindings::clear() {
    bindings_.clear();
    by_name_.clear();
    routes_->clear_speakers();
    sweep_at_ = kFirstSweep;
}

void VoiceBindings::prune(const std::string& name) {
    const auto named = by_name_.find(name);
    if (named == by_name_.end()) return;
    std::vector<std::int64_t>& channels = named->second;
    std::erase_if(channels, [this](std::int64_t channel) {
        // Relies on the invariant that each channel in the name list has a binding, so the find is
        // not checked.
        const auto binding = bindings_.find(channel);
        if (live_entity(binding->second)) return false;
        routes_->route(channel, std::nullopt);
        bindings_.erase(binding);
        return true;
    });
    if (channels.empty()) by_name_.erase(named);
}

void VoiceBindings::sweep() {
    for (auto binding = bindings_.begin(); binding != bindings_.end();) {
        // The next iterator is taken first because `erase` invalidates the current one.
        const auto next = std::next(binding);
        if (!live_entity(binding->second)) erase(binding);
        binding = next;
    }
    // Example: 1024 bindings with 700 live leave 700, and the next sweep comes at max(1024, 1400)
    // = 1400.
    sweep_at_ = std::max(kFirstSweep, 2 * bindings_.size());
}
