/*
 * Runs the game's sound output over an OpenAL wrapper. It opens an output device chosen from the
 * settings and loads sounds into buffers: a server sound is fetched first, an Ogg file is decoded,
 * and each buffer is kept by its canonical path as a weak entry under a byte budget. It plays
 * sounds not tied to a group and keeps track of them. Volume categories hold weak lists of sounds
 * so that a changed volume can reach the gains of playing sources. A global filter stack and four
 * effect sends are pushed to unbound sources and to every live sound group. Finished sounds are
 * reaped one per frame in loop, or all at once when sources or buffer room run short.
 */
#include "audio_manager.h"

#include "audio/ogg_decoder.h"
#include "audio/sound_path.h"
#include "consts.h"
#include "log.h"
#include "options.h"
#include "path_utils.h"
#include "platform/http_client.h"
#include "values.h"

#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <numbers>

namespace fs = std::filesystem;

namespace {

// Turns degrees into radians for make_orientation, e.g. 90 * kDegrees is pi/2.
constexpr double kDegrees = std::numbers::pi / 180.0;
// Paths remembered as failed fetches; past this many a failed path is simply asked for again.
constexpr std::size_t kMaxFailedServerSounds = 4096;

bool ends_with(const std::string& text, std::string_view tail) {
    // A tail longer than the text yields false before compare runs; for "a.ogg" the compare starts
    // at 5 - 4 = 1.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::unique_ptr<al::Device> open_output_device() {
    // The stored audio_device setting picks the output; "system default" or a value that is not
    // text means the default specifier.
    std::string system_default = al::get_default_all_device_specifier();
    Json stored = options::get("audio_device", system_default);
    std::string name = system_default;
    if (std::optional<std::string> text = values::as_string(stored)) {
        if (*text != "system default") name = *text;
    } else {
        logging::line("the setting audio_device is not a text; using the system default output");
    }
    // A named device is tried only when it differs from the default, so a failed default is not
    // opened twice; its failure falls through to the default.
    if (name != system_default) {
        try {
            return al::Device::open(name);
        } catch (const al::InvalidDeviceError&) {
            logging::line("the audio output '" + name + "' is not available; using the system default output");
        }
    }
    try {
        return al::Device::open(system_default);
    } catch (const al::InvalidDeviceError& error) {
        // The game goes on; the device watch connects the sound as soon as an output appears.
        logging::line(std::string(error.what()) + "; the game goes on without sound until an output can be opened");
        return al::Device::open_unplugged();
    }
}

// A number setting within [low, high]; anything else is logged and replaced by the default.
double bounded_setting(const std::string& key, double fallback, double low, double high) {
    Json stored = options::get(key, fallback);
    std::optional<double> number = values::as_number(stored);
    // A non-number, NaN or infinity is logged and replaced by the fallback; a finite number
    // outside the range is clamped without a log line, e.g. 150 for a 0 to 100 volume becomes 100.
    if (!number || !std::isfinite(*number)) {
        logging::line("the setting " + key + " is not a number; using " + values::to_text(fallback));
        return fallback;
    }
    return std::clamp(*number, low, high);
}

// Formats a name and value pair for log lines, e.g. "gain" and "2" give ('gain', 2).
std::string pair_text(const std::string& name, const std::string& value) { return "('" + name + "', " + value + ")"; }

// The value as the settings file always held it: whole numbers without a point.
Json volume_json(double volume) {
    // A finite whole value below 1e15 in size becomes an integer, e.g. 75.0 is stored as 75 while
    // 75.5 stays a double; the bound keeps the cast inside int64.
    if (std::isfinite(volume) && volume == std::floor(volume) && std::fabs(volume) < 1e15)
        return static_cast<std::int64_t>(volume);
    return volume;
}

}  // namespace

// ---- volume categories ------------------------------------------------------------------------

VolumeCategories::VolumeCategories() {
    // Every category starts at volume 100 with no sounds; construct then reads the stored volumes.
    for (const char* name : kVolumeCategoryNames) categories_.push_back(VolumeCategory{name, 100, {}});
}

// Linear search by name; an unknown name gives null here, while at throws out_of_range instead.
VolumeCategory* VolumeCategories::find(const std::string& name) {
    for (VolumeCategory& category : categories_)
        if (category.name == name) return &category;
    return nullptr;
}

