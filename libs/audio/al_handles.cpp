#define AL_ALEXT_PROTOTYPES
#include "audio/al_handles.h"

#include "log.h"

#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

// Newer OpenAL Soft releases than the one Debian 12 ships add this one; it is looked up at run
// time, so the number is written out here.
#ifndef AL_EFFECTSLOT_TARGET_SOFT
#define AL_EFFECTSLOT_TARGET_SOFT 0x199C
#endif

namespace al {

namespace {

// Sends the device granted; sends above it are recorded but never given to the library.
std::atomic<int> g_granted_sends{4};

// The library keeps one error state per context, shared by every thread: a call and the error
// read after it must not let another thread's call in between, or one thread reads (and
// clears) the other's error. Every library call of this file that can set that state holds
// this lock together with its error read, and only for that: nothing is called out of this
// file while it is held. Rendering a loopback device touches no error state and never takes
// it. Re-entrant, because a setter may be built on another one.
std::recursive_mutex g_calls;
using CallLock = std::lock_guard<std::recursive_mutex>;

// Sources alive now, however they were made: what the voice cap counts.
std::atomic<int> g_live_sources{0};
// Buffers alive now: only counted, so that a leak across connections shows.
std::atomic<int> g_live_buffers{0};

// The update batch. There is one context per process, so its batch state lives here. Updates
// are deferred only once something changes inside a batch: closing a deferral makes the
// library wait for the mixer to finish its pass, which a frame that only reads must not pay.
std::atomic<int> g_batch_depth{0};
std::atomic<bool> g_deferred{false};

void before_change() {
    if (g_batch_depth.load(std::memory_order_relaxed) > 0 && !g_deferred.load(std::memory_order_relaxed) &&
        !g_deferred.exchange(true))
        alDeferUpdatesSOFT();
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A handle may outlive the context (a group kept past the engine's end); the library has
// nothing left to delete then.
bool have_context() { return alcGetCurrentContext() != nullptr; }

struct NamedEnum {
    const char* name;
    ALenum value;
};

const NamedEnum kFilterTypes[] = {
    {"LOWPASS", AL_FILTER_LOWPASS}, {"HIGHPASS", AL_FILTER_HIGHPASS}, {"BANDPASS", AL_FILTER_BANDPASS}};

struct FilterParam {
    ALenum type;
    const char* name;
    ALenum param;
    double initial;
};
const FilterParam kFilterParams[] = {
    {AL_FILTER_LOWPASS, "GAIN", AL_LOWPASS_GAIN, 1.0},     {AL_FILTER_LOWPASS, "GAINHF", AL_LOWPASS_GAINHF, 1.0},
    {AL_FILTER_HIGHPASS, "GAIN", AL_HIGHPASS_GAIN, 1.0},   {AL_FILTER_HIGHPASS, "GAINLF", AL_HIGHPASS_GAINLF, 1.0},
    {AL_FILTER_BANDPASS, "GAIN", AL_BANDPASS_GAIN, 1.0},   {AL_FILTER_BANDPASS, "GAINLF", AL_BANDPASS_GAINLF, 1.0},
    {AL_FILTER_BANDPASS, "GAINHF", AL_BANDPASS_GAINHF, 1.0}};

struct EffectType {
    const char* name;
    ALenum type;
    const char* prefix;
};
const EffectType kEffectTypes[] = {{"EAXREVERB", AL_EFFECT_EAXREVERB, "EAXREVERB_"},
                                   {"REVERB", AL_EFFECT_REVERB, "REVERB_"},
                                   {"EQUALIZER", AL_EFFECT_EQUALIZER, "EQUALIZER_"},
                                   {"DISTORTION", AL_EFFECT_DISTORTION, "DISTORTION_"},
                                   {"ECHO", AL_EFFECT_ECHO, "ECHO_"}};

const NamedEnum kEffectParams[] = {
    {"EAXREVERB_DENSITY", AL_EAXREVERB_DENSITY},
    {"EAXREVERB_DIFFUSION", AL_EAXREVERB_DIFFUSION},
    {"EAXREVERB_GAIN", AL_EAXREVERB_GAIN},
    {"EAXREVERB_GAINHF", AL_EAXREVERB_GAINHF},
    {"EAXREVERB_GAINLF", AL_EAXREVERB_GAINLF},
    {"EAXREVERB_DECAY_TIME", AL_EAXREVERB_DECAY_TIME},
    {"EAXREVERB_DECAY_HFRATIO", AL_EAXREVERB_DECAY_HFRATIO},
    {"EAXREVERB_DECAY_LFRATIO", AL_EAXREVERB_DECAY_LFRATIO},
    {"EAXREVERB_REFLECTIONS_GAIN", AL_EAXREVERB_REFLECTIONS_GAIN},
    {"EAXREVERB_REFLECTIONS_DELAY", AL_EAXREVERB_REFLECTIONS_DELAY},
    {"EAXREVERB_REFLECTIONS_PAN", AL_EAXREVERB_REFLECTIONS_PAN},
    {"EAXREVERB_LATE_REVERB_GAIN", AL_EAXREVERB_LATE_REVERB_GAIN},
    {"EAXREVERB_LATE_REVERB_DELAY", AL_EAXREVERB_LATE_REVERB_DELAY},
    {"EAXREVERB_LATE_REVERB_PAN", AL_EAXREVERB_LATE_REVERB_PAN},
    {"EAXREVERB_ECHO_TIME", AL_EAXREVERB_ECHO_TIME},
    {"EAXREVERB_ECHO_DEPTH", AL_EAXREVERB_ECHO_DEPTH},
    {"EAXREVERB_MODULATION_TIME", AL_EAXREVERB_MODULATION_TIME},
    {"EAXREVERB_MODULATION_DEPTH", AL_EAXREVERB_MODULATION_DEPTH},
    {"EAXREVERB_AIR_ABSORPTION_GAINHF", AL_EAXREVERB_AIR_ABSORPTION_GAINHF},
    {"EAXREVERB_HFREFERENCE", AL_EAXREVERB_HFREFERENCE},
    {"EAXREVERB_LFREFERENCE", AL_EAXREVERB_LFREFERENCE},
    {"EAXREVERB_ROOM_ROLLOFF_FACTOR", AL_EAXREVERB_ROOM_ROLLOFF_FACTOR},
    {"EAXREVERB_DECAY_HFLIMIT", AL_EAXREVERB_DECAY_HFLIMIT},
    {"REVERB_DENSITY", AL_REVERB_DENSITY},
    {"REVERB_DIFFUSION", AL_REVERB_DIFFUSION},
    {"REVERB_GAIN", AL_REVERB_GAIN},
    {"REVERB_GAINHF", AL_REVERB_GAINHF},
    {"REVERB_DECAY_TIME", AL_REVERB_DECAY_TIME},
    {"REVERB_DECAY_HFRATIO", AL_REVERB_DECAY_HFRATIO},
    {"REVERB_REFLECTIONS_GAIN", AL_REVERB_REFLECTIONS_GAIN},
    {"REVERB_REFLECTIONS_DELAY", AL_REVERB_REFLECTIONS_DELAY},
    {"REVERB_LATE_REVERB_GAIN", AL_REVERB_LATE_REVERB_GAIN},
    {"REVERB_LATE_REVERB_DELAY", AL_REVERB_LATE_REVERB_DELAY},
    {"REVERB_AIR_ABSORPTION_GAINHF", AL_REVERB_AIR_ABSORPTION_GAINHF},
    {"REVERB_ROOM_ROLLOFF_FACTOR", AL_REVERB_ROOM_ROLLOFF_FACTOR},
    {"EQUALIZER_LOW_GAIN", AL_EQUALIZER_LOW_GAIN},
    {"EQUALIZER_LOW_CUTOFF", AL_EQUALIZER_LOW_CUTOFF},
    {"EQUALIZER_MID1_GAIN", AL_EQUALIZER_MID1_GAIN},
    {"EQUALIZER_MID1_CENTER", AL_EQUALIZER_MID1_CENTER},
    {"EQUALIZER_MID1_WIDTH", AL_EQUALIZER_MID1_WIDTH},
    {"EQUALIZER_MID2_GAIN", AL_EQUALIZER_MID2_GAIN},
    {"EQUALIZER_MID2_CENTER", AL_EQUALIZER_MID2_CENTER},
    {"EQUALIZER_MID2_WIDTH", AL_EQUALIZER_MID2_WIDTH},
    {"EQUALIZER_HIGH_GAIN", AL_EQUALIZER_HIGH_GAIN},
    {"EQUALIZER_HIGH_CUTOFF", AL_EQUALIZER_HIGH_CUTOFF},
    {"DISTORTION_EDGE", AL_DISTORTION_EDGE},
    {"DISTORTION_GAIN", AL_DISTORTION_GAIN},
    {"DISTORTION_LOWPASS_CUTOFF", AL_DISTORTION_LOWPASS_CUTOFF},
    {"DISTORTION_EQCENTER", AL_DISTORTION_EQCENTER},
    {"DISTORTION_EQBANDWIDTH", AL_DISTORTION_EQBANDWIDTH},
    {"ECHO_DELAY", AL_ECHO_DELAY},
    {"ECHO_LRDELAY", AL_ECHO_LRDELAY},
    {"ECHO_DAMPING", AL_ECHO_DAMPING},
    {"ECHO_FEEDBACK", AL_ECHO_FEEDBACK},
    {"ECHO_SPREAD", AL_ECHO_SPREAD}};

template <typename Table>
auto find_named(const Table& table, const std::string& name) -> const std::remove_extent_t<Table>* {
    for (const auto& entry : table)
        if (name == entry.name) return &entry;
    return nullptr;
}

}  // namespace

// ---- errors -----------------------------------------------------------------------------------

Error::Error(ALenum code, const std::string& where) : std::runtime_error(error_text(code) + " (" + where + ")"), code_(code) {}

std::string error_text(ALenum code) {
    CallLock lock(g_calls);
    if (const ALchar* text = alGetString(code); text) return text;
    alGetError();  // a code the library does not know is itself an error; it is not the caller's
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "OpenAL error 0x%x", static_cast<unsigned>(code));
    return fallback;
}

void check(const char* where) {
    CallLock lock(g_calls);
    if (ALenum code = alGetError(); code != AL_NO_ERROR) throw Error(code, where);
}

void clear_error() {
    CallLock lock(g_calls);
    alGetError();
}

namespace {

using GenNames = void(AL_APIENTRY*)(ALsizei, ALuint*);
using DeleteNames = void(AL_APIENTRY*)(ALsizei, const ALuint*);

// One new library name, or an Error with nothing left behind: a name that exists when the
// error is read is deleted again before the throw. The error state is cleared first, so that
// a query that reads no error (a source's state) cannot make the new name look failed.
ALuint gen_name(GenNames gen, DeleteNames release, const char* where) {
    CallLock lock(g_calls);
    alGetError();
    ALuint id = 0;
    gen(1, &id);
    if (ALenum code = alGetError(); code != AL_NO_ERROR) {
        if (id) release(1, &id);
        alGetError();
        throw Error(code, where);
    }
    return id;
}

// Deletes a name at the end of its handle; quietly, since nothing can be done about a failure.
void delete_name(DeleteNames release, ALuint id) {
    if (!id) return;
    CallLock lock(g_calls);
    // A handle may outlive the context (a group kept past the engine's end); the library has
    // nothing left to delete then.
    if (!have_context()) return;
    release(1, &id);
    alGetError();
}

// Gives a just-made name its type; on failure the name goes again and the error is thrown.
void set_type_or_release(ALuint id, DeleteNames release, const char* where) {
    if (ALenum code = alGetError(); code != AL_NO_ERROR) {
        release(1, &id);
        alGetError();
        throw Error(code, where);
    }
}

}  // namespace

// ---- buffers ----------------------------------------------------------------------------------

Buffer::Buffer() : id_(gen_name(alGenBuffers, alDeleteBuffers, "alGenBuffers")) {
    g_live_buffers.fetch_add(1, std::memory_order_relaxed);
}

Buffer::~Buffer() {
    delete_name(alDeleteBuffers, id_);
    g_live_buffers.fetch_sub(1, std::memory_order_relaxed);
}

void Buffer::fill(int channels, const std::int16_t* samples, std::size_t sample_count, int rate) {
    ALenum format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    fill_raw(format, samples, sample_count * sizeof(std::int16_t), rate);
}

void Buffer::fill_raw(ALenum format, const void* data, std::size_t bytes, int rate) {
    CallLock lock(g_calls);
    alBufferData(id_, format, data, static_cast<ALsizei>(bytes), rate);
    check("alBufferData");
    bytes_ = bytes;
    rate_ = rate;
    switch (format) {
        case AL_FORMAT_MONO8: frame_bytes_ = 1; break;
        case AL_FORMAT_MONO16:
        case AL_FORMAT_STEREO8: frame_bytes_ = 2; break;
        case AL_FORMAT_STEREO16: frame_bytes_ = 4; break;
        default: frame_bytes_ = 0;
    }
}

double Buffer::seconds() const {
    if (frame_bytes_ == 0 || rate_ <= 0) return 0;
    return static_cast<double>(bytes_ / frame_bytes_) / rate_;
}

// ---- filters and effects ----------------------------------------------------------------------

Filter::Filter(const std::string& type) {
    const NamedEnum* known = find_named(kFilterTypes, upper(type));
    if (!known) throw Error(AL_INVALID_VALUE, "no filter type " + type);
    CallLock lock(g_calls);
    ALuint id = gen_name(alGenFilters, alDeleteFilters, "alGenFilters");
    alFilteri(id, AL_FILTER_TYPE, known->value);
    set_type_or_release(id, alDeleteFilters, "alFilteri(AL_FILTER_TYPE)");
    id_ = id;
    type_ = known->value;
}

Filter::~Filter() { delete_name(alDeleteFilters, id_); }

void Filter::set(const std::string& name, double value) {
    CallLock lock(g_calls);
    std::string wanted = upper(name);
    for (const FilterParam& param : kFilterParams) {
        if (param.type != type_ || wanted != param.name) continue;
        alFilterf(id_, param.param, static_cast<float>(value));
        check("alFilterf");
        for (auto& [key, stored] : values_)
            if (key == param.param) {
                stored = value;
                return;
            }
        values_.emplace_back(param.param, value);
        return;
    }
    throw Error(AL_INVALID_ENUM, "filter parameter " + name);
}

double Filter::get(const std::string& name) const {
    std::string wanted = upper(name);
    for (const FilterParam& param : kFilterParams) {
        if (param.type != type_ || wanted != param.name) continue;
        for (const auto& [key, stored] : values_)
            if (key == param.param) return stored;
        return param.initial;
    }
    throw Error(AL_INVALID_ENUM, "filter parameter " + name);
}

Effect::Effect(const std::string& type) {
    const EffectType* known = find_named(kEffectTypes, upper(type));
    if (!known) throw Error(AL_INVALID_VALUE, "no effect type " + type);
    CallLock lock(g_calls);
    ALuint id = gen_name(alGenEffects, alDeleteEffects, "alGenEffects");
    alEffecti(id, AL_EFFECT_TYPE, known->type);
    set_type_or_release(id, alDeleteEffects, "alEffecti(AL_EFFECT_TYPE)");
    id_ = id;
    type_ = known->type;
    prefix_ = known->prefix;
}

Effect::~Effect() { delete_name(alDeleteEffects, id_); }

void Effect::set(const std::string& name, double value) {
    CallLock lock(g_calls);
    const NamedEnum* param = find_named(kEffectParams, prefix_ + upper(name));
    if (!param) throw Error(AL_INVALID_ENUM, "effect parameter " + name);
    alEffectf(id_, param->value, static_cast<float>(value));
    check("alEffectf");
}

void Effect::set(const std::string& name, const Vec3& value) {
    CallLock lock(g_calls);
    const NamedEnum* param = find_named(kEffectParams, prefix_ + upper(name));
    if (!param) throw Error(AL_INVALID_ENUM, "effect parameter " + name);
    const ALfloat values[3] = {static_cast<ALfloat>(value[0]), static_cast<ALfloat>(value[1]),
                               static_cast<ALfloat>(value[2])};
    alEffectfv(id_, param->value, values);
    check("alEffectfv");
}

EffectSlot::EffectSlot()
    : id_(gen_name(alGenAuxiliaryEffectSlots, alDeleteAuxiliaryEffectSlots, "alGenAuxiliaryEffectSlots")) {}

EffectSlot::~EffectSlot() { delete_name(alDeleteAuxiliaryEffectSlots, id_); }

void EffectSlot::set_effect(EffectPtr effect) {
    CallLock lock(g_calls);
    before_change();
    alAuxiliaryEffectSloti(id_, AL_EFFECTSLOT_EFFECT, effect ? static_cast<ALint>(effect->id()) : AL_EFFECT_NULL);
    check("alAuxiliaryEffectSloti(AL_EFFECTSLOT_EFFECT)");
    effect_ = std::move(effect);
}

void EffectSlot::detach_effect() { set_effect(nullptr); }

bool EffectSlot::set_target(SlotPtr target) {
    CallLock lock(g_calls);
    before_change();
    if (!Context::can_chain_slots()) return false;
    alAuxiliaryEffectSloti(id_, AL_EFFECTSLOT_TARGET_SOFT, target ? static_cast<ALint>(target->id()) : 0);
    check("alAuxiliaryEffectSloti(AL_EFFECTSLOT_TARGET_SOFT)");
    target_ = std::move(target);
    return true;
}

// ---- sources ----------------------------------------------------------------------------------

Source::Source() : id_(gen_name(alGenSources, alDeleteSources, "alGenSources")) {
    g_live_sources.fetch_add(1, std::memory_order_relaxed);
}

Source::~Source() {
    delete_name(alDeleteSources, id_);
    g_live_sources.fetch_sub(1, std::memory_order_relaxed);
}

void Source::set_gain(double gain) {
    CallLock lock(g_calls);
    before_change();
    alSourcef(id_, AL_GAIN, static_cast<ALfloat>(gain));
    check("alSourcef(AL_GAIN)");
    gain_ = gain;
}

void Source::set_looping(bool looping) { set_int(AL_LOOPING, looping ? AL_TRUE : AL_FALSE); }

namespace {
void set_vec(ALuint id, ALenum param, const Vec3& v, const char* where) {
    CallLock lock(g_calls);
    before_change();
    alSource3f(id, param, static_cast<ALfloat>(v[0]), static_cast<ALfloat>(v[1]), static_cast<ALfloat>(v[2]));
    check(where);
}
Vec3 get_vec(ALuint id, ALenum param, const char* where) {
    CallLock lock(g_calls);
    ALfloat x = 0, y = 0, z = 0;
    alGetSource3f(id, param, &x, &y, &z);
    check(where);
    return {x, y, z};
}
}  // namespace

void Source::set_position(const Vec3& position) { set_vec(id_, AL_POSITION, position, "alSource3f(AL_POSITION)"); }
void Source::set_velocity(const Vec3& velocity) { set_vec(id_, AL_VELOCITY, velocity, "alSource3f(AL_VELOCITY)"); }
void Source::set_direction(const Vec3& direction) {
    set_vec(id_, AL_DIRECTION, direction, "alSource3f(AL_DIRECTION)");
}
Vec3 Source::position() const { return get_vec(id_, AL_POSITION, "alGetSource3f(AL_POSITION)"); }
Vec3 Source::direction() const { return get_vec(id_, AL_DIRECTION, "alGetSource3f(AL_DIRECTION)"); }

void Source::set_float(ALenum param, double value) {
    if (param == AL_GAIN) return set_gain(value);
    CallLock lock(g_calls);
    before_change();
    alSourcef(id_, param, static_cast<ALfloat>(value));
    check("alSourcef");
}

void Source::set_int(ALenum param, int value) {
    CallLock lock(g_calls);
    before_change();
    alSourcei(id_, param, value);
    check("alSourcei");
}

void Source::set_spatial(bool direct, const Cone& cone) {
    if (direct) {
        set_int(AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
        set_int(AL_SOURCE_SPATIALIZE_SOFT, AL_FALSE);
        return;
    }
    set_int(AL_DIRECT_CHANNELS_SOFT, AL_FALSE);
    set_int(AL_SOURCE_SPATIALIZE_SOFT, AL_TRUE);
    set_float(AL_CONE_INNER_ANGLE, cone.inner_angle);
    set_float(AL_CONE_OUTER_ANGLE, cone.outer_angle);
    set_float(AL_CONE_OUTER_GAIN, cone.outer_gain);
    set_float(AL_CONE_OUTER_GAINHF, cone.outer_gainhf);
}

double Source::get_float(ALenum param) const {
    CallLock lock(g_calls);
    ALfloat value = 0;
    alGetSourcef(id_, param, &value);
    check("alGetSourcef");
    return value;
}

int Source::get_int(ALenum param) const {
    CallLock lock(g_calls);
    ALint value = 0;
    alGetSourcei(id_, param, &value);
    check("alGetSourcei");
    return value;
}

void Source::set_buffer(BufferPtr buffer) {
    CallLock lock(g_calls);
    before_change();
    alSourcei(id_, AL_BUFFER, buffer ? static_cast<ALint>(buffer->id()) : 0);
    check("alSourcei(AL_BUFFER)");
    buffer_ = std::move(buffer);
    queued_.clear();
}

void Source::set_direct_filter(const Filter* filter) {
    CallLock lock(g_calls);
    before_change();
    ALuint id = filter ? filter->id() : AL_FILTER_NULL;
    alSourcei(id_, AL_DIRECT_FILTER, static_cast<ALint>(id));
    check("alSourcei(AL_DIRECT_FILTER)");
    direct_filter_id_ = id;
}

void Source::set_send(int sendnum, SlotPtr slot, const Filter* filter) {
    CallLock lock(g_calls);
    before_change();
    if (sendnum < 0 || sendnum >= 4) throw std::out_of_range("send number " + std::to_string(sendnum));
    if (sendnum < g_granted_sends.load(std::memory_order_relaxed)) {
        alSource3i(id_, AL_AUXILIARY_SEND_FILTER, slot ? static_cast<ALint>(slot->id()) : AL_EFFECTSLOT_NULL, sendnum,
                   filter ? static_cast<ALint>(filter->id()) : AL_FILTER_NULL);
        check("alSource3i(AL_AUXILIARY_SEND_FILTER)");
    }
    send_slots_[static_cast<std::size_t>(sendnum)] = std::move(slot);
    send_filter_ids_[static_cast<std::size_t>(sendnum)] = filter ? filter->id() : AL_FILTER_NULL;
}

ALint Source::state() const {
    // Read every frame for every source. The name is ours until the destructor, so the query
    // cannot fail, and skipping the error read halves the library calls.
    CallLock lock(g_calls);
    ALint state = AL_INITIAL;
    alGetSourcei(id_, AL_SOURCE_STATE, &state);
    return state;
}

void Source::play() {
    CallLock lock(g_calls);
    before_change();
    alSourcePlay(id_);
    check("alSourcePlay");
}

void Source::stop() {
    CallLock lock(g_calls);
    before_change();
    alSourceStop(id_);
    check("alSourceStop");
}

void Source::pause() {
    CallLock lock(g_calls);
    before_change();
    alSourcePause(id_);
    check("alSourcePause");
}

void Source::queue(BufferPtr buffer) {
    CallLock lock(g_calls);
    before_change();
    ALuint id = buffer->id();
    alSourceQueueBuffers(id_, 1, &id);
    check("alSourceQueueBuffers");
    queued_.push_back(std::move(buffer));
}

int Source::processed() const { return get_int(AL_BUFFERS_PROCESSED); }
int Source::queued() const { return get_int(AL_BUFFERS_QUEUED); }

std::vector<BufferPtr> Source::unqueue_processed() {
    std::vector<BufferPtr> done;
    // A voice decoder unqueues while the main thread queues silence on the same source: the
    // count and the list are read under the same lock that guards the queueing.
    CallLock lock(g_calls);
    int count = std::min<int>(processed(), static_cast<int>(queued_.size()));
    if (count <= 0) return done;
    std::vector<ALuint> ids(static_cast<std::size_t>(count));
    alSourceUnqueueBuffers(id_, count, ids.data());
    check("alSourceUnqueueBuffers");
    // The library hands processed buffers back oldest first, in queue order.
    done.assign(queued_.begin(), queued_.begin() + count);
    queued_.erase(queued_.begin(), queued_.begin() + count);
    return done;
}

// ---- device -----------------------------------------------------------------------------------

namespace {

// The rate asked of an output. The library has HRTF data sets for 44100 and 48000 Hz only, so
// an output that grants another rate is opened again at this one and SDL converts.
constexpr int kOutputRate = 48000;
bool hrtf_rate(int rate) { return rate == 44100 || rate == 48000; }

std::string shown_output(const std::string& name) { return name.empty() ? "(system default)" : "'" + name + "'"; }

ALCdevice* open_loopback_device() {
    ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!device) throw InvalidDeviceError("cannot open a loopback audio device");
    return device;
}

}  // namespace

Device::Device(ALCdevice* device, bool on_demand, int rate) : device_(device), on_demand_(on_demand), rate_(rate) {}

std::unique_ptr<Device> Device::open(const std::string& name) {
    std::unique_ptr<Device> device = open_unplugged();
    device->reopen(name);
    return device;
}

std::unique_ptr<Device> Device::open_unplugged() {
    return std::unique_ptr<Device>(new Device(open_loopback_device(), false, kOutputRate));
}

std::unique_ptr<Device> Device::open_loopback(int rate) {
    return std::unique_ptr<Device>(new Device(open_loopback_device(), true, rate));
}

Device::~Device() {
    // The outputs' threads mix from the device; they end first.
    output_.reset();
    silent_.reset();
    if (device_) alcCloseDevice(device_);
}

AudioOutput::Pull Device::pull() const {
    // Runs on an output's own thread. It takes only the library's lock of this device, never a
    // lock of ours, so the game's frame cannot hold the sound up.
    return [device = device_](std::int16_t* samples, int frames) { alcRenderSamplesSOFT(device, samples, frames); };
}

std::unique_ptr<AudioOutput> Device::open_output(const std::string& name, std::string& error) const {
    std::unique_ptr<AudioOutput> output = AudioOutput::open(name, kOutputRate, pull(), error);
    if (output && !hrtf_rate(output->rate())) {
        output.reset();
        output = AudioOutput::open_at(name, kOutputRate, pull(), error);
    }
    return output;
}

void Device::keep_time_without_output() {
    bool wanted = !on_demand_ && started_ && !paused_ && !output_;
    if (wanted && !silent_)
        silent_ = std::make_unique<SilentOutput>(rate_, pull());
    else if (!wanted)
        silent_.reset();
}

void Device::start() {
    started_ = true;
    keep_time_without_output();
    if (output_ && !paused_) output_->start();
}

std::vector<ALCint> Device::base_attributes() const {
    return {ALC_MONO_SOURCES,        1024,           ALC_STEREO_SOURCES,   1024,           ALC_MAX_AUXILIARY_SENDS,
            64,                      ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
            ALC_FREQUENCY,           rate_};
}

bool Device::reset(const std::vector<ALCint>& extra) {
    std::vector<ALCint> kept = std::move(kept_attributes_);
    kept_attributes_ = extra;
    if (reset_with_kept_attributes()) return true;
    kept_attributes_ = std::move(kept);
    return false;
}

bool Device::reset_with_kept_attributes() {
    std::vector<ALCint> attributes = base_attributes();
    attributes.insert(attributes.end(), kept_attributes_.begin(), kept_attributes_.end());
    attributes.push_back(0);
    // A loopback device is reset under the feet of whoever renders it: no block may be mixed
    // meanwhile.
    AudioOutput::Hold hold(output_.get());
    SilentOutput::Hold silent_hold(silent_.get());
    return alcResetDeviceSOFT(device_, attributes.data()) == ALC_TRUE;
}

int Device::granted_sends() const {
    ALCint sends = 0;
    alcGetIntegerv(device_, ALC_MAX_AUXILIARY_SENDS, 1, &sends);
    return sends;
}

void Device::reopen(const std::string& name) {
    // The default's own name opens the system default, which follows the system's choice.
    std::string default_name = get_default_all_device_specifier();
    std::string opened_as = name == default_name ? "" : name;
    if (!opened_as.empty()) {
        std::vector<std::string> outputs = all_device_specifiers();
        if (std::find(outputs.begin(), outputs.end(), opened_as) == outputs.end())
            throw InvalidDeviceError("no audio output device named '" + name + "'");
    }
    if (on_demand_) return;

    bool was_lost = !connected();
    std::string lost_name = output_name_;
    if (was_lost) output_.reset();
    std::string error;
    std::unique_ptr<AudioOutput> next = open_next_output(opened_as, error);
    if (!next) {
        keep_time_without_output();
        // A failed open outside a loss is the caller's to report.
        if (was_lost && !output_name_.empty()) tell_loss(name, error);
        throw InvalidDeviceError(error);
    }

    // One output mixes at a time.
    output_.reset();
    silent_.reset();
    if (next->rate() != rate_) {
        rate_ = next->rate();
        if (started_ && !reset_with_kept_attributes())
            logging::line("the audio cannot change to " + std::to_string(rate_) + " Hz for " + shown_output(name) +
                          "; sounds may play at the wrong pitch");
    }
    output_ = std::move(next);
    opened_as_ = opened_as;
    output_name_ = name.empty() ? default_name : name;
    told_failures_.clear();
    if (started_ && !paused_) output_->start();
    if (was_lost && !lost_name.empty())
        logging::line("the audio output '" + lost_name + "' was lost; the audio now plays on '" + output_name_ + "'");
    else if (started_)
        logging::line("the audio now plays on '" + output_name_ + "'");
}

std::unique_ptr<AudioOutput> Device::open_next_output(const std::string& opened_as, std::string& error) {
    std::unique_ptr<AudioOutput> next = open_output(opened_as, error);
    if (next || !output_) return next;
    // Some systems open one output at a time: the current one makes room, and comes back when
    // the next one still cannot be opened.
    output_.reset();
    next = open_output(opened_as, error);
    if (next) return next;
    std::string ignored;
    output_ = open_output(opened_as_, ignored);
    if (output_ && rate_ != output_->rate()) output_.reset();
    if (output_ && started_ && !paused_) output_->start();
    return nullptr;
}

void Device::tell_loss(const std::string& name, const std::string& error) {
    // The watch tries again every few seconds while the loss lasts; once per output is enough.
    if (std::find(told_failures_.begin(), told_failures_.end(), name) != told_failures_.end()) return;
    told_failures_.push_back(name);
    logging::line("the audio output '" + output_name_ + "' was lost and " + shown_output(name) +
                  " cannot take its place yet: " + error);
}

std::string Device::output_name() const {
    if (on_demand_) {
        const ALCchar* name = alcGetString(device_, ALC_ALL_DEVICES_SPECIFIER);
        return name ? name : "";
    }
    return output_name_;
}

void Device::pause() {
    paused_ = true;
    if (output_) output_->stop();
    keep_time_without_output();
}

void Device::resume() {
    paused_ = false;
    if (output_ && started_) output_->start();
    keep_time_without_output();
}

bool Device::connected() const { return on_demand_ || (output_ && !output_->lost()); }

std::vector<std::int16_t> Device::render(int frames) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(std::max(frames, 0)) * 2);
    if (frames > 0) alcRenderSamplesSOFT(device_, samples.data(), frames);
    return samples;
}

