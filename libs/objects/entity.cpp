#include "objects/entity.h"

#include "audio/sound_path.h"
#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "clock.h"
#include "consts.h"
#include "game.h"
#include "log.h"
#include "log_limits.h"
#include "map.h"
#include "movement.h"
#include "networking.h"
#include "values.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <utility>

namespace {

// Muffling of a creature under water at the surface; it falls toward 0 with depth.
constexpr double kSurfaceMuffling = 0.05;
constexpr double kEnterFadeMs = 500;
constexpr double kLeaveFadeMs = 500;
constexpr double kDepthFadeMs = 50;
// A sink step comes this many fall intervals after the last step or landing.
constexpr double kSinkIntervals = 25;
constexpr double kRadioGain = 0.7;

bool is_water(const std::string& tile) { return tile == "deep_water" || tile == "underwater"; }
bool is_open(const std::string& tile) { return tile.empty() || tile == "air"; }
double rounded_depth(double depth) { return values::round_half_even(depth, 3); }

// Whether a sound path built from the server's names may be played; one log line when not.
bool safe_sound(const std::string& path, const std::string& what) {
    std::string why;
    if (sound_path::is_safe_sound(path, &why)) return true;
    logging::line(logging::cut(what) + " stays silent: refused sound path '" + logging::cut_path(path) + "': " + why);
    return false;
}

// Whether a player's refusal has been told since a voice was last given: a crowd is one line.
bool g_told_no_room_for_voice = false;

bool dropped_in_reverb(const al::Error& error) {
    return error.code() == AL_INVALID_VALUE || error.code() == AL_INVALID_OPERATION;
}

}  // namespace

Entity::Entity(Game& game_, Map* map_, double x_, double y_, double z_, double hp_, std::string name_, bool player_)
    : Object(game_, map_, x_, y_, z_),
      movement_clock(game_.new_clock()),
      stunned_clock(game.new_clock()),
      name(std::move(name_)),
      _hp(hp_) {
    // The flag follows what exists: a player entity always has its voice sources, so that
    // nothing later reaches for sources that were never made.
    if (player_) set_player(true);
}

Entity::~Entity() = default;

int Entity::random_between(int low, int high) {
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(low, high)(engine);
}

std::function<void()> Entity::while_alive(std::function<void(Entity&)> action) {
    std::weak_ptr<char> alive = alive_;
    return [alive, this, action = std::move(action)] {
        if (alive.lock()) action(*this);
    };
}

// ---- player flag and voice sources ---------------------------------------------------------------

void Entity::set_player(bool value) {
    if (!value) {
        // No longer a player: the voice goes, so that the flag and the sources never disagree.
        _player = false;
        release_voice();
        return;
    }
    if (_player || destroyed) return;
    _player = true;
    // Only a failure of the audio library takes the flag back. A player refused for want of room
    // stays one (the beacon switch still reaches it) and gets its voice later.
    if (make_voice_sources() == VoiceMade::failed) _player = false;
}

bool Entity::try_voice_again() {
    if (!_player || destroyed || has_voice()) return has_voice();
    const VoiceMade made = make_voice_sources();
    if (made == VoiceMade::failed) _player = false;
    if (made != VoiceMade::made) return false;
    // A player that waited may stand far off, behind a wall or in a hall: its voice is heard as
    // its steps are, not at full strength until its next move.
    try {
        if (map) apply_reverb();
        update_voice_source();
    } catch (const al::Error& error) {
        logging::line("entity " + logging::cut(name) + ": its voice starts unplaced: " + error.what());
    }
    return true;
}