const VolumeCategory* VolumeCategories::find(const std::string& name) const {
    for (const VolumeCategory& category : categories_)
        if (category.name == name) return &category;
    return nullptr;
}

VolumeCategory& VolumeCategories::at(const std::string& name) {
    if (VolumeCategory* category = find(name)) return *category;
    throw std::out_of_range("no volume category '" + name + "'");
}

void AudioManager::apply_hrtf_setting() {
    // A null setting passes no model to hrtf, a text picks a model by name, and any other type is
    // logged and replaced by the built-in model.
    Json model = options::get("hrtf_model", "Built-In HRTF");
    if (model.is_null()) {
        hrtf.use(std::nullopt);
    } else if (std::optional<std::string> name = values::as_string(model)) {
        hrtf.use(*name);
    } else {
        logging::line("the setting hrtf_model is not a text; using the built-in model");
        hrtf.use("Built-In HRTF");
    }
}

// ---- construction -----------------------------------------------------------------------------

AudioManager::AudioManager() : AudioManager(open_output_device()) {}

// Members are initialized in declaration order: context is bound to *owned_context_ and hrtf reads
// context.device(), so owned_context_ must be declared before both.
AudioManager::AudioManager(std::unique_ptr<al::Device> device)
    : owned_context_(std::make_unique<al::Context>(std::move(device))),
      context(*owned_context_),
      hrtf(context.device()) {
    construct();
}

void AudioManager::set_jitter_buffer(std::int64_t ms) {
    // Keeps 96 zero bytes per millisecond, with a negative value taken as 0, e.g. the default 60
    // ms gives 5760 bytes; the size is then stored in silence_bytes.
    silent_buf.assign(static_cast<std::size_t>(96 * std::max<std::int64_t>(ms, 0)), '\0');
    silence_bytes->store(silent_buf.size());
}

void AudioManager::construct() {
    // The setting is clamped to 0 to 1000 and the double is truncated into the int64 parameter,
    // e.g. 60.7 becomes 60.
    set_jitter_buffer(bounded_setting("jitter_buffer", 60, 0, 1000));

    apply_hrtf_setting();

    muted = false;
    max_distance = 30;
    // The listener starts at the origin with angle, pitch and lean all 0.
    context.set_listener_position({0, 0, 0});
    context.set_listener_orientation(make_orientation(0, 0, 0));

    // Each category reads its own "volume_<name>" setting, clamped to 0 to 100.
    for (VolumeCategory& category : volume_categories)
        category.volume = bounded_setting("volume_" + category.name, 100, 0, 100);
    // The stored master volume is in force from the start, not only after the mixer touches it.
    context.set_listener_gain(volume_categories.at("master").volume / 100.0);
}

AudioManager::~AudioManager() {
    // Everything that names a library object goes before the context does.
    unbound_sources.clear();
    filter.clear();
    sends = {};
    buffers.clear();
}

// ---- listener ---------------------------------------------------------------------------------

al::Orientation AudioManager::make_orientation(double angle, double pitch, double lean) {
    double a = angle * kDegrees, p = pitch * kDegrees, l = lean * kDegrees;
    // The first three values are the forward vector and the last three the up vector. Angle, pitch
    // and lean of 0 give forward (0,1,0) and up (0,0,1). Angle 90 gives forward (1,0,0).
    return {std::sin(a),
            std::cos(a),
            std::sin(p) * std::cos(l),
            -std::sin(p) * std::sin(a) + std::sin(l),
            -std::sin(p) * std::cos(a) + std::sin(l),
            std::cos(p) * std::cos(l)};
}

al::Orientation AudioManager::orientation() const { return context.listener_orientation(); }

void AudioManager::set_orientation(double angle, double pitch, double lean) {
    context.set_listener_orientation(make_orientation(angle, pitch, lean));
}

al::Vec3 AudioManager::position() const { return context.listener_position(); }

void AudioManager::set_position(const al::Vec3& position) { context.set_listener_position(position); }

// ---- buffers ----------------------------------------------------------------------------------