// ---- HRTF -------------------------------------------------------------------------------------

std::vector<std::string> Hrtf::models() const {
    std::vector<std::string> names;
    ALCint count = 0;
    alcGetIntegerv(device_->get(), ALC_NUM_HRTF_SPECIFIERS_SOFT, 1, &count);
    for (ALCint i = 0; i < count; ++i)
        if (const ALCchar* name = alcGetStringiSOFT(device_->get(), ALC_HRTF_SPECIFIER_SOFT, i)) names.emplace_back(name);
    return names;
}

std::optional<std::string> Hrtf::current_model() const {
    ALCint enabled = ALC_FALSE;
    alcGetIntegerv(device_->get(), ALC_HRTF_SOFT, 1, &enabled);
    if (!enabled) return std::nullopt;
    const ALCchar* name = alcGetString(device_->get(), ALC_HRTF_SPECIFIER_SOFT);
    return std::string(name ? name : "");
}

void Hrtf::use(const std::optional<std::string>& model) {
    std::vector<ALCint> extra;
    if (!model) {
        extra = {ALC_HRTF_SOFT, ALC_FALSE};
    } else {
        std::vector<std::string> names = models();
        auto found = std::find(names.begin(), names.end(), *model);
        if (found != names.end()) {
            extra = {ALC_HRTF_SOFT, ALC_TRUE, ALC_HRTF_ID_SOFT, static_cast<ALCint>(found - names.begin())};
        } else {
            logging::line("HRTF model '" + *model + "' is not offered by the output device; using its default model");
            extra = {ALC_HRTF_SOFT, ALC_TRUE};
        }
    }
    if (!device_->reset(extra)) {
        ALCenum code = alcGetError(device_->get());
        const ALCchar* text = alcGetString(device_->get(), code);
        throw Error(code, std::string("alcResetDeviceSOFT: ") + (text ? text : "failed"));
    }
}