Entity::VoiceMade Entity::make_voice_sources() {
    AudioManager* audio = game.audio_mngr.get();
    if (!audio) return VoiceMade::failed;
    // Voices that have gone may still count until their decoders are joined: that join is the
    // releasing thread's, never waited for here, as the caller holds the game lock.
    std::shared_ptr<void> claim = audio->claim_voice_sources(2);
    if (!claim) {
        if (!std::exchange(g_told_no_room_for_voice, true))
            logging::line("entity " + logging::cut(name) +
                          ": no voice yet: voices have their share of the sources, the rest is kept for "
                          "the world's sounds; players after it wait for their voice too until voices leave");
        return VoiceMade::refused;
    }
    std::vector<al::SourcePtr> sources;
    for (int attempt = 0; attempt < 2 && sources.empty(); ++attempt) {
        try {
            sources = audio->context.gen_sources(2);
        } catch (const al::Error& error) {
            logging::line("entity " + logging::cut(name) + ": no voice sources: " + error.what());
            const bool out_of_sources = error.code() == AL_INVALID_OPERATION || error.code() == AL_OUT_OF_MEMORY;
            if (!out_of_sources) break;
            // Finished sounds still hold sources until they are reaped; they go first.
            if (attempt == 0) audio->release_stopped_sounds();
        }
    }
    if (sources.size() != 2) return VoiceMade::failed;
    try {
        vc_source = sources[0];
        radio_source = sources[1];
        vc_source->set_position(movement::audible_point(x, y, z));
        radio_source->set_position({0, 0, 0});
        radio_source->set_int(AL_SOURCE_RELATIVE, AL_TRUE);
        radio_source->set_gain(kRadioGain);
        AudioManager& engine = soundgroup ? soundgroup->parent : *audio;
        equalizer_slot = engine.gen_effect("EQUALIZER", {{"low_gain", 0.126},
                                                         {"low_cutoff", 800.0},
                                                         {"high_gain", 0.126},
                                                         {"high_cutoff", 4000.0}});
        distortion_slot = engine.gen_effect("DISTORTION", {{"edge", 0.5}, {"gain", 0.2}});
        if (distortion_slot && !distortion_slot->set_target(equalizer_slot)) {
            static bool told = false;
            if (!std::exchange(told, true))
                logging::line("radio voices play without their equalizer: this audio library cannot chain effect slots");
        }
        radio_source->set_send(1, distortion_slot, nullptr);
    } catch (const al::Error& error) {
        logging::line("entity " + logging::cut(name) + ": no voice: " + error.what());
        release_voice();
        return VoiceMade::failed;
    }
    vc_compression = std::make_unique<voice_chat_compression>(
        voice::VoiceOutput{&audio->context, vc_source, radio_source, audio->silence_bytes});
    voice_claim_ = std::move(claim);
    g_told_no_room_for_voice = false;
    return VoiceMade::made;
}

void Entity::release_voice() {
    // Decode jobs still queued use the sources, which the decoder holds too: they go with it once
    // its thread has ended. That join is the audio engine's to wait for, not the caller's, who
    // holds the game lock.
    std::shared_ptr<voice_chat_compression> decoder;
    if (vc_compression) {
        vc_compression->put(voice::VoiceStop{});
        decoder = std::move(vc_compression);
    }
    if (radio_source) {
        try {
            radio_source->set_send(1, nullptr, nullptr);
        } catch (const al::Error&) {
            // The source goes away next; its send goes with it.
        }
    }
    vc_source.reset();
    radio_source.reset();
    distortion_slot.reset();
    equalizer_slot.reset();
    // The voice counts until its sources are gone, the decoder's hold on them included: its claim
    // is let go after the decoder.
    if (decoder && game.audio_mngr) {
        game.audio_mngr->release_later(std::move(decoder));
        game.audio_mngr->release_later(std::move(voice_claim_));
    }
    decoder.reset();
    voice_claim_.reset();
}

void Entity::set_hp(double value) {
    if (value >= 0 && value <= 100) _hp = value;
}

// ---- facing, pain, death, teardown --------------------------------------------------------------

void Entity::face(double hdeg, double vdeg, double bdeg, bool play) {
    if (play) play_sound("foley/turn/end.ogg", false, "players");
    hfacing = values::floor_mod(hdeg, 360.0);
    vfacing = values::floor_mod(vdeg + 90, 181.0) - 90;
    bfacing = values::floor_mod(bdeg + 90, 181.0) - 90;
    if (on_turn) on_turn(hfacing, vfacing, bfacing);
}

void Entity::on_hit() {
    const std::string path = "entities/" + name + "/pain" + std::to_string(random_between(1, 3)) + ".ogg";
    if (safe_sound(path, "the pain of " + name)) play_sound(path);
}

void Entity::death() { throw std::logic_error("this entity cannot die"); }

void Entity::destroy() {
    if (destroyed) return;
    destroyed = true;
    // Delayed landing steps and water fades of this entity are dropped from here on.
    alive_.reset();
    if (beacon) beacon->destroy(true);
    Object::destroy();
    release_voice();
    // A group that is gone needs no exemption from the user's water muffling.
    if (in_water && soundgroup) {
        auto listed = std::find(game.exclude_water.begin(), game.exclude_water.end(), soundgroup);
        if (listed != game.exclude_water.end()) game.exclude_water.erase(listed);
    }
}

void Entity::sounding_again() {
    if (map && soundgroup && !is_user && !destroyed) map->check_occlusion(*soundgroup);
}

// ---- moving ----------------------------------------------------------------------------------

void Entity::move(double x_, double y_, double z_, bool play, const std::string& mode) {
    x = x_;
    y = y_;
    z = z_;
    if (on_move) on_move(x, y, z);
    if (destroyed) return;
    if (map) apply_reverb();
    if (has_voice()) update_voice_source();
    if (soundgroup) soundgroup->set_position(movement::audible_point(x, y, z));
    if (!map) return;
    const std::string tile = tile_here();
    if (!falling && is_open(tile))
        fall_start();
    else if (falling && !is_open(tile) && tile != "deep_water")
        fall_stop();
    if (play && !falling) play_step(tile, mode);
}

