/*
 * Keeps the sounds of one group, labeled ones under ids and unlabeled ones in a list, and pushes
 * the group's shared state onto their sources: position, direction, cones, pitch, radius, effect
 * sends and a stack of direct filters. play starts a source with that state and registers it with
 * the manager; loop and release_stopped reap finished sounds; mute_if_far silences by distance
 * from the listener; aclude_check adds an occlusion lowpass that effective_filter combines with
 * the stack's top. Setters go through apply_to_sources, which holds one context batch for the
 * whole walk.
 */
#include "audio/soundgroup.h"

#include "audio_manager.h"
#include "log.h"

#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Distance with every coordinate truncated toward zero, as the world's own distance rule.
double truncated_distance(const al::Vec3& a, const al::Vec3& b) {
    // Example: (1.9, 0, 0) and (0.2, 0, 0) truncate to 1 and 0, giving 1, not 1.7.
    double sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        double d = std::trunc(a[i]) - std::trunc(b[i]);
        sum += d * d;
    }
    return std::sqrt(sum);
}

al::Vec3 truncated(const al::Vec3& point) {
    return {std::trunc(point[0]), std::trunc(point[1]), std::trunc(point[2])};
}

// The first three of the six numbers, the forward vector.
al::Vec3 forward_of(const al::Orientation& orientation) { return {orientation[0], orientation[1], orientation[2]}; }

}  // namespace

// ---- LabeledSources ---------------------------------------------------------------------------

const SoundPtr* LabeledSources::find(const std::string& id) const {
    for (const Entry& entry : entries_)
        if (entry.first == id) return &entry.second;
    return nullptr;
}

SoundPtr LabeledSources::put(const std::string& id, SoundPtr sound) {
    for (Entry& entry : entries_)
        if (entry.first == id) return std::exchange(entry.second, std::move(sound));
    entries_.emplace_back(id, std::move(sound));
    return nullptr;
}

void LabeledSources::erase(const std::string& id) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.first == id; });
}

// ---- construction and shared properties -------------------------------------------------------

SoundGroup::SoundGroup(al::Context& context, AudioManager& parent, bool direct, double radius, bool filterable)
    : context(context),
      parent(parent),
      direct(direct),
      filterable(filterable),
      _orientation(parent.make_orientation(0, 0, 0)),
      _radius(radius) {}

SoundGroup::~SoundGroup() = default;

// Walks every present source in one batch. A released sound, or a source the library refuses,
// is passed over: one bad sound must not leave the rest of the group behind.
template <typename Apply>
void SoundGroup::apply_to_sources(bool unlabeled_first, Apply apply) {
    auto batch = context.batch();
    auto visit = [&](const SoundPtr& sound) {
        if (!sound || !sound->source()) return;
        try {
            apply(*sound->source());
        } catch (const al::Error&) {
        }
    };
    auto labeled = [&] {
        for (const auto& entry : labeled_sources) visit(entry.second);
    };
    auto unlabeled = [&] {
        for (const SoundPtr& sound : unlabeled_sources) visit(sound);
    };
    // Radius, pitch and effect sends reach unlabeled sources first; the other setters go labeled
    // first.
    if (unlabeled_first) {
        unlabeled();
        labeled();
    } else {
        labeled();
        unlabeled();
    }
}

void SoundGroup::set_position(const al::Vec3& position) {
    _position = position;
    apply_to_sources(false, [&](al::Source& source) { source.set_position(_position); });
}

void SoundGroup::set_velocity(const al::Vec3& velocity) {
    _velocity = velocity;
    apply_to_sources(false, [&](al::Source& source) { source.set_velocity(_velocity); });
}

void SoundGroup::set_inner_cone_angle(double angle) {
    _inner_cone_angle = angle;
    apply_to_sources(false, [&](al::Source& source) { source.set_float(AL_CONE_INNER_ANGLE, angle); });
}

void SoundGroup::set_outer_cone_angle(double angle) {
    _outer_cone_angle = angle;
    apply_to_sources(false, [&](al::Source& source) { source.set_float(AL_CONE_OUTER_ANGLE, angle); });
}