// ---- context ----------------------------------------------------------------------------------

Batch::Batch(Context& context) : context_(&context) { context_->open_batch(); }
Batch::~Batch() { context_->close_batch(); }

Context::Context(std::unique_ptr<Device> device) : device_(std::move(device)) {
    std::vector<ALCint> attributes = device_->base_attributes();
    attributes.push_back(0);
    context_ = alcCreateContext(device_->get(), attributes.data());
    if (!context_) {
        ALCenum code = alcGetError(device_->get());
        throw Error(code, "alcCreateContext");
    }
    if (alcMakeContextCurrent(context_) != ALC_TRUE) {
        alcDestroyContext(context_);
        context_ = nullptr;
        throw Error(AL_INVALID_OPERATION, "alcMakeContextCurrent");
    }
    // Current for the whole process (voice threads use it too), and also current for this
    // thread, which spares each library call of the frame the library's global context lock.
    alcSetThreadContext(context_);
    clear_error();
    device_->start();
    int granted = device_->granted_sends();
    g_granted_sends.store(std::min(granted, 4));
    if (granted < 4)
        logging::line("the audio device granted only " + std::to_string(granted) +
                      " auxiliary sends; effects on the others are dropped");
}

Context::~Context() {
    if (alcGetThreadContext() == context_) alcSetThreadContext(nullptr);
    if (alcGetCurrentContext() == context_) alcMakeContextCurrent(nullptr);
    if (context_) alcDestroyContext(context_);
}