void Entity::apply_reverb() {
    std::shared_ptr<Reverb> zone = map->get_reverb_at(x, y, z);
    if (zone && !zone->reverb) return;
    try {
        al::SlotPtr slot = zone ? zone->reverb : nullptr;
        if (soundgroup) soundgroup->apply_effect(slot, 0);
        if (!has_voice()) return;
        const al::Filter* send_filter =
            slot && soundgroup && !soundgroup->filter.empty() ? soundgroup->filter.back().get() : nullptr;
        vc_source->set_send(0, slot, send_filter);
    } catch (const al::Error& error) {
        if (!dropped_in_reverb(error)) throw;
    }
}

void Entity::update_voice_source() {
    const auto at = movement::audible_point(x, y, z);
    vc_source->set_position(at);
    const al::Vec3 listener = game.audio_mngr ? game.audio_mngr->position() : al::Vec3{0, 0, 0};
    const double max_distance = game.audio_mngr ? game.audio_mngr->max_distance : 30;
    const double distance = movement::get_3d_distance(at[0], at[1], at[2], listener[0], listener[1], listener[2]);
    vc_source->set_gain(distance > max_distance ? 0.0 : 1.0);
    if (!map || (soundgroup && soundgroup->muted)) return;
    const std::optional<bool> clear = map->valid_straight_path(at, listener);
    if (!clear) return;
    if (*clear) {
        vc_source->set_direct_filter(nullptr);
        return;
    }
    if (soundgroup && !soundgroup->filter.empty()) {
        vc_source->set_direct_filter(soundgroup->filter.back().get());
        return;
    }
    // The group keeps its wall muffling apart from its filter stack, so the voice takes the
    // same lowpass of its own.
    if (!voice_occlusion_filter_ && game.audio_mngr)
        voice_occlusion_filter_ = game.audio_mngr->gen_filter("LOWPASS", {{"GAINHF", 0.3}, {"GAIN", 0.4}});
    vc_source->set_direct_filter(voice_occlusion_filter_.get());
}

void Entity::play_step(const std::string& tile, const std::string& mode) {
    std::string folder = mode;
    if (mode == "run") {
        const std::string run_folder = "steps/" + tile + "/run";
        std::error_code error;
        if (!sound_path::is_safe_relative(run_folder) ||
            !std::filesystem::exists(consts::SOUNDPREPEND + "/" + run_folder, error))
            folder = "walk";
    }
    const std::string path = "steps/" + tile + "/" + folder;
    if (!safe_sound(path, "a step of " + name)) return;
    std::string cat = "players";
    if (map && map->player.get() == this)
        cat = "self";
    else if (name.starts_with("zomby"))
        cat = "zombies";
    play_sound(path, false, cat, "", 0, 0, -1);
}

std::optional<bool> Entity::walk(bool back, bool left, bool right, bool down, bool up, const std::string& mode) {
    if (!map) return false;
    if (is_water(tile_here()) || !falling) fall_clock->restart();
    if (stunned && stunned_clock->elapsed() >= stun_time) {
        stunned = false;
        stunned_clock->restart();
    }
    if (stunned) return std::nullopt;

    const movement::Triple here{x, y, z};
    const auto step_along = [&](double heading) {
        const movement::Vector point = movement::move(here, heading);
        return movement::Triple{values::round_half_even(point.x), values::round_half_even(point.y),
                                values::round_half_even(point.z)};
    };
    movement::Triple target = step_along(hfacing);
    face(hfacing, 0);
    if (back) target = step_along(hfacing + 180);
    if (left) target = step_along(hfacing - 90);
    if (right) target = step_along(hfacing + 90);
    if (down) target = {x, y, z - 1};
    if (up) target = {x, y, z + 1};

    if (!map->in_bound(target[0], target[1], target[2])) return false;
    const std::string disttile = map->get_tile_at(target[0], target[1], target[2]);
    if (disttile.find("wall") != std::string::npos) {
        const std::string path = "walls/" + disttile + ".ogg";
        if (safe_sound(path, "a wall")) play_sound(path, false, "miscelaneous", "", target[0] - x, target[1] - y, 1);
        return false;
    }
    if ((down || up) && is_open(disttile)) return false;
    // The depth figures follow the vertical position, so only a step that is taken moves them.
    if (in_water) {
        if (down) descend();
        if (up) ascend();
    }
    move(target[0], target[1], target[2], true, mode);
    return true;
}

void Entity::descend() {
    if (depth > 0.0) {
        if (limit_depth >= 0.0) depth = rounded_depth(depth - 0.1);
    } else {
        depth = 0.0;
    }
    limit_depth -= 0.1;
}

