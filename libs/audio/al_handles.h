#pragma once
// The thin owning layer over OpenAL Soft and its effects extension. Everything that holds a raw
// OpenAL name lives here: each handle releases its name exactly once, library errors become
// `al::Error`, and the optional extensions that older OpenAL Soft builds lack are looked up at
// run time. Above this file the audio engine speaks of sounds, groups and filters only.
#include <AL/al.h>
#include <AL/alc.h>

#include "platform/audio_output.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace al {

using Vec3 = std::array<double, 3>;
// Forward vector, then up vector.
using Orientation = std::array<double, 6>;

// A failure the audio library reported through alGetError / alcGetError.
class Error : public std::runtime_error {
public:
    Error(ALenum code, const std::string& where);
    ALenum code() const { return code_; }

private:
    ALenum code_;
};

// No output device of the asked name (opening or reopening).
class InvalidDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library's own text for an error code ("Invalid Operation", ...).
std::string error_text(ALenum code);
// Reads the context's error state; throws `Error` when a call before it failed. Library calls
// and their error reads happen only inside this layer, under its one lock (see the .cpp).
void check(const char* where);
// Reads and forgets the error state without throwing.
void clear_error();

// ---- buffers ----------------------------------------------------------------------------------

class Buffer {
public:
    Buffer();  // throws Error when the library cannot make one
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    ALuint id() const { return id_; }
    // Whole 16-bit PCM, channels interleaved; `channels` 1 or 2.
    void fill(int channels, const std::int16_t* samples, std::size_t sample_count, int rate);
    void fill_raw(ALenum format, const void* data, std::size_t bytes, int rate);
    // Bytes of sample data last given to the library (what the buffer costs in memory).
    std::size_t bytes() const { return bytes_; }
    // Length of the sound last given to the library, in seconds; 0 for an empty buffer.
    double seconds() const;

private:
    ALuint id_ = 0;
    std::size_t bytes_ = 0;
    std::size_t frame_bytes_ = 0;
    int rate_ = 0;
};
using BufferPtr = std::shared_ptr<Buffer>;

// ---- filters and effects ----------------------------------------------------------------------

// An EFX filter. Its parameter values are kept beside the library object, because attaching a
// filter to a source copies them and the engine sometimes needs to combine two filters.
class Filter {
public:
    // `type` as the EFX name without "AL_FILTER_", any letter case ("LOWPASS", "lowpass").
    explicit Filter(const std::string& type);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    ALuint id() const { return id_; }
    ALenum type() const { return type_; }
    // Parameter by its EFX name without "AL_<TYPE>_" ("GAIN", "GAINHF"), any letter case.
    // Throws Error(AL_INVALID_ENUM) for a name the type does not have.
    void set(const std::string& name, double value);
    // Last value given to a parameter, or the library default.
    double get(const std::string& name) const;

private:
    ALuint id_ = 0;
    ALenum type_ = 0;
    std::vector<std::pair<ALenum, double>> values_;
};
using FilterPtr = std::shared_ptr<Filter>;

class Effect {
public:
    // `type` as the EFX name without "AL_EFFECT_" ("EAXREVERB", "EQUALIZER", "DISTORTION").
    explicit Effect(const std::string& type);
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    ALuint id() const { return id_; }
    // Parameter by its EFX name without "AL_" and the type prefix ("decay_time"), any case.
    void set(const std::string& name, double value);
    void set(const std::string& name, const Vec3& value);  // the two reverb pans

private:
    ALuint id_ = 0;
    ALenum type_ = 0;
    std::string prefix_;
};
using EffectPtr = std::shared_ptr<Effect>;

class EffectSlot;
using SlotPtr = std::shared_ptr<EffectSlot>;

// An auxiliary effect slot with the effect it carries.
class EffectSlot {
public:
    EffectSlot();
    ~EffectSlot();
    EffectSlot(const EffectSlot&) = delete;
    EffectSlot& operator=(const EffectSlot&) = delete;

    ALuint id() const { return id_; }
    void set_effect(EffectPtr effect);
    void detach_effect();
    const EffectPtr& effect() const { return effect_; }
    // Chains this slot's output into another slot. Returns false (and does nothing) when the
    // library cannot chain slots; the slot then plays its own effect alone.
    bool set_target(SlotPtr target);
    const SlotPtr& target() const { return target_; }

private:
    ALuint id_ = 0;
    EffectPtr effect_;
    SlotPtr target_;
};

// ---- sources ----------------------------------------------------------------------------------

// One source. Shared by the `Sound` that plays it and by whatever else needs it for a while (a
// fade); the name is deleted when the last holder lets go. A source keeps its buffer, its send
// slots and its queued buffers alive while it exists.
// The cone of a positioned source.
struct Cone {
    double inner_angle = 360;
    double outer_angle = 360;
    double outer_gain = 0.4;
    double outer_gainhf = 0.4;
};

class Source {
public:
    Source();  // throws Error (AL_OUT_OF_MEMORY, AL_INVALID_OPERATION, ...)
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    ALuint id() const { return id_; }

