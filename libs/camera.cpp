/*
 * Keeps the audio listener on one entity and turns each of its moves into changes in what is
 * heard. set_focus_object puts MoveHook and TurnHook callables in the entity's on_move and
 * on_turn, so each move of the entity calls Camera::move. Camera::move places the listener, then
 * updates the water muffling, the reverb, the zone name and the ambience and music areas, and with
 * the sonar on starts a sweep. Water fades run as game automations that call automation_water step
 * by step, and sonar probes run as delayed game calls; both hold the camera weakly and are kept in
 * fades_ and probe_ids_ so cancel_pending can stop them.
 */
#include "camera.h"

#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "game.h"
#include "log.h"
#include "map.h"
#include "objects/player.h"
#include "options.h"
#include "speech.h"
#include "values.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The hooks a camera puts on the entity it follows. They hold the camera weakly, so an entity
// that outlives its camera calls into nothing; `camera` also tells the camera its own hooks
// apart from anyone else's.
struct MoveHook {
    std::weak_ptr<Camera> owner;
    const Camera* camera;
    void operator()(double x, double y, double z) const {
        if (auto held = owner.lock()) held->move(x, y, z);
    }
};

struct TurnHook {
    std::weak_ptr<Camera> owner;
    const Camera* camera;
    void operator()(double hdeg, double vdeg, double bdeg) const {
        if (auto held = owner.lock()) held->turn(hdeg, vdeg, bdeg);
    }
};

// Entering and leaving water each fade the high-frequency gain over half a second, between 1.0 and
// the depth-scaled muffling; a change of depth while under water fades in 50 ms.
constexpr double kEnterFadeMs = 500;
constexpr double kLeaveFadeMs = 500;
constexpr double kDepthFadeMs = 50;
// Gain per unit of depth: at depth 4 the target gain is 0.05 × 4 = 0.2.
constexpr double kSurfaceMuffling = 0.05;
constexpr int kProbeSteps = 10;

// Three decimals with ties to even, so a drift in depth below a thousandth, such as 1.2341 against
// 1.2344, starts no fade.
double rounded_depth(double depth) { return values::round_half_even(depth, 3); }

// Only a Player can be dead; any other entity counts as alive.
bool is_dead(const Entity& entity) {
    const auto* player = dynamic_cast<const Player*>(&entity);
    return player && player->dead;
}

// Each element of `found` that was not in `before` enters (it does nothing when it already
// plays); one that was there enters only when it has stopped. What remains of `before` leaves.
void enter_and_leave(const std::vector<std::shared_ptr<Ambience>>& found,
                     std::vector<std::shared_ptr<Ambience>> before) {
    // before is a copy, so erasing matched elements leaves the caller's list alone. With before
    // {A, B} and found {B, C}: B enters only if it has stopped playing, C enters, and A leaves.
    for (const auto& element : found) {
        const auto kept = std::find(before.begin(), before.end(), element);
        if (kept != before.end()) {
            before.erase(kept);
            if (!element->playing) element->enter();
        } else {
            element->enter();
        }
    }
    for (const auto& element : before) element->leave();
}

}  // namespace

struct Camera::Probe {
    const char* entry;
    double heading_offset;
    // A drop ahead sounds from a quarter of the way to it.
    bool quarter_air;
};

// The sound group exists only when there is an audio manager, and scans starts with one entry per
// compass direction.
Camera::Camera(Game& game_)
    : game(game_),
      sonar(values::truthy(options::get("sonar", false))),
      soundgroup(game.audio_mngr ? game.audio_mngr->create_soundgroup(false) : nullptr),
      scans{{"east", {}}, {"west", {}}, {"north", {}}, {"south", {}}} {}

Camera::~Camera() = default;

// target<MoveHook>() is null when on_move holds any other callable or nothing, so only a hook this
// camera made matches.
bool Camera::hooked_to_this(const Entity& entity) const {
    const auto* hook = entity.on_move.target<MoveHook>();
    return hook && hook->camera == this;
}

void Camera::set_focus_object(const EntityPtr& target) {
    if (EntityPtr previous = focus_object.lock()) {
        // Only hooks that still lead here are cleared, so an entity that another camera has hooked
        // since then keeps its hooks.
        if (hooked_to_this(*previous)) previous->on_move = nullptr;
        const auto* turn_hook = previous->on_turn.target<TurnHook>();
        if (turn_hook && turn_hook->camera == this) previous->on_turn = nullptr;
    }
    focus_object = target;
    if (!target) return;
    target->on_move = MoveHook{weak_from_this(), this};
    target->on_turn = TurnHook{weak_from_this(), this};
    move(target->x, target->y, target->z);
    turn(target->hfacing, target->vfacing, target->bfacing);
}