AudioManager::Fetch AudioManager::fetch_server_sound(const std::string& rel, std::string& note,
                                                     std::optional<ogg_decoder::DecodedSound>& decoded) {
    // There are three outcomes. refused means the path is never fetched and is logged. failed
    // means the download or write failed, and note carries the reason. usable means the file
    // already lies inside the data folder or was downloaded, and then decoded holds it.
    auto refused = [&](const std::string& reason) {
        throttled_log.line("refused server sound path",
                           "refused server sound path '" + logging::cut_path(rel) + "': " + reason);
        return Fetch::refused;
    };
    std::string why;
    // The path must pass the safety check and end in .ogg; a failure that gives no reason is
    // reported as the .ogg rule.
    if (!sound_path::is_safe_relative(rel, &why) || !ends_with(rel, ".ogg"))
        return refused(why.empty() ? "only .ogg files are fetched" : why);
    fs::path target = fs::path(sound_path::kDataFolder) / rel;
    std::error_code error;
    // symlink_status lets a link count as present even when its target is missing; a present file
    // is used only if it resolves inside the data folder.
    if (fs::exists(fs::symlink_status(target, error))) {
        if (sound_path::existing_inside_data(target)) return Fetch::usable;
        return refused("it leads out of the data folder");
    }
    // The server_sounds folder is made on demand, and only when the data folder itself exists.
    if (rel.starts_with("server_sounds/")) {
        fs::path folder = fs::path(sound_path::kDataFolder) / "server_sounds";
        if (!fs::is_directory(folder, error) && fs::is_directory(sound_path::kDataFolder, error)) {
            fs::create_directory(folder, error);
            if (error) logging::line("cannot make " + folder.string() + ": " + error.message());
        }
    }
    // Writability is settled before any download, so a path outside the data folder or without a
    // folder costs no request.
    switch (sound_path::writable_inside_data(target)) {
        case sound_path::Writable::yes: break;
        case sound_path::Writable::no_folder:
            throttled_log.line("cannot write",
                               "cannot write " + logging::cut_path(target.string()) + ": its folder does not exist");
            return Fetch::failed;
        case sound_path::Writable::outside_data:
            return refused("it leads out of the data folder");
    }
    // A body that is no sound is not kept: stored, it would stand for the sound for good.
    auto decodes = [&decoded](const fs::path& file, std::string& error) {
        // decodes fills decoded as it checks, so load_buffer uses this result instead of decoding
        // the stored file again.
        decoded = ogg_decoder::decode_file(file, error);
        if (!decoded) error = "the host sent no usable sound (" + error + ")";
        return decoded.has_value();
    };
    std::string fetch_error;
    if (!http_client::download_to_file(consts::server_sounds_url() + http_client::escape_path(rel), target, fetch_error,
                                       server_sound_fetch, decodes)) {
        // A decode that succeeded before a later failure must not be used, so it is dropped.
        decoded.reset();
        note = fetch_error;
        return Fetch::failed;
    }
    return Fetch::usable;
}

std::size_t AudioManager::live_buffer_bytes() {
    // Sums the bytes of buffers still held and drops expired entries on the way, e.g. one live 2
    // MB entry and one expired entry give 2 MB and leave one entry.
    std::size_t total = 0;
    std::erase_if(buffers, [&total](const auto& entry) {
        al::BufferPtr live = entry.second.lock();
        if (live) total += live->bytes();
        return !live;
    });
    return total;
}

bool AudioManager::fits_buffer_budget(std::size_t bytes) {
    // The first test keeps the unsigned buffer_budget - bytes from wrapping; with a 64 MB budget,
    // a 10 MB sound fits while live buffers total at most 54 MB.
    if (bytes > buffer_budget) return false;
    if (live_buffer_bytes() <= buffer_budget - bytes) return true;
    // Finished sounds still hold their buffers until they are reaped; they go first.
    release_stopped_sounds();
    return live_buffer_bytes() <= buffer_budget - bytes;
}