    void set_gain(double gain);
    // The gain last given through this handle (the library's own value, without a round trip).
    double gain() const { return gain_; }
    void set_looping(bool looping);
    void set_position(const Vec3& position);
    void set_velocity(const Vec3& velocity);
    void set_direction(const Vec3& direction);
    Vec3 position() const;
    Vec3 direction() const;
    void set_float(ALenum param, double value);
    void set_int(ALenum param, int value);
    // Direct: straight to the output channels, not spatialised, no cone. Otherwise placed in
    // the world with `cone`.
    void set_spatial(bool direct, const Cone& cone);
    double get_float(ALenum param) const;
    int get_int(ALenum param) const;

    void set_buffer(BufferPtr buffer);
    const BufferPtr& buffer() const { return buffer_; }
    // nullptr removes the direct filter (AL_FILTER_NULL).
    void set_direct_filter(const Filter* filter);
    // The library cannot report a source's direct filter back, so the handle remembers it.
    ALuint direct_filter_id() const { return direct_filter_id_; }
    // One auxiliary send: the slot (or none) and the filter on that send (or none).
    void set_send(int sendnum, SlotPtr slot, const Filter* filter);
    // What the library cannot report back: the slot and filter last put on each send.
    const SlotPtr& send_slot(int sendnum) const { return send_slots_.at(static_cast<std::size_t>(sendnum)); }
    ALuint send_filter_id(int sendnum) const { return send_filter_ids_.at(static_cast<std::size_t>(sendnum)); }

    // The library's own play state: a looping source stops without being told to when the
    // output is lost, and only the library knows it then.
    ALint state() const;
    bool stopped() const { return state() == AL_STOPPED; }
    void play();
    void stop();
    void pause();

    // Streaming (voice): queue and unqueue whole buffers.
    void queue(BufferPtr buffer);
    int processed() const;
    int queued() const;
    std::vector<BufferPtr> unqueue_processed();

private:
    ALuint id_ = 0;
    double gain_ = 1.0;
    ALuint direct_filter_id_ = 0;
    BufferPtr buffer_;
    std::array<SlotPtr, 4> send_slots_{};
    std::array<ALuint, 4> send_filter_ids_{};
    std::vector<BufferPtr> queued_;
};
using SourcePtr = std::shared_ptr<Source>;

// ---- device, HRTF, context --------------------------------------------------------------------

// The output device. The mixer always runs on a loopback device, which mixes only when asked;
// an SDL audio output (libs/platform/audio_output) asks for each block on its own thread. The
// output can therefore be closed and another opened while the context, its sources, buffers,
// filters and effect slots stay as they are, on any OpenAL Soft that has loopback devices.
class Device {
public:
    // Mixes into the output of that name; an empty name is the system default. Throws
    // InvalidDeviceError when no output has that name or it cannot be opened.
    static std::unique_ptr<Device> open(const std::string& name);
    // A device with no output yet: it counts as lost, so the device watch gives it one as soon
    // as an output can be opened. Until then it mixes into nothing at the pace of a sound card,
    // so that sounds go on and end as they would be heard.
    static std::unique_ptr<Device> open_unplugged();
    // A device that renders only when asked (`render`), never to an output: stereo, 16-bit,
    // `rate` Hz. For tests and benchmarks.
    static std::unique_ptr<Device> open_loopback(int rate);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    ALCdevice* get() const { return device_; }
    // Renders only when asked, and has no output to move.
    bool is_loopback() const { return on_demand_; }
    // The output pulls mixed audio from here on; the context calls it once it exists, since
    // nothing may be mixed before the device has its format.
    void start();

    // Moves the mixing to the named output (empty: the system default), keeping the context and
    // everything in it. Throws InvalidDeviceError when no output has that name or it cannot be
    // opened; the old output then goes on playing where it still can.
    void reopen(const std::string& name);
    // The name of the output the device plays on (the name of the default output when it was
    // opened as the system default).
    std::string output_name() const;
    void pause();
    void resume();
    bool paused() const { return paused_; }
    bool playing() const { return !paused_; }
    // False once the output was lost (or none could be opened); `reopen` connects it again.
    bool connected() const;
    // The output mixed audio goes to, or null (lost, or a device that renders only when asked).
    AudioOutput* output() { return output_.get(); }
    int rate() const { return rate_; }

    // Renders `frames` stereo 16-bit frames now. With a playing output these frames are not
    // heard: the output gets the ones after them.
    std::vector<std::int16_t> render(int frames);

    // The attributes the device was opened with; a reset passes them again so that it keeps its
    // source counts and sends.
    std::vector<ALCint> base_attributes() const;
    // Resets the device with the base attributes plus `extra` (pairs, no closing 0). The extra
    // attributes (the HRTF choice) are kept and passed again whenever the output rate changes.
    bool reset(const std::vector<ALCint>& extra);
    int granted_sends() const;

private:
    Device(ALCdevice* device, bool on_demand, int rate);
    AudioOutput::Pull pull() const;
    std::unique_ptr<AudioOutput> open_output(const std::string& name, std::string& error) const;
    // Opens the output that is to follow the current one, which plays on where it still can
    // when the next cannot be opened.
    std::unique_ptr<AudioOutput> open_next_output(const std::string& opened_as, std::string& error);
    // Mixes into nothing exactly while the device should play and has no output.
    void keep_time_without_output();
    bool reset_with_kept_attributes();
    void tell_loss(const std::string& name, const std::string& error);