void Camera::move(double x_, double y_, double z_) {
    EntityPtr entity = focus_object.lock();
    Map* map = entity ? entity->map : nullptr;
    std::vector<std::shared_ptr<Ambience>> old_ambiences, old_musics;
    if (map) {
        // These are read at the old position, before x, y and z change, so enter_and_leave can
        // compare the areas of the two places.
        old_ambiences = map->get_ambiences_at(x, y, z);
        old_musics = map->get_musics_at(x, y, z);
    }
    x = x_;
    y = y_;
    z = z_;
    const auto heard_at = movement::audible_point(x, y, z);
    if (game.audio_mngr) game.audio_mngr->set_position(heard_at);
    if (soundgroup) soundgroup->set_position(heard_at);
    // Without a live entity on a map only the listener moves; no water, reverb, zone or area
    // update runs.
    if (!entity || !map) return;

    // The water filter of this move, made only when a fade of this move needs it.
    al::FilterPtr filter;
    update_water(*entity, *map, filter);
    update_reverb(*entity, *map);
    update_zone(*map);
    enter_and_leave(map->get_ambiences_at(x, y, z), std::move(old_ambiences));
    enter_and_leave(map->get_musics_at(x, y, z), std::move(old_musics));
    if (sonar) scan_around();
}

void Camera::update_water(Entity& entity, Map& map, al::FilterPtr& filter) {
    auto* player = dynamic_cast<Player*>(&entity);
    const auto water_filter = [&]() -> const al::FilterPtr& {
        if (!filter && game.audio_mngr) filter = game.audio_mngr->gen_water_filter();
        return filter;
    };
    const bool under_water = map.get_tile_at(entity.x, entity.y, entity.z) == "underwater";
    if (!entity.in_water && under_water) {
        entity.play_sound("foley/swim/start/", false, "self");
        entity.in_water = true;
        if (player) {
            player->drownable = false;
            if (player->drown_clock) player->drown_clock->restart();
        }
        game.ignore_others_water = true;
        // Entering fades from no muffling (1.0) to 0.05 × depth; leaving runs the same fade
        // backwards.
        start_water_fade(water_filter(), 1.0, kSurfaceMuffling * entity.depth, kEnterFadeMs);
    }
    if (entity.in_water && !under_water) {
        entity.play_sound("foley/swim/end/", false, "self");
        start_water_fade(water_filter(), kSurfaceMuffling * entity.depth, 1.0, kLeaveFadeMs);
        entity.in_water = false;
        if (player) player->drownable = false;
        game.ignore_others_water = false;
    }
    const double depth = rounded_depth(entity.depth);
    // A change of depth is faded only under water: going from recorded depth 2 to depth 3 fades
    // the gain from 0.1 to 0.15 in 50 ms, and the new depth is recorded.
    if (depth != rounded_depth(entity.recorded_depth) && entity.in_water) {
        start_water_fade(water_filter(), kSurfaceMuffling * rounded_depth(entity.recorded_depth),
                         kSurfaceMuffling * depth, kDepthFadeMs);
        entity.recorded_depth = depth;
    }
}

void Camera::update_reverb(Entity& entity, Map& map) {
    std::shared_ptr<Reverb> found = map.get_reverb_at(x, y, z);
    // While the entity is a dead player the reverb is left as it was; an area that has not changed
    // reapplies nothing.
    if (found == reverb || is_dead(entity)) return;
    reverb = std::move(found);
    if (!entity.soundgroup) return;
    entity.soundgroup->apply_effect(reverb ? reverb->reverb : nullptr, 0);
}

void Camera::update_zone(Map& map) {
    std::string zone = map.get_zone_at(x, y, z);
    // An empty zone keeps currentzone, so walking from zone A into unnamed ground and back into A
    // says nothing.
    if (zone.empty() || zone == currentzone) return;
    speech::speak(zone);
    currentzone = std::move(zone);
}

void Camera::turn(double hdeg, double vdeg, double bdeg) {
    if (game.audio_mngr) game.audio_mngr->set_orientation(hdeg, vdeg, bdeg);
}

// ---- water fades ------------------------------------------------------------------------------

