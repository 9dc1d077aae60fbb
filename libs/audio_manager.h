#pragma once
// The one audio engine (`game.audio_mngr`): the output device and its context, the listener,
// the ten volume categories, the decoded-buffer cache, the sounds played without a group, the
// global filter stack and the four effect sends. It makes every SoundGroup and runs the
// per-frame audio housekeeping. It has no lock: callers hold the game lock.
#include "audio/al_handles.h"
#include "audio/ogg_decoder.h"
#include "audio/sound.h"
#include "audio/soundgroup.h"
#include "log_limits.h"
#include "platform/http_client.h"
#include "release_thread.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

struct VolumeCategory {
    std::string name;
    double volume = 100;  // percent, 0 to 100
    // Live sounds of the category, held weakly; dead entries are pruned as the set is walked.
    std::vector<std::weak_ptr<Sound>> sounds;
    // The set is pruned of dead entries when it grows past this size.
    std::size_t prune_at = 64;
};

// The ten categories in their fixed order (the mixer lists its sliders in it).
class VolumeCategories {
public:
    VolumeCategories();
    VolumeCategory* find(const std::string& name);
    const VolumeCategory* find(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }
    // Throws std::out_of_range for a name that is no category.
    VolumeCategory& at(const std::string& name);
    auto begin() { return categories_.begin(); }
    auto end() { return categories_.end(); }
    auto begin() const { return categories_.begin(); }
    auto end() const { return categories_.end(); }
    std::size_t size() const { return categories_.size(); }

private:
    std::vector<VolumeCategory> categories_;
};

inline constexpr std::array<const char*, 10> kVolumeCategoryNames = {
    "master", "self", "players", "zombies", "weapons", "ui", "music", "ambience", "sound_source", "miscelaneous"};

struct EffectParam {
    std::string name;
    std::variant<double, al::Vec3> value;
};

class AudioManager {
public:
    // Opens the output device named by the setting `audio_device` (the system default when it is
    // missing, "system default", or names no device any more) and reads the audio settings.
    // With no output at all it starts silent, and the frame's device watch connects it later.
    AudioManager();
    // Builds the engine on a device opened by the caller (tests use a loopback device).
    explicit AudioManager(std::unique_ptr<al::Device> device);
    ~AudioManager();
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    // Heading clockwise from north, pitch and lean, in degrees, to forward and up vectors.
    static al::Orientation make_orientation(double angle = 0.0, double pitch = 0.0, double lean = 0.0);
    al::Orientation orientation() const;
    void set_orientation(double angle, double pitch = 0.0, double lean = 0.0);
    al::Vec3 position() const;
    void set_position(const al::Vec3& position);

    // A buffer holding the whole sound at `path`, or null (one log line says why). A server
    // sound whose fetch failed is not asked for again in this run.
    al::BufferPtr load_buffer(const std::string& path);
    // Changes a category volume (an unknown name changes "master"), stores the setting and
    // applies it at once.
    void set_volume(const std::string& cat, double volume);
    // Starts a sound that belongs to no group; kept until it stops. `direction` is heading,
    // pitch and lean. Throws std::out_of_range when `cat` is no category.
    SoundPtr play_unbound(const std::string& path, double x, double y, double z, bool looping = false,
                          const std::string& cat = "miscelaneous", bool direct = false,
                          double cone_inner_angle = 360, double cone_outer_angle = 360,
                          double cone_outer_gain = 0.4, double cone_outer_gainhf = 0.4,
                          const al::Vec3& direction = {0, 0, 0}, const al::Vec3& velocity = {0, 0, 0},
                          double volume = 100);
    // Per frame: releases at most one stopped unbound sound, then steps every live group.
    void loop();
    // A source for a sound about to start. When none is left (the voice cap or the library's
    // own limit), every stopped sound (unbound and in every group) is released at once and one
    // more try made; a second failure throws al::Error as the context does.
    al::SourcePtr gen_source();
    // Releases every stopped sound at once, unbound and in every group.
    void release_stopped_sounds();
    SoundGroupPtr create_soundgroup(bool direct = false, double radius = 0.5, bool filterable = false);
    // Puts `slot` (or none) on send `sendnum` of every unbound sound and every group. Throws
    // std::out_of_range for a send number outside 0 to 3, before anything changes.
    void apply_effect(al::SlotPtr slot, int sendnum = 0);
    // The global stack operation, repeated on every group not in `exclude`.
    void apply_filter(al::FilterPtr filter, const std::vector<SoundGroupPtr>& exclude = {}, bool replace = true,
                      bool clear = false);
    // For a filter whose parameters changed, on the global stack and every group: pushed where
    // it is not in the stack yet, re-applied where it is the top, left alone where another
    // filter went over it since (that one stays in force).
    void refresh_filter(const al::FilterPtr& filter);
    // Takes `filter` out of the global stack and every group's, wherever it stands, so that
    // whatever lay under it or over it stays in force. Nothing happens where it is not.
    void remove_filter(const al::FilterPtr& filter);
    // A new filter of the named type with the given parameters, or null (logged).
    al::FilterPtr gen_filter(const std::string& type, const std::vector<std::pair<std::string, double>>& params = {});
    // Water muffling is one kind of filter in every stack: the lowpasses made here. A water
    // fade puts its filter in place of the last water filter of a stack, wherever that stands,
    // so a filter over it (the death muffling) stays in force; a stack without one gets it at
    // the bottom. Groups in `exclude` carry water of their own and are left alone.
    al::FilterPtr gen_water_filter();
    void apply_water_filter(const al::FilterPtr& filter, const std::vector<SoundGroupPtr>& exclude = {});
    // The stack step of the above; true when the top of `stack` changed.
    bool place_water_filter(std::vector<al::FilterPtr>& stack, const al::FilterPtr& filter);
    // A new slot holding a new effect of the named type with the given parameters set in order.
    // A parameter the type does not have is logged and skipped. When the library can make no
    // more effects or slots (out of memory, invalid operation) the error is logged and the answer
    // is null; any other refusal (a value out of range, an unknown type) throws al::Error.
    al::SlotPtr gen_effect(const std::string& type, const std::vector<EffectParam>& params = {});