void SoundGroup::set_radius(double radius) {
    _radius = radius;
    apply_to_sources(true, [&](al::Source& source) { source.set_float(AL_SOURCE_RADIUS, radius); });
}

void SoundGroup::set_pitch(double pitch) {
    _pitch = pitch;
    apply_to_sources(true, [&](al::Source& source) { source.set_float(AL_PITCH, pitch); });
}

void SoundGroup::set_orientation(double angle, double pitch, double lean) {
    _orientation = parent.make_orientation(angle, pitch, lean);
    // Sources get only the forward vector; the up vector stays in _orientation.
    al::Vec3 forward = forward_of(_orientation);
    apply_to_sources(false, [&](al::Source& source) { source.set_direction(forward); });
}

// ---- play -------------------------------------------------------------------------------------

SoundPtr SoundGroup::play(const std::string& path, bool looping, const std::string& id, bool dist,
                          const std::string& cat, double rel_x, double rel_y, double rel_z, double volume) {
    // While the window is away only looping, unlabeled sounds (ambience, music) may start.
    if (parent.muted && (!looping || !id.empty())) return nullptr;

    al::BufferPtr buffer = parent.load_buffer(path);
    if (!buffer) {
        parent.throttled_log.line("unable to load buffer", "unable to load buffer");
        return nullptr;
    }
    // A sound never carries "master" or a name missing from volume_categories.
    std::string category = (cat == "master" || !parent.volume_categories.contains(cat)) ? "miscelaneous" : cat;

    al::SourcePtr source;
    // At most two tries: only AL_INVALID_OPERATION leads to a second gen_source; any other library
    // error gives up at once.
    for (int attempt = 0; attempt < 2 && !source; ++attempt) {
        try {
            source = parent.gen_source();
            source->set_looping(looping);
            // Both in percent: volume 80 in a category at 50 gives 0.8 * 0.5 = 0.4.
            source->set_gain(volume / 100.0 * (parent.category_volume(category) / 100.0));
            source->set_direction(forward_of(_orientation));
            source->set_position({_position[0] + rel_x, _position[1] + rel_y, _position[2] + rel_z});
            source->set_velocity(_velocity);
        } catch (const al::Error& error) {
            source.reset();
            parent.throttled_log.line("no source for a sound", error.what());
            if (error.code() != AL_INVALID_OPERATION) return nullptr;
        }
    }
    if (!source) return nullptr;

    // The group's high-frequency cone gain is never applied: new sources take the fixed 0.4.
    source->set_spatial(direct, {_inner_cone_angle, _outer_cone_angle, _cone_outer_gain, 0.4});
    source->set_buffer(std::move(buffer));

    auto sound = std::make_shared<Sound>(source, volume, dist, category);
    if (id.empty()) {
        unlabeled_sources.push_back(sound);
    } else if (SoundPtr replaced = labeled_sources.put(id, sound)) {
        // The label names the new sound now: the old one falls silent even when protected.
        if (replaced->source()) replaced->source()->stop();
        replaced->destroy();
    }

    // Runs after the sound joins a list, so a new sound in a group already far is silenced before
    // it plays, by the far flag of the last pass.
    mute_if_far();

    // A new source starts with empty sends; only the occupied ones need the library.
    for (int n = 0; n < 4; ++n)
        if (sends[static_cast<std::size_t>(n)]) source->set_send(n, sends[static_cast<std::size_t>(n)], send_filter());
    if (const al::Filter* active = effective_filter()) source->set_direct_filter(active);
    source->play();

    parent.add_to_categories(sound);
    return sound;
}

// ---- pause, resume, destroy, loop -------------------------------------------------------------

void SoundGroup::pause() {
    apply_to_sources(false, [](al::Source& source) { source.pause(); });
}

void SoundGroup::resume() {
    apply_to_sources(false, [](al::Source& source) { source.play(); });
}

void SoundGroup::destroy() {
    {
        // Non-forced: protected sounds keep their sources and play on, yet the lists are emptied
        // below, so the group no longer reaches them.
        auto batch = context.batch();
        for (const auto& entry : labeled_sources) entry.second->destroy();
        for (const SoundPtr& sound : unlabeled_sources) sound->destroy();
    }
    unlabeled_sources.clear();
    labeled_sources.clear();
}