al::BufferPtr AudioManager::load_buffer(const std::string& path) {
    // Returns null on every failure, with a throttled log line. The path is split and checked,
    // then put under the data folder. A held buffer is looked up, a server sound is fetched, and a
    // folder is turned into one random variant. The file is then resolved inside the data folder,
    // decoded, checked against the budget and filled into a new buffer.
    std::string note;
    auto unable = [&]() -> al::BufferPtr {
        throttled_log.line("unable to load file",
                           "unable to load file: " + logging::cut_path(path) + (note.empty() ? "" : " (" + note + ")"));
        return nullptr;
    };

    const auto reference = sound_path::split_sound_reference(path);
    if (!reference) return unable();
    std::string local(reference->file);
    const bool from_server = reference->from_server;
    std::string why;
    if (!sound_path::is_safe_relative(local, &why)) {
        throttled_log.line("refused sound path", "refused sound path '" + logging::cut_path(path) + "': " + why);
        return nullptr;
    }
    std::string rel = local;
    std::string data_prefix = std::string(sound_path::kDataFolder) + "/";
    // A path whose first component is not the data folder gets the data folder put in front; rel
    // keeps the unprefixed form for the server request.
    if (local.substr(0, local.find('/')) != sound_path::kDataFolder) local = data_prefix + local;

    // A sound that is playing already costs one lookup: its path was checked and resolved when
    // it was first loaded, and its buffer is still held.
    const auto still_held = [&](const std::string& file) -> al::BufferPtr {
        if (auto known = resolved_keys_.find(file); known != resolved_keys_.end())
            if (auto found = buffers.find(known->second); found != buffers.end()) return found->second.lock();
        return nullptr;
    };
    // Only an .ogg name can be looked up at once; any other name is resolved to a random variant
    // below.
    if (ends_with(local, ".ogg"))
        if (al::BufferPtr live = still_held(local)) return live;
    std::optional<ogg_decoder::DecodedSound> fetched;
    if (from_server) {
        // A failed server path is not fetched again in this run; once the set holds
        // kMaxFailedServerSounds, new failures are not remembered and are fetched again on each
        // call.
        if (failed_server_sounds_.contains(local)) return nullptr;
        switch (fetch_server_sound(rel, note, fetched)) {
            case Fetch::usable: break;
            case Fetch::refused: return nullptr;
            case Fetch::failed:
                if (failed_server_sounds_.size() < kMaxFailedServerSounds) failed_server_sounds_.insert(local);
                note += note.empty() ? "" : "; ";
                note += "not asked for again until the next start";
                return unable();
        }
    }
    if (!ends_with(local, ".ogg")) {
        std::optional<std::string> picked = path_utils::random_item(local);
        if (!picked) return unable();
        local = *picked;
        // A variant of a folder is a file like any other: one that is held needs no resolving.
        if (al::BufferPtr live = still_held(local)) return live;
    }

    // Only an existing file inside the data folder yields a canonical path. A file that exists
    // elsewhere through links is refused, and a missing file is reported as unable to load.
    std::optional<fs::path> canonical = sound_path::existing_inside_data(local);
    if (!canonical) {
        std::error_code error;
        if (fs::exists(local, error)) {
            throttled_log.line("refused sound path",
                               "refused sound path '" + logging::cut_path(path) + "': it leads out of the data folder");
            return nullptr;
        }
        return unable();
    }
    std::string key = canonical->string();
    // Two spellings of one file share a single buffer through the canonical key, and later calls
    // for this spelling take the fast path.
    resolved_keys_[local] = key;
    if (auto found = buffers.find(key); found != buffers.end()) {
        if (al::BufferPtr live = found->second.lock()) return live;
        buffers.erase(found);
    }

    // A sound decoded during the fetch is reused; only local files are decoded here.
    std::optional<ogg_decoder::DecodedSound> decoded =
        fetched ? std::move(fetched) : ogg_decoder::decode_file(*canonical, note);
    if (!decoded) return unable();
    // Samples are 16-bit, so one second of 44100 Hz stereo is 88200 samples or 176400 bytes; the
    // note shows the budget in whole MB.
    if (!fits_buffer_budget(decoded->samples.size() * sizeof(std::int16_t))) {
        note = "the decoded sounds in use would pass " + std::to_string(buffer_budget / (1024 * 1024)) + " MB";
        return unable();
    }
    al::BufferPtr buffer;
    // AL_INVALID_OPERATION on the first attempt is logged and tried once more; any other error, or
    // a second failure, ends the load.
    for (int attempt = 0; attempt < 2 && !buffer; ++attempt) {
        try {
            buffer = context.gen_buffer();
        } catch (const al::Error& error) {
            if (error.code() != AL_INVALID_OPERATION || attempt == 1) {
                note = error.what();
                return unable();
            }
            logging::line(error.what());
        }
    }
    try {
        buffer->fill(decoded->channels, decoded->samples.data(), decoded->samples.size(), decoded->rate);
    } catch (const al::Error& error) {
        note = error.what();
        return unable();
    }
    // The map keeps only a weak entry, so the buffer lives as long as the sounds playing it.
    buffers[key] = buffer;
    return buffer;
}