    ALCdevice* device_ = nullptr;
    bool on_demand_ = false;
    int rate_ = 0;
    bool started_ = false;
    bool paused_ = false;
    std::unique_ptr<AudioOutput> output_;
    std::unique_ptr<SilentOutput> silent_;
    std::string output_name_;
    // What the output was opened by: empty for the system default.
    std::string opened_as_;
    std::vector<ALCint> kept_attributes_;
    // Outputs that failed to open since the audio was lost; each is logged once.
    std::vector<std::string> told_failures_;
};

// HRTF control of a device (ALC_SOFT_HRTF).
class Hrtf {
public:
    explicit Hrtf(Device& device) : device_(&device) {}
    // Turns HRTF on with the named model, or off with no value.
    void use(const std::optional<std::string>& model);
    std::vector<std::string> models() const;
    std::optional<std::string> current_model() const;

private:
    Device* device_;
};

// The one context of the output device. Making it makes it current.
class Context;

// Voices the mixer mixes with HRTF on in under half of one core, leaving a two-core machine's rest
// to the game (bench/audio_bench.cpp, BM_RenderOneSecondWithHrtf: twice that at 512).
inline constexpr int kVoiceLimit = 256;

// Changes made while a batch is open reach the mixer together when the outermost batch closes.
// Batches nest. Not a lock.
class Batch {
public:
    explicit Batch(Context& context);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    Context* context_;
};

class Context {
public:
    explicit Context(std::unique_ptr<Device> device);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Device& device() { return *device_; }
    const Device& device() const { return *device_; }
    ALCcontext* get() const { return context_; }

    [[nodiscard]] Batch batch() { return Batch(*this); }
    bool is_connected() const { return device_->connected(); }

    // A new source. Throws Error(AL_OUT_OF_MEMORY), as the library does when it has no source
    // left, once `voice_limit()` sources are alive: past that the mixer falls behind real time.
    SourcePtr gen_source() const;
    std::vector<SourcePtr> gen_sources(int count) const;
    int voice_limit() const { return voice_limit_; }
    void set_voice_limit(int limit) { voice_limit_ = limit; }
    // Sources alive in the process now.
    static int live_sources();
    // Buffers alive in the process now, for the leak checks.
    static int live_buffers();
    BufferPtr gen_buffer() const { return std::make_shared<Buffer>(); }

    // Listener.
    void set_listener_position(const Vec3& position);
    Vec3 listener_position() const { return listener_position_; }
    void set_listener_orientation(const Orientation& orientation);
    Orientation listener_orientation() const;
    void set_listener_gain(double gain);
    double listener_gain() const;

    // Whether slots can be chained (AL_EFFECTSLOT_TARGET_SOFT) on this library.
    static bool can_chain_slots();

private:
    friend class Batch;
    void open_batch();
    void close_batch();

    std::unique_ptr<Device> device_;
    ALCcontext* context_ = nullptr;
    Vec3 listener_position_{0, 0, 0};
    int voice_limit_ = kVoiceLimit;
};

// Name of the system's default output device (the default entry of the full device list).
std::string get_default_all_device_specifier();
// Names of every output device.
std::vector<std::string> all_device_specifiers();
inline std::vector<std::string> get_all_device_specifiers() { return all_device_specifiers(); }

// ---- capture ----------------------------------------------------------------------------------

enum class BufferFormat { MONO16 };

// An open capture device (a microphone). Opened stopped; closed when the handle goes.
class CaptureDevice {
public:
    CaptureDevice(ALCdevice* device, std::string name);
    ~CaptureDevice();
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    // Its device name, as the library gives it.
    const std::string name;

    void start();
    void stop();
    // Samples captured and not read yet.
    int available_samples() const;
    // Fills `samples` from the captured ones; the caller asks for no more than are available.
    void read_samples(std::int16_t* samples, int count);

private:
    ALCdevice* device_;
};
using CaptureDevicePtr = std::shared_ptr<CaptureDevice>;

// Access to the system's capture devices: their names, the default one's, and opening one.
class CaptureExtension {
public:
    // The samples a capture device keeps before they are read: room for many 20 ms frames, so
    // a reader that polls late loses nothing.
    static constexpr int kCaptureBufferSamples = 48000 / 2;

    // The names are read once, when the object is made.
    CaptureExtension();

    // Names of every capture device, in the library's order.
    std::vector<std::string> devices;
    // The default capture device's name; empty when the system has none.
    std::string default_device;

    // Opens the capture device of that name (empty: the system default), stopped. Throws
    // InvalidDeviceError when there is none of that name or it cannot be opened.
    CaptureDevicePtr open_device(const std::string& name, int sample_rate, BufferFormat format) const;
};

}  // namespace al