void SoundGroup::loop() {
    mute_if_far();

    // Sounds whose source was released elsewhere have nothing left to play; drop them here so
    // that they never stand in the way of the passes below.
    auto released = [](const SoundPtr& sound) { return !sound || !sound->source(); };
    // Removing released sounds first lets the passes below dereference source() unchecked.
    std::erase_if(unlabeled_sources, released);
    labeled_sources.erase_if(released);

    for (const auto& [id, sound] : labeled_sources) {
        if (sound->source()->stopped()) {
            SoundPtr finished = sound;
            // The id is copied because the binding refers into the entry being erased; the break
            // leaves before the invalidated iterator is used.
            labeled_sources.erase(std::string(id));
            finished->destroy();
            break;
        }
    }
    for (auto it = unlabeled_sources.begin(); it != unlabeled_sources.end(); ++it) {
        if ((*it)->source()->stopped()) {
            SoundPtr finished = *it;
            // erase invalidates it, so the loop stops at once; one sound per list per frame
            // spreads the destroy calls out.
            unlabeled_sources.erase(it);
            finished->destroy();
            break;
        }
    }
}

void SoundGroup::release_stopped() {
    auto finished = [](const SoundPtr& sound) { return !sound || !sound->source() || sound->source()->stopped(); };
    // Destroyed only after both erasures, so destroy never runs while a list is being rewritten.
    std::vector<SoundPtr> leaving;
    labeled_sources.erase_if([&](const SoundPtr& sound) {
        if (!finished(sound)) return false;
        if (sound) leaving.push_back(sound);
        return true;
    });
    std::erase_if(unlabeled_sources, [&](const SoundPtr& sound) {
        if (!finished(sound)) return false;
        if (sound) leaving.push_back(sound);
        return true;
    });
    for (const SoundPtr& sound : leaving) sound->destroy();
}

// ---- distance muting --------------------------------------------------------------------------

void SoundGroup::mute_if_far() {
    if (direct) return;
    // Most sounds of a group share one category; look each name up once per pass.
    const std::string* last_cat = nullptr;
    double last_volume = 0;
    auto update = [&](Sound& sound) {
        if (!sound.source()) return;
        if (!last_cat || *last_cat != sound.cat) {
            last_cat = &sound.cat;
            last_volume = parent.category_volume(sound.cat);
        }
        double category_volume = last_volume;
        // A silenced category has nothing to mute or restore; skip only this sound.
        if (category_volume == 0) return;
        al::Source& source = *sound.source();
        double gain = source.gain();
        // Uses last pass's far flag: a near group silences its dist sounds and plays the rest; a
        // far group does the reverse.
        bool should_be_silent = muted != sound.dist;
        try {
            // Gain moves only between zero and full, so an unchanged state costs just the gain
            // read.
            if (should_be_silent && gain > 0) {
                source.set_gain(0.0);
                sound.muted = true;
            } else if (!should_be_silent && gain == 0) {
                source.set_gain(sound.volume / 100.0 * (category_volume / 100.0));
                sound.muted = false;
            }
        } catch (const al::Error&) {
        }
    };
    for (const auto& entry : labeled_sources) update(*entry.second);
    for (const SoundPtr& sound : unlabeled_sources) update(*sound);
    // Updated after the pass, on truncated coordinates: listener at x 30.9, group at 0 and
    // max_distance 30 measures 30, not far.
    muted = truncated_distance(parent.position(), _position) > parent.max_distance;
}

// ---- effects and filters ----------------------------------------------------------------------

void SoundGroup::apply_effect(al::SlotPtr slot, int sendnum) {
    if (direct) return;
    // Checked before sends is touched, so a bad number changes nothing.
    if (sendnum < 0 || sendnum >= static_cast<int>(sends.size()))
        throw std::out_of_range("send number " + std::to_string(sendnum) + " is not 0 to 3");
    // Kept so sounds started later by play get the same send.
    sends[static_cast<std::size_t>(sendnum)] = slot;
    const al::Filter* on_send = send_filter();
    apply_to_sources(true, [&](al::Source& source) { source.set_send(sendnum, slot, on_send); });
}