// ---- volumes ----------------------------------------------------------------------------------

double AudioManager::category_volume(const std::string& cat) const {
    const VolumeCategory* category = volume_categories.find(cat);
    // An unknown category counts as volume 0.
    return category ? category->volume : 0.0;
}

void AudioManager::add_to_categories(const SoundPtr& sound) {
    // When a list reaches prune_at, expired entries go and the next prune is set to max(64, twice
    // the rest), e.g. 10 live of 64 gives 64 again and 40 live gives 80.
    auto add = [&](VolumeCategory& category) {
        if (category.sounds.size() >= category.prune_at) {
            std::erase_if(category.sounds, [](const std::weak_ptr<Sound>& entry) { return entry.expired(); });
            category.prune_at = std::max<std::size_t>(64, category.sounds.size() * 2);
        }
        category.sounds.push_back(sound);
    };
    add(volume_categories.at("master"));
    // Every sound joins master; it also joins its own category unless that is master or unknown.
    if (VolumeCategory* own = volume_categories.find(sound->cat); own && own->name != "master") add(*own);
}

void AudioManager::set_volume(const std::string& cat, double volume) {
    try {
        // The batch is held for the whole call, so all gain changes are made together.
        auto batch = context.batch();
        // An unknown category name changes master instead.
        VolumeCategory& category = volume_categories.contains(cat) ? volume_categories.at(cat) : volume_categories.at("master");
        category.volume = volume;
        options::set("volume_" + category.name, volume_json(volume));
        // Master acts through the listener gain alone, since source gains use only their own
        // category's volume.
        if (category.name == "master") {
            context.set_listener_gain(volume / 100.0);
            return;
        }
        std::erase_if(category.sounds, [](const std::weak_ptr<Sound>& entry) { return entry.expired(); });
        for (const std::weak_ptr<Sound>& entry : category.sounds) {
            SoundPtr sound = entry.lock();
            // A sound released while someone still holds it has no gain to take; skip it.
            if (!sound || !sound->source() || sound->muted) continue;
            try {
                // Gain is category volume times sound volume, e.g. 50 and 80 give 0.5 * 0.8 = 0.4;
                // muted sounds keep their gain, and an error on one source skips just that source.
                sound->source()->set_gain(category.volume / 100.0 * (sound->volume / 100.0));
            } catch (const al::Error&) {
            }
        }
    } catch (const al::Error&) {
    }
}

// ---- unbound sounds ---------------------------------------------------------------------------

SoundPtr AudioManager::play_unbound(const std::string& path, double x, double y, double z, bool looping,
                                    const std::string& cat, bool direct, double cone_inner_angle,
                                    double cone_outer_angle, double cone_outer_gain, double cone_outer_gainhf,
                                    const al::Vec3& direction, const al::Vec3& velocity, double volume) {
    // While muted, one-shot sounds are dropped but looping ones still start.
    if (muted && !looping) return nullptr;
    // direction is read as angle, pitch and lean in degrees, and the forward vector of that
    // orientation is used as the source direction.
    al::Orientation facing = make_orientation(direction[0], direction[1], direction[2]);
    al::BufferPtr buffer = load_buffer(path);
    if (!buffer) return nullptr;
    // at throws for an unknown category, and master is refused, since no sound plays in master
    // alone.
    VolumeCategory& category = volume_categories.at(cat);
    if (category.name == "master") return nullptr;

    al::SourcePtr source;
    try {
        source = gen_source();
    } catch (const al::Error& error) {
        // Running out of sources even after reaping gives null; other errors reach the caller.
        if (error.code() != AL_OUT_OF_MEMORY) throw;
        throttled_log.line("no source for an unbound sound", error.what());
        return nullptr;
    }
    source->set_looping(looping);
    source->set_gain(volume / 100.0 * (category.volume / 100.0));
    source->set_direction({facing[0], facing[1], facing[2]});
    source->set_position({x, y, z});
    source->set_velocity(velocity);
    source->set_spatial(direct, {cone_inner_angle, cone_outer_angle, cone_outer_gain, cone_outer_gainhf});
    source->set_buffer(std::move(buffer));

    auto sound = std::make_shared<Sound>(source, volume, false, category.name);
    unbound_sources.push_back(sound);
    // Only the top of the filter stack goes onto a source's direct path and its sends.
    const al::Filter* top = filter.empty() ? nullptr : filter.back().get();
    if (top) source->set_direct_filter(top);
    for (int n = 0; n < 4; ++n) {
        if (!sends[static_cast<std::size_t>(n)]) continue;  // a new source's sends are empty already
        try {
            source->set_send(n, sends[static_cast<std::size_t>(n)], top);
        } catch (const al::Error& error) {
            // A send refused with AL_INVALID_OPERATION is logged and skipped; the sound plays
            // without it.
            if (error.code() != AL_INVALID_OPERATION) throw;
            logging::line(error.what());
        }
    }
    source->play();
    // The sound is listed in its categories only once it plays, so later volume changes reach it.
    add_to_categories(sound);
    return sound;
}

