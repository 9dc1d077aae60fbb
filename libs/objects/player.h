#pragma once
// The user's own character: the one entity the keyboard drives. The in-game screen makes it
// and gives it to the map, which never keeps it among its entities. Its steps and landings
// are reported to the server.
#include "objects/entity.h"

#include <memory>
#include <optional>
#include <string>

class Player : public Entity {
public:
    Player(Game& game, Map* map, double x, double y, double z, double hp = 100, bool player = false);

    // The controls lock: no walking, turning, firing, reloading or switching.
    bool locked = false;
    // While true the user hears the world muffled and the map's occlusion checks pause.
    bool dead = false;
    al::FilterPtr death_filter;
    // Set outside a match: health does not change.
    bool lock_weapon = true;
    bool double_tap_root_beer = false;
    bool speed_cola = false;
    double walktime = 270;
    double runtime = 184;
    // Drowning: the clock runs from the moment the character went under water; `drownable`
    // turns on once it has been there long enough.
    std::shared_ptr<Clock> drown_clock;
    bool drownable = false;
    double movetime = 270;
    double turntime = 5;
    // The heading is held as a real number: mouse-look turns by half degrees and makes it so,
    // key steps keep the form and the snap to north makes it whole again. It is spoken and
    // reported in that form (46.0, not 46).
    bool hfacing_real = false;
    std::shared_ptr<Clock> turning_clock;

    void move(double x, double y, double z, bool play_sound = true, const std::string& mode = "walk") override;
    // With `send`, the step is reported to the server.
    void move(double x, double y, double z, bool play_sound, const std::string& mode, bool send);
    void send_movement(const std::string& mode);
    std::optional<bool> walk(bool back = false, bool left = false, bool right = false, bool down = false,
                             bool up = false, const std::string& mode = "walk") override;
    std::optional<bool> walk(bool back, bool left, bool right, bool down, bool up, const std::string& mode,
                             bool send, bool swim = false);
    void death() override;
    // The landing: damage by the fall's length, reported as "set_hp", and a stun.
    void fall_stop() override;
    // Ignored while `lock_weapon` is set.
    void set_hp(double value) override;
};

using PlayerPtr = std::shared_ptr<Player>;