void SoundGroup::apply_filter(al::FilterPtr new_filter, bool replace, bool clear) {
    if (direct && !filterable) return;
    if (clear) filter.clear();
    if (new_filter) {
        // On an empty stack replace is a plain push.
        if (replace && !filter.empty()) filter.pop_back();
        filter.push_back(std::move(new_filter));
    } else if (!filter.empty()) {
        filter.pop_back();
    }
    refresh_direct_filters();
}

void SoundGroup::refresh_filter(const al::FilterPtr& changed) {
    if (!changed || (direct && !filterable)) return;
    // Present but under another filter, nothing is re-applied, since sources show only the top.
    if (std::find(filter.begin(), filter.end(), changed) == filter.end()) filter.push_back(changed);
    else if (filter.back() != changed) return;
    refresh_direct_filters();
}

void SoundGroup::remove_filter(const al::FilterPtr& removed) {
    if (!removed) return;
    // Searched from the top, so of two copies the upper goes; std::next(found).base() is the
    // forward iterator at the same element.
    const auto found = std::find(filter.rbegin(), filter.rend(), removed);
    if (found == filter.rend()) return;
    filter.erase(std::next(found).base());
    refresh_direct_filters();
}

void SoundGroup::apply_water_filter(const al::FilterPtr& water) {
    if (!water || (direct && !filterable)) return;
    // place_water_filter edits the stack and says whether it changed; sources are refreshed only
    // then.
    if (parent.place_water_filter(filter, water)) refresh_direct_filters();
}

const al::Filter* SoundGroup::effective_filter() {
    const al::Filter* top = filter.empty() ? nullptr : filter.back().get();
    if (!occluded_ || !occlusion_filter_) return top;
    // A top that is not a lowpass wins, and the occlusion is not heard while it stands.
    if (top && top->type() != AL_FILTER_LOWPASS) return top;
    // Behind a wall and muffled by something else as well: both lowpasses at once.
    double gain = 0.4 * (top ? top->get("GAIN") : 1.0);
    double gainhf = 0.3 * (top ? top->get("GAINHF") : 1.0);
    try {
        // Set only when different, sparing library calls on frames where nothing changed.
        if (occlusion_filter_->get("GAIN") != gain) occlusion_filter_->set("GAIN", gain);
        if (occlusion_filter_->get("GAINHF") != gainhf) occlusion_filter_->set("GAINHF", gainhf);
    } catch (const al::Error& error) {
        // On failure the occlusion filter is still returned with whatever values it held.
        logging::line(error.what());
    }
    return occlusion_filter_.get();
}

void SoundGroup::refresh_direct_filters() {
    const al::Filter* active = effective_filter();
    apply_to_sources(false, [&](al::Source& source) { source.set_direct_filter(active); });
}

void SoundGroup::aclude_check(PathTester& map) {
    if (muted || (direct && !filterable) || !has_sounds()) return;
    const std::optional<std::uint64_t> generation = map.path_generation();
    const al::Vec3 listener = parent.position();
    OcclusionBasis basis{truncated(_position), truncated(listener), generation.value_or(0), parent.max_distance};
    // With a generation and the same truncated ends and reach the last verdict stands unwalked;
    // without a generation every call walks.
    if (generation && occlusion_basis_ == basis) return;
    // Cleared first, so a return before a verdict is stored forces a walk next time.
    occlusion_basis_.reset();
    // nullopt, for water or no arrival, matches neither branch and leaves occluded_ as it was.
    std::optional<bool> clear_path = map.valid_straight_path(_position, listener);
    if (clear_path && !*clear_path && !occluded_) {
        if (!occlusion_filter_) occlusion_filter_ = parent.gen_filter("LOWPASS", {{"GAINHF", 0.3}, {"GAIN", 0.4}});
        // Without a filter the next check tries again.
        if (!occlusion_filter_) return;
        occluded_ = true;
        refresh_direct_filters();
    } else if (clear_path && *clear_path && occluded_) {
        occluded_ = false;
        refresh_direct_filters();
    }
    // Stored only with a generation, since without one a match promises nothing.
    if (generation) occlusion_basis_ = basis;
}