// ---- per frame --------------------------------------------------------------------------------

void AudioManager::loop() {
    try {
        // At most one finished unbound sound is reaped per frame: erase invalidates the iterator,
        // so the loop stops right after it.
        auto batch = context.batch();
        for (auto it = unbound_sources.begin(); it != unbound_sources.end(); ++it) {
            const al::SourcePtr& source = (*it)->source();
            // A source released by whoever held the sound has ended as surely as a stopped one.
            if (!source || source->stopped()) {
                SoundPtr finished = *it;
                unbound_sources.erase(it);
                finished->destroy();
                break;
            }
        }
        // Expired groups are dropped before the live ones are stepped.
        std::erase_if(soundgroups, [](const std::weak_ptr<SoundGroup>& group) { return group.expired(); });
        // By index: a group's step may make a new group, which lands at the end.
        for (std::size_t i = 0; i < soundgroups.size(); ++i)
            if (SoundGroupPtr group = soundgroups[i].lock()) group->loop();
    } catch (const std::runtime_error&) {
        // The next frame starts the housekeeping again from the beginning.
    }
}

al::SourcePtr AudioManager::gen_source() {
    try {
        // Errors other than AL_OUT_OF_MEMORY propagate, and so does a second failure after
        // reaping.
        return context.gen_source();
    } catch (const al::Error& error) {
        if (error.code() != AL_OUT_OF_MEMORY) throw;
    }
    // Per-frame reaping takes one finished sound per list and frame; steady short sounds can
    // outrun it, so a full pool is emptied of every finished sound at once.
    release_stopped_sounds();
    return context.gen_source();
}

namespace {

// Players' voices leave this share of the voice cap to the world's sounds.
constexpr int kWorldShareOfSources = 4;  // a quarter

// Voice sources counted as long as it lives.
class VoiceClaim {
public:
    // Holds the shared counter, so the count it gives back on destruction stays valid even if the
    // manager goes first.
    VoiceClaim(std::shared_ptr<std::atomic<int>> count, int sources) : count_(std::move(count)), sources_(sources) {}
    ~VoiceClaim() { count_->fetch_sub(sources_); }
    VoiceClaim(const VoiceClaim&) = delete;
    VoiceClaim& operator=(const VoiceClaim&) = delete;

private:
    std::shared_ptr<std::atomic<int>> count_;
    int sources_;
};

}  // namespace

std::shared_ptr<void> AudioManager::claim_voice_sources(int sources) {
    const int limit = context.voice_limit();
    // Voices may use limit - limit / 4, e.g. 192 of 256 sources.
    const int share = limit - limit / kWorldShareOfSources;
    int claimed = voice_sources_->load();
    do {
        if (claimed + sources > share) return nullptr;
    } while (!voice_sources_->compare_exchange_weak(claimed, claimed + sources));
    // The claim lasts as long as any copy of the returned pointer; a refused claim is null and
    // changes nothing.
    return std::make_shared<VoiceClaim>(voice_sources_, sources);
}

void AudioManager::release_stopped_sounds() {
    auto batch = context.batch();
    std::vector<SoundPtr> finished;
    // A sound whose source was released counts as finished; sounds are collected first and
    // destroyed once the list is settled.
    std::erase_if(unbound_sources, [&finished](const SoundPtr& sound) {
        const al::SourcePtr& source = sound->source();
        if (source && !source->stopped()) return false;
        finished.push_back(sound);
        return true;
    });
    for (const SoundPtr& sound : finished) sound->destroy();
    for (std::size_t i = 0; i < soundgroups.size(); ++i)
        if (SoundGroupPtr group = soundgroups[i].lock()) group->release_stopped();
}