void Camera::start_water_fade(const al::FilterPtr& filter, double start, double target, double duration_ms) {
    // No filter to fade: a null filter would pop the global stack instead.
    if (!filter) return;
    std::weak_ptr<Camera> owner = weak_from_this();
    auto step = [owner, filter](double value) {
        if (auto camera = owner.lock()) camera->automation_water(filter, value);
    };
    std::erase_if(fades_, [](const std::weak_ptr<Automation_Task>& fade) { return fade.expired(); });
    fades_.push_back(game.automate({}, target, duration_ms, {}, 20, std::move(step), start));
}

void Camera::automation_water(const al::FilterPtr& filter, double value) {
    filter->set("GAINHF", value);
    if (game.audio_mngr) game.audio_mngr->apply_water_filter(filter, game.exclude_water);
    // The user's own voice source is in no group: it takes the water filter here.
    const auto entity = focus_object.lock();
    if (!entity || !entity->vc_source) return;
    try {
        // An al::Error here is logged and not passed on to the fade.
        entity->vc_source->set_direct_filter(filter.get());
    } catch (const al::Error& error) {
        logging::line(std::string("camera: the voice source kept its filter: ") + error.what());
    }
}

std::size_t Camera::running_fades() const {
    return static_cast<std::size_t>(std::count_if(fades_.begin(), fades_.end(), [&](const auto& fade) {
        const auto task = fade.lock();
        return task && std::find(game.automations.begin(), game.automations.end(), task) != game.automations.end();
    }));
}

void Camera::cancel_pending() {
    for (const int id : probe_ids_) game.cancel_before(id);
    probe_ids_.clear();
    for (const auto& fade : fades_)
        if (auto task = fade.lock()) game.stop_automation(task);
    fades_.clear();
}

// ---- the sonar ----------------------------------------------------------------------------------

void Camera::schedule_probe(double delay_ms, void (Camera::*probe)()) {
    // Ids no longer in game.delayed_functions are dropped, so pending_probes counts only the
    // probes still waiting.
    std::erase_if(probe_ids_, [&](int id) { return !game.delayed_functions.contains(id); });
    std::weak_ptr<Camera> owner = weak_from_this();
    probe_ids_.push_back(game.call_after(delay_ms, [owner, probe] {
        if (auto camera = owner.lock()) (camera.get()->*probe)();
    }));
}

void Camera::scan_around() {
    scan_east();
    schedule_probe(20, &Camera::scan_north);
    schedule_probe(40, &Camera::scan_west);
}

// Straight ahead, with air reported from a quarter of the distance; east and west are the facing
// plus and minus 90 degrees.
void Camera::scan_north() { probe({"north", 0, true}); }
void Camera::scan_east() { probe({"east", 90, false}); }
void Camera::scan_west() { probe({"west", -90, false}); }

void Camera::probe(const Probe& direction) {
    EntityPtr entity = focus_object.lock();
    if (!entity || entity->destroyed || !entity->map) return;
    const Map& map = *entity->map;
    Scan& entry = scans[direction.entry];
    movement::Triple point{x, y, z};
    for (int step = 0; step < kProbeSteps; ++step) {
        // Worked out again from the entity's current facing and wrapped by floor_mod to 360: a
        // facing of 300 with offset 90 gives 30.
        const double heading = values::floor_mod(entity->hfacing + direction.heading_offset, 360.0);
        point = movement::move(point, heading).get_tuple();
        // Leaving the map ends the probe with no report, so the last result for this direction
        // stays.
        if (!map.in_bound(point[0], point[1], point[2])) return;
        const std::string tile = map.get_tile_at(point[0], point[1], point[2]);
        if (tile.empty() || tile == "air") {
            report(entry, point, "air", direction.quarter_air);
            return;
        }
        if (tile.starts_with("wall")) {
            report(entry, point, "wall", false);
            return;
        }
    }
    // Ten steps that find neither air nor a wall report an opening at the tenth point.
    report(entry, point, "", false);
}

void Camera::report(Scan& entry, const movement::Triple& point, const std::string& kind, bool quarter_offset) {
    // Only a result that differs from the last one in both its point and its kind is news.
    if (entry.point == point || entry.kind == kind) return;
    // kind starts empty, so a first result of kind "" (an opening) matches it and is not played.
    entry.point = point;
    entry.kind = kind;
    double dx = point[0] - x;
    double dy = point[1] - y;
    // A drop 8 units ahead on the probe's axis plays from 2 units ahead.
    if (quarter_offset) {
        dx /= 4;
        dy /= 4;
    }
    static const std::map<std::string, std::string> kSounds = {
        {"air", "camera/air.ogg"}, {"wall", "camera/wall.ogg"}, {"", "camera/opening.ogg"}};
    if (soundgroup) soundgroup->play(kSounds.at(kind), false, "", false, "miscelaneous", dx, dy);
}