void Entity::ascend() {
    if (depth < 1.0) {
        if (limit_depth >= 0.0) depth = rounded_depth(depth + 0.1);
        limit_depth += 0.1;
    } else {
        depth = 1.0;
        limit_depth = 1.0;
    }
}

void Entity::fall_start() {
    fall_clock->restart();
    play_sound("foley/fall/start.ogg");
    falling = true;
}

void Entity::fall_stop() {
    falling = false;
    play_sound("foley/fall/end.ogg");
    const int steps = random_between(3, 7);
    for (int i = 0; i < steps; ++i) {
        game.call_after(random_between(10, 100),
                        while_alive([](Entity& entity) { entity.move(entity.x, entity.y, entity.z, true, "run"); }));
    }
}

// ---- the frame step -------------------------------------------------------------------------------

void Entity::loop() {
    if (destroyed) return;
    // The jitter silence ahead of a talk is the speaker's decoder's alone to queue, as the
    // talk's first frame goes on an empty source: fed here as well, the two could both find
    // the source empty and double it.
    if (!map) return;
    if (fall_step_due() || sink_step_due()) take_fall_step();
}

const std::string& Entity::tile_here() {
    const std::uint64_t generation = map->tile_list.generation();
    if (!tile_here_ || tile_here_->x != x || tile_here_->y != y || tile_here_->z != z ||
        tile_here_->generation != generation)
        tile_here_ = TileHere{x, y, z, generation, map->get_tile_at(x, y, z)};
    return tile_here_->kind;
}

bool Entity::fall_step_due() { return falling && fall_clock->elapsed() >= fall_time && map->in_bound(x, y, z); }

bool Entity::sink_step_due() {
    if (!is_water(tile_here())) return false;
    if (fall_clock->elapsed() < fall_time * kSinkIntervals) return false;
    if (!map->in_bound(x, y, z - 1)) return false;
    const std::string below = map->get_tile_at(x, y, z - 1);
    return !below.starts_with("wall") && !is_open(below);
}

void Entity::take_fall_step() {
    // A sink step is no fall: it must not be charged to the next landing.
    const bool counts = falling;
    fall_clock->restart();
    move(x, y, z - 1, false);
    if (is_user && game.network) {
        game.network->send(consts::CHANNEL_MAP, "move",
                           Json{{"x", values::number_json(x)},
                                {"y", values::number_json(y)},
                                {"z", values::number_json(z)},
                                {"play_sound", false},
                                {"mode", "walk"}});
    }
    if (in_water)
        descend();
    else
        face(random_between(-45, 45), random_between(-45, 45), random_between(-45, 45));
    if (counts) ++fall_distance;
    if (!map->in_bound(x, y, z)) fall_stop();
}

// ---- water ------------------------------------------------------------------------------------

void Entity::water_check() {
    if (destroyed || !map) return;
    if (!in_water && tile_here() == "underwater") {
        if (game.audio_mngr) game.audio_mngr->play_unbound("foley/swim/start/", x, y, z);
        in_water = true;
        if (soundgroup) game.exclude_water.push_back(soundgroup);
        if (!game.ignore_others_water) start_water_fade(1.0, kSurfaceMuffling * depth, kEnterFadeMs);
    }
    if (in_water && tile_here() != "underwater") {
        if (game.audio_mngr) game.audio_mngr->play_unbound("foley/swim/end/", x, y, z);
        if (!game.ignore_others_water) start_water_fade(kSurfaceMuffling * depth, 1.0, kLeaveFadeMs);
        in_water = false;
        auto listed = std::find(game.exclude_water.begin(), game.exclude_water.end(), soundgroup);
        if (listed != game.exclude_water.end()) game.exclude_water.erase(listed);
    }
    if (depth == recorded_depth || !in_water) return;
    const double now = rounded_depth(depth);
    if (now != rounded_depth(recorded_depth)) {
        start_water_fade(kSurfaceMuffling * rounded_depth(recorded_depth), kSurfaceMuffling * now, kDepthFadeMs);
        recorded_depth = now;
    }
}

void Entity::start_water_fade(double start, double target, double duration_ms) {
    if (!game.audio_mngr) return;
    // Every fade drives a filter of its own; with none to be had there is nothing to fade.
    al::FilterPtr filter = game.audio_mngr->gen_water_filter();
    if (!filter) return;
    std::weak_ptr<char> alive = alive_;
    auto step = [alive, this, filter](double value) {
        if (alive.lock()) automation_water(filter, value);
    };
    game.automate({}, target, duration_ms, {}, 20, std::move(step), start);
}

void Entity::automation_water(const al::FilterPtr& filter, double value) {
    filter->set("GAINHF", value);
    if (soundgroup) soundgroup->apply_water_filter(filter);
    if (has_voice()) vc_source->set_direct_filter(filter.get());
}