    // Applies the setting `hrtf_model`: a stored none turns HRTF off, no stored value gives the
    // built-in model. Throws al::Error when the device refuses.
    void apply_hrtf_setting();

    // Lets go of `held` on a thread of the engine's own, before the engine ends: for owners of
    // sources whose release waits, such as a voice decoder that must be joined first.
    void release_later(std::shared_ptr<void> held) { releases_.release(std::move(held)); }
    // Waits until everything handed to `release_later` so far has been let go.
    void finish_releases() { releases_.finish(); }
    // The same, and the releasing thread ends too until something is handed over again.
    void end_releases() { releases_.stop(); }

    // Players' voices count against a limit of their own, three quarters of the voice cap, so
    // that the world's sounds (steps, shots, ambiences, the interface) keep the last quarter
    // however many players join; the world's sounds are not counted against it. A claim on
    // `sources` more voice sources, or null when they do not fit. They count until the claim
    // goes, which its owner lets go after the sources themselves. Never waits.
    std::shared_ptr<void> claim_voice_sources(int sources);

    // Category volume by name; 0 for a name that is no category.
    double category_volume(const std::string& cat) const;
    // Puts a started sound into the "master" set and the set of its own category.
    void add_to_categories(const SoundPtr& sound);

private:
    enum class Fetch { usable, failed, refused };
    // Fetches a server sound that is not stored yet. A body is stored only when it decodes;
    // the decoded sound is handed back in `decoded` then, so that it is not decoded twice.
    Fetch fetch_server_sound(const std::string& rel, std::string& note,
                             std::optional<ogg_decoder::DecodedSound>& decoded);
    // Bytes of every decoded buffer still alive; forgets the cache entries of dead ones.
    std::size_t live_buffer_bytes();
    // Whether `bytes` more fit in `buffer_budget`, after releasing the stopped sounds if not.
    bool fits_buffer_budget(std::size_t bytes);
    void construct();
    // The top of the global stack (or none) on every unbound sound.
    void set_unbound_direct_filter();

    std::unique_ptr<al::Context> owned_context_;
    // Claimed under the game lock, let go on any thread (mostly the releasing one); shared with
    // the claims, so that one let go late still finds it.
    std::shared_ptr<std::atomic<int>> voice_sources_ = std::make_shared<std::atomic<int>>(0);
    // Declared after the context, so that it ends, and lets go of all it holds, first.
    ReleaseThread releases_;
    // Sound path as asked (under data/) to its canonical path, the key of `buffers`.
    std::unordered_map<std::string, std::string> resolved_keys_;
    // Server sounds whose fetch failed in this run, by path under data/; never asked for again.
    std::unordered_set<std::string> failed_server_sounds_;
    // The water filters made so far that something still holds.
    std::vector<std::weak_ptr<al::Filter>> water_filters_;

public:
    al::Context& context;
    // Silence of `jitter_buffer` ms as 16-bit mono at 48000 Hz, for the voice sources.
    std::string silent_buf;
    // Its length, for the voice decoders: they prime a drained voice source on their own threads,
    // where `silent_buf` (written by the main thread) must not be read.
    std::shared_ptr<std::atomic<std::size_t>> silence_bytes = std::make_shared<std::atomic<std::size_t>>(0);
    // Makes the silence `ms` milliseconds long.
    void set_jitter_buffer(std::int64_t ms);
    al::Hrtf hrtf;
    bool muted = false;
    int max_distance = 30;
    std::vector<std::weak_ptr<SoundGroup>> soundgroups;
    std::vector<al::FilterPtr> filter;
    std::array<al::SlotPtr, 4> sends{};
    VolumeCategories volume_categories;
    std::vector<SoundPtr> unbound_sources;
    std::unordered_map<std::string, std::weak_ptr<al::Buffer>> buffers;
    // The most decoded sound the buffers of `buffers` may hold together; a load past it fails
    // as an unloadable file does.
    std::size_t buffer_budget = 256u * 1024u * 1024u;
    // The request of every server sound fetch. A host that sends nothing for
    // `stall_timeout_ms` is given up, and so is any fetch after `total_timeout_ms`: the
    // caller's thread waits meanwhile.
    http_client::RequestOptions server_sound_fetch{.connect_timeout_ms = 3000,
                                                   .total_timeout_ms = 10000,
                                                   .stall_timeout_ms = 3000,
                                                   .max_body_bytes = 16u * 1024u * 1024u};
    // Lines that a server can have the engine write for every sound it sends (sounds that
    // cannot load, no free source): each kind folds its repeats into a count.
    logging::Throttled throttled_log;
};

namespace audio_manager {

// Name of the system's default output device.
inline std::string get_default_all_device_specifier() { return al::get_default_all_device_specifier(); }

}  // namespace audio_manager