void Context::open_batch() { g_batch_depth.fetch_add(1); }

void Context::close_batch() {
    CallLock lock(g_calls);
    if (g_batch_depth.fetch_sub(1) == 1 && g_deferred.exchange(false)) alProcessUpdatesSOFT();
}

int Context::live_sources() { return g_live_sources.load(std::memory_order_relaxed); }
int Context::live_buffers() { return g_live_buffers.load(std::memory_order_relaxed); }

SourcePtr Context::gen_source() const {
    if (live_sources() >= voice_limit_)
        throw Error(AL_OUT_OF_MEMORY, "more than " + std::to_string(voice_limit_) + " sounds at once");
    return std::make_shared<Source>();
}

std::vector<SourcePtr> Context::gen_sources(int count) const {
    std::vector<SourcePtr> sources;
    for (int i = 0; i < count; ++i) sources.push_back(gen_source());
    return sources;
}

void Context::set_listener_position(const Vec3& position) {
    CallLock lock(g_calls);
    before_change();
    alListener3f(AL_POSITION, static_cast<ALfloat>(position[0]), static_cast<ALfloat>(position[1]),
                 static_cast<ALfloat>(position[2]));
    check("alListener3f(AL_POSITION)");
    listener_position_ = position;
}

void Context::set_listener_orientation(const Orientation& orientation) {
    CallLock lock(g_calls);
    before_change();
    ALfloat values[6];
    for (std::size_t i = 0; i < 6; ++i) values[i] = static_cast<ALfloat>(orientation[i]);
    alListenerfv(AL_ORIENTATION, values);
    check("alListenerfv(AL_ORIENTATION)");
}