SoundGroupPtr AudioManager::create_soundgroup(bool direct, double radius, bool filterable) {
    // A new group gets every global filter in stack order and the current sends, then is listed
    // weakly so it dies with its last holder.
    auto group = std::make_shared<SoundGroup>(context, *this, direct, radius, filterable);
    for (const al::FilterPtr& global : filter) group->apply_filter(global);
    for (int n = 0; n < 4; ++n)
        if (sends[static_cast<std::size_t>(n)]) group->apply_effect(sends[static_cast<std::size_t>(n)], n);
    soundgroups.push_back(group);
    return group;
}

// ---- effects and filters ----------------------------------------------------------------------

void AudioManager::apply_effect(al::SlotPtr slot, int sendnum) {
    // The slot is stored so later sources and groups get it; unlike play_unbound, an error on a
    // source here reaches the caller.
    if (sendnum < 0 || sendnum >= static_cast<int>(sends.size()))
        throw std::out_of_range("send number " + std::to_string(sendnum) + " is not 0 to 3");
    sends[static_cast<std::size_t>(sendnum)] = slot;
    const al::Filter* top = filter.empty() ? nullptr : filter.back().get();
    for (const SoundPtr& sound : unbound_sources)
        if (sound->source()) sound->source()->set_send(sendnum, slot, top);
    for (std::size_t i = 0; i < soundgroups.size(); ++i)
        if (SoundGroupPtr group = soundgroups[i].lock()) group->apply_effect(slot, sendnum);
}

void AudioManager::apply_filter(al::FilterPtr new_filter, const std::vector<SoundGroupPtr>& exclude, bool replace,
                                bool clear) {
    // clear empties the stack first; a filter is pushed, replacing the top when replace is set; a
    // null filter pops the top, e.g. [A,B] becomes [A] and A becomes the direct filter.
    if (clear) filter.clear();
    if (new_filter) {
        if (replace && !filter.empty()) filter.pop_back();
        filter.push_back(new_filter);
    } else if (!filter.empty()) {
        filter.pop_back();
    }
    set_unbound_direct_filter();
    for (std::size_t i = 0; i < soundgroups.size(); ++i) {
        SoundGroupPtr group = soundgroups[i].lock();
        // Excluded groups keep their own filters; groups get the same arguments, so they can do
        // the same stack step.
        if (!group || std::find(exclude.begin(), exclude.end(), group) != exclude.end()) continue;
        group->apply_filter(new_filter, replace, clear);
    }
}

void AudioManager::refresh_filter(const al::FilterPtr& changed) {
    if (!changed) return;
    // A changed filter that is not on the stack is pushed; the unbound sources are updated only
    // when it is the top, since only the top is attached to them.
    const bool absent = std::find(filter.begin(), filter.end(), changed) == filter.end();
    if (absent) filter.push_back(changed);
    if (filter.back() == changed) set_unbound_direct_filter();
    for (std::size_t i = 0; i < soundgroups.size(); ++i)
        if (SoundGroupPtr group = soundgroups[i].lock()) group->refresh_filter(changed);
}

void AudioManager::remove_filter(const al::FilterPtr& removed) {
    if (!removed) return;
    if (const auto found = std::find(filter.rbegin(), filter.rend(), removed); found != filter.rend()) {
        // Removes the last occurrence: std::next(found).base() is the forward iterator at the same
        // element, so [A,B,A] minus A leaves [A,B].
        filter.erase(std::next(found).base());
        set_unbound_direct_filter();
    }
    for (std::size_t i = 0; i < soundgroups.size(); ++i)
        if (SoundGroupPtr group = soundgroups[i].lock()) group->remove_filter(removed);
}

al::FilterPtr AudioManager::gen_water_filter() {
    // The lowpass filter is remembered weakly as a water filter, so place_water_filter can tell it
    // apart; expired entries go on each creation.
    al::FilterPtr made = gen_filter("LOWPASS");
    if (!made) return nullptr;
    std::erase_if(water_filters_, [](const std::weak_ptr<al::Filter>& held) { return held.expired(); });
    water_filters_.push_back(made);
    return made;
}

