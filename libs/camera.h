#pragma once
// The audio listener of the in-game world. It follows one entity (the user's character):
// each move of that entity moves the listener and then applies what the new place means for
// hearing (water muffling, the reverb of the area, the name of a newly entered zone, the
// ambience and music areas entered and left) and, with the sonar on, sweeps ahead, right and
// left for drops and walls. Each turn of the entity turns the listener.
//
// Everything here runs under the game lock. What the camera leaves running after a move (the
// delayed sonar probes and the water fades) holds the camera only weakly, and the in-game
// screen cancels it when it ends (cancel_pending).
#include "audio/al_handles.h"
#include "movement.h"
#include "objects/entity.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Automation_Task;
class Game;
class Reverb;
class SoundGroup;

class Camera : public std::enable_shared_from_this<Camera> {
public:
    // The last sonar report of one direction: the probe point and its kind ("air", "wall", or
    // "" for an opening). No point before the first report.
    struct Scan {
        std::optional<movement::Triple> point;
        std::string kind;
    };

    explicit Camera(Game& game);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Fields, in the order the constructor sets them.
    Game& game;
    bool sonar;
    // The reverb area whose effect the focus entity's sounds carry now.
    std::shared_ptr<Reverb> reverb;
    std::shared_ptr<SoundGroup> soundgroup;
    std::map<std::string, Scan> scans;
    std::weak_ptr<Entity> focus_object;
    std::string currentzone;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // Follows `target` from now on: hooks its moves and turns (unhooking the previous entity
    // where its hooks still lead here), then moves and turns to it.
    void set_focus_object(const EntityPtr& target);
    void move(double x, double y, double z);
    void turn(double hdeg, double vdeg, double bdeg = 0);

    // A sonar sweep: the right probe now, the probe ahead after 20 ms and the left one after 40.
    void scan_around();
    void scan_north();
    void scan_east();
    void scan_west();

    // One step of a water fade: `filter` becomes the global muffling with this high-frequency
    // gain, except for the groups of entities that carry their own water filter.
    void automation_water(const al::FilterPtr& filter, double value);

    // Cancels the delayed probes and water fades this camera started that have not finished.
    void cancel_pending();

    // Pending work this camera started, for tests and the screen's teardown.
    std::size_t pending_probes() const { return probe_ids_.size(); }
    std::size_t running_fades() const;

private:
    struct Probe;
    void probe(const Probe& direction);
    void report(Scan& entry, const movement::Triple& point, const std::string& kind, bool quarter_offset);
    void schedule_probe(double delay_ms, void (Camera::*probe)());
    void start_water_fade(const al::FilterPtr& filter, double start, double target, double duration_ms);
    void update_water(Entity& entity, Map& map, al::FilterPtr& filter);
    void update_reverb(Entity& entity, Map& map);
    void update_zone(Map& map);
    bool hooked_to_this(const Entity& entity) const;

    std::vector<int> probe_ids_;
    std::vector<std::weak_ptr<Automation_Task>> fades_;
};
