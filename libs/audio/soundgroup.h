#pragma once
// The sources of one thing (an entity, a map sound source, a menu's music, the camera) that
// move, turn and are filtered together. Groups are made only by AudioManager::create_soundgroup;
// the object that asked for one owns it, and the manager keeps only a weak reference.
#include "audio/al_handles.h"
#include "audio/sound.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class AudioManager;

// What the occlusion test needs of the world map: whether the straight walk from `from` to `to`
// is clear (true), meets a wall first (false) or meets water first / never arrives (nullopt).
class PathTester {
public:
    virtual ~PathTester() = default;
    virtual std::optional<bool> valid_straight_path(const al::Vec3& from, const al::Vec3& to) = 0;
    // What the answers rest on besides the two points: while it stays the same, two points that
    // truncate toward zero as before get the answer they got before. None promises nothing.
    virtual std::optional<std::uint64_t> path_generation() const { return std::nullopt; }
};

// Sounds under an id, in the order the ids were first added; replacing a sound keeps its place.
class LabeledSources {
public:
    using Entry = std::pair<std::string, SoundPtr>;
    const SoundPtr* find(const std::string& id) const;
    // Stores `sound` under `id`; returns the sound it replaced, if any.
    SoundPtr put(const std::string& id, SoundPtr sound);
    void erase(const std::string& id);
    template <typename Predicate>
    void erase_if(Predicate predicate) {
        std::erase_if(entries_, [&](const Entry& entry) { return predicate(entry.second); });
    }
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

class SoundGroup {
public:
    SoundGroup(al::Context& context, AudioManager& parent, bool direct = false, double radius = 0.5,
               bool filterable = false);
    ~SoundGroup();
    SoundGroup(const SoundGroup&) = delete;
    SoundGroup& operator=(const SoundGroup&) = delete;

    // Shared source properties: the getters give back exactly the last value set; the setters
    // store it, then give it to every source of the group in one batch.
    const al::Vec3& position() const { return _position; }
    void set_position(const al::Vec3& position);
    const al::Vec3& velocity() const { return _velocity; }
    void set_velocity(const al::Vec3& velocity);
    double inner_cone_angle() const { return _inner_cone_angle; }
    void set_inner_cone_angle(double angle);
    double outer_cone_angle() const { return _outer_cone_angle; }
    void set_outer_cone_angle(double angle);
    // Six numbers (forward, then up); set from heading, pitch and lean in degrees.
    const al::Orientation& orientation() const { return _orientation; }
    void set_orientation(double angle, double pitch = 0.0, double lean = 0.0);

    // Starts a sound in the group. Returns null when nothing was started (muted manager, a path
    // that cannot be loaded, a source that cannot be made).
    SoundPtr play(const std::string& path, bool looping = false, const std::string& id = "", bool dist = false,
                  const std::string& cat = "miscelaneous", double rel_x = 0, double rel_y = 0, double rel_z = 0,
                  double volume = 100);
    void pause();
    void resume();
    // Stops and releases every sound (protected ones keep playing) and empties both lists.
    void destroy();
    // Puts `slot` (or none) on send `sendnum` (0 to 3) of every source. Throws
    // std::out_of_range for any other send number, before anything changes.
    void apply_effect(al::SlotPtr slot, int sendnum = 0);
    // Pushes `filter` (over the top, or in place of it with `replace`), or pops the top when
    // `filter` is null; `clear` empties the stack first.
    void apply_filter(al::FilterPtr filter, bool replace = false, bool clear = false);
    // For a filter whose parameters changed: pushed when it is not in the stack, re-applied
    // when it is the top, left alone under a filter that went over it since.
    void refresh_filter(const al::FilterPtr& filter);
    // Takes `filter` out of the stack wherever it stands; the filters over it keep their places.
    void remove_filter(const al::FilterPtr& filter);
    // A water fade's step: `filter` takes the place of the group's water filter (the manager's
    // rule, `AudioManager::apply_water_filter`).
    void apply_water_filter(const al::FilterPtr& filter);
    double radius() const { return _radius; }
    void set_radius(double radius);
    double pitch() const { return _pitch; }
    void set_pitch(double pitch);
    // Per frame: distance muting, then at most one finished labeled and one finished unlabeled
    // sound leave the group.
    void loop();
    // Every finished sound leaves the group at once (the manager's answer to a full source
    // pool; `loop` takes one per frame).
    void release_stopped();
    void mute_if_far();
    // Per frame, for groups of map objects: muffles the group while a wall stands between it
    // and the listener, with a lowpass of its own that no other filter user touches. A group
    // with nothing in it has nothing to muffle and is passed over until it sounds again; the
    // straight path is walked again only when the group, the listener or the map's tiles moved
    // since the walk whose verdict is in force.
    void aclude_check(PathTester& map);
    // Whether the group holds a sound (one that ended may still be waiting to be reaped).
    bool has_sounds() const { return !labeled_sources.empty() || !unlabeled_sources.empty(); }

    // Whether the occlusion lowpass is in force.
    bool occluded() const { return occluded_; }

    al::Context& context;
    AudioManager& parent;
    bool direct;
    bool filterable;
    // The far flag: true while the group was beyond the manager's max_distance at the last update.
    bool muted = false;
    // Stack of direct filters, bottom first; the top is the filter of every source.
    std::vector<al::FilterPtr> filter;
    std::array<al::SlotPtr, 4> sends{};
    LabeledSources labeled_sources;
    std::vector<SoundPtr> unlabeled_sources;

private:
    template <typename Apply>
    void apply_to_sources(bool unlabeled_first, Apply apply);
    // The direct filter the group's sources should have now: the stack's top, combined with the
    // occlusion lowpass while occluded. Null for none.
    const al::Filter* effective_filter();
    void refresh_direct_filters();
    const al::Filter* send_filter() const { return filter.empty() ? nullptr : filter.back().get(); }

    al::Vec3 _velocity{0, 0, 0};
    al::Vec3 _position{0, 0, 0};
    al::Orientation _orientation;
    double _inner_cone_angle = 360;
    double _outer_cone_angle = 360;
    double _cone_outer_gain = 0.4;
    double _cone_outer_gainhf = 0.4;
    double _pitch = 1.0;
    double _radius;

    // Made once, on the first blocked test; reused for the group's whole life.
    al::FilterPtr occlusion_filter_;
    bool occluded_ = false;
    // What the verdict in force was worked out from: both ends of the path truncated toward
    // zero, the map's path generation and the walk's reach. None when it must be worked out.
    struct OcclusionBasis {
        al::Vec3 from;
        al::Vec3 to;
        std::uint64_t generation;
        int reach;
        bool operator==(const OcclusionBasis&) const = default;
    };
    std::optional<OcclusionBasis> occlusion_basis_;
};

using SoundGroupPtr = std::shared_ptr<SoundGroup>;