bool AudioManager::place_water_filter(std::vector<al::FilterPtr>& stack, const al::FilterPtr& filter) {
    const auto is_water = [&](const al::FilterPtr& entry) {
        return std::any_of(water_filters_.begin(), water_filters_.end(),
                           [&](const std::weak_ptr<al::Filter>& held) { return held.lock() == entry; });
    };
    // The topmost water filter is replaced where it stands, and with none the filter goes to the
    // bottom. The result says whether the top changed: [] gives [W] and true, [A] gives [W,A] and
    // false, [A,W1] gives [A,W2] and true.
    const auto found = std::find_if(stack.rbegin(), stack.rend(), is_water);
    if (found == stack.rend()) {
        stack.insert(stack.begin(), filter);
        return stack.size() == 1;
    }
    *found = filter;
    return found == stack.rbegin();
}

void AudioManager::apply_water_filter(const al::FilterPtr& filter, const std::vector<SoundGroupPtr>& exclude) {
    if (!filter) return;
    // this->filter is the member stack; the parameter of the same name is the new water filter.
    if (place_water_filter(this->filter, filter)) set_unbound_direct_filter();
    for (std::size_t i = 0; i < soundgroups.size(); ++i) {
        SoundGroupPtr group = soundgroups[i].lock();
        if (group && std::find(exclude.begin(), exclude.end(), group) == exclude.end()) group->apply_water_filter(filter);
    }
}

void AudioManager::set_unbound_direct_filter() {
    // An empty stack clears each direct filter; an error on one source skips only that source.
    const al::Filter* top = filter.empty() ? nullptr : filter.back().get();
    for (const SoundPtr& sound : unbound_sources) {
        if (!sound->source()) continue;
        try {
            sound->source()->set_direct_filter(top);
        } catch (const al::Error&) {
        }
    }
}

al::FilterPtr AudioManager::gen_filter(const std::string& type,
                                       const std::vector<std::pair<std::string, double>>& params) {
    al::FilterPtr made;
    try {
        // A type that cannot be made is logged and gives null; a refused parameter is logged and
        // skipped, and the filter is still returned.
        made = std::make_shared<al::Filter>(type);
    } catch (const al::Error& error) {
        logging::line(error.what());
        return nullptr;
    }
    for (const auto& [name, value] : params) {
        try {
            made->set(name, value);
        } catch (const al::Error& error) {
            logging::line(al::error_text(error.code()) + " in audio_manager.gen_filter with parameters " +
                          pair_text(name, values::to_text(value)));
        }
    }
    return made;
}

al::SlotPtr AudioManager::gen_effect(const std::string& type, const std::vector<EffectParam>& params) {
    try {
        auto effect = std::make_shared<al::Effect>(type);
        for (const EffectParam& param : params) {
            try {
                // Each parameter is a single number or a Vec3.
                if (const double* single = std::get_if<double>(&param.value))
                    effect->set(param.name, *single);
                else
                    effect->set(param.name, std::get<al::Vec3>(param.value));
            } catch (const al::Error& error) {
                std::string shown;
                if (const double* single = std::get_if<double>(&param.value)) {
                    shown = values::to_text(*single);
                } else {
                    const al::Vec3& v = std::get<al::Vec3>(param.value);
                    shown = "[" + values::to_text(v[0]) + ", " + values::to_text(v[1]) + ", " + values::to_text(v[2]) + "]";
                }
                // Only a name the effect does not have costs just its own pair; a refused value
                // (out of range) is the caller's failure, named by the pair.
                if (error.code() != AL_INVALID_ENUM)
                    throw al::Error(error.code(), "audio_manager.gen_effect on parameters " + pair_text(param.name, shown));
                logging::line(al::error_text(error.code()) + " in audio_manager.gen_effect on parameters " +
                              pair_text(param.name, shown));
            }
        }
        // The slot takes the finished effect; a slot that cannot be made ends in the same catch.
        auto slot = std::make_shared<al::EffectSlot>();
        slot->set_effect(std::move(effect));
        return slot;
    } catch (const al::Error& error) {
        // No effect or slot left to make: the caller goes on without one.
        if (error.code() != AL_INVALID_OPERATION && error.code() != AL_OUT_OF_MEMORY) throw;
        logging::line(error.what());
        return nullptr;
    }
}