Orientation Context::listener_orientation() const {
    CallLock lock(g_calls);
    ALfloat values[6] = {};
    alGetListenerfv(AL_ORIENTATION, values);
    check("alGetListenerfv(AL_ORIENTATION)");
    Orientation result{};
    for (std::size_t i = 0; i < 6; ++i) result[i] = values[i];
    return result;
}

void Context::set_listener_gain(double gain) {
    CallLock lock(g_calls);
    before_change();
    alListenerf(AL_GAIN, static_cast<ALfloat>(gain));
    check("alListenerf(AL_GAIN)");
}

double Context::listener_gain() const {
    CallLock lock(g_calls);
    ALfloat gain = 0;
    alGetListenerf(AL_GAIN, &gain);
    check("alGetListenerf(AL_GAIN)");
    return gain;
}

bool Context::can_chain_slots() {
    // Asked once a context exists; the answer does not change during the run.
    static std::atomic<int> known{-1};
    if (int answer = known.load(); answer >= 0) return answer == 1;
    if (!alcGetCurrentContext()) return false;
    bool present = alIsExtensionPresent("AL_SOFT_effect_target") == AL_TRUE;
    known.store(present ? 1 : 0);
    return present;
}

// ---- capture ----------------------------------------------------------------------------------

namespace {

// A list of names as the library gives it: each ends in a NUL, the list in a second one.
std::vector<std::string> split_name_list(const ALCchar* list) {
    std::vector<std::string> names;
    if (!list) return names;
    for (const ALCchar* name = list; *name; name += std::char_traits<ALCchar>::length(name) + 1) names.emplace_back(name);
    return names;
}

ALenum al_format(BufferFormat format) {
    switch (format) {
    case BufferFormat::MONO16:
        return AL_FORMAT_MONO16;
    }
    return AL_FORMAT_MONO16;
}

}  // namespace

CaptureDevice::CaptureDevice(ALCdevice* device, std::string name) : name(std::move(name)), device_(device) {}

CaptureDevice::~CaptureDevice() {
    alcCaptureStop(device_);
    alcCaptureCloseDevice(device_);
}

void CaptureDevice::start() { alcCaptureStart(device_); }

void CaptureDevice::stop() { alcCaptureStop(device_); }

int CaptureDevice::available_samples() const {
    ALCint samples = 0;
    alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 1, &samples);
    return std::max(samples, 0);
}

void CaptureDevice::read_samples(std::int16_t* samples, int count) {
    if (count > 0) alcCaptureSamples(device_, samples, count);
}

CaptureExtension::CaptureExtension()
    : devices(split_name_list(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER))) {
    const ALCchar* name = alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
    default_device = name ? name : "";
}

CaptureDevicePtr CaptureExtension::open_device(const std::string& name, int sample_rate, BufferFormat format) const {
    ALCdevice* device = alcCaptureOpenDevice(name.empty() ? nullptr : name.c_str(), static_cast<ALCuint>(sample_rate),
                                             al_format(format), kCaptureBufferSamples);
    if (!device) throw InvalidDeviceError("cannot open the audio input device '" + name + "'");
    // The library names the device it opened, the default's real name included.
    const ALCchar* opened = alcGetString(device, ALC_CAPTURE_DEVICE_SPECIFIER);
    return std::make_shared<CaptureDevice>(device, opened && *opened ? std::string(opened) : name);
}

std::string get_default_all_device_specifier() { return audio_output::default_device_name(); }

std::vector<std::string> all_device_specifiers() { return audio_output::device_names(); }

}  // namespace al
