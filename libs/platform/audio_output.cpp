#include "platform/audio_output.h"

#include "platform/audio_errors.h"

#include <SDL.h>

#include <chrono>
#include <cstring>

// SDL's audio subsystem, held for as long as something of ours uses it. SDL counts the holds,
// so the subsystem ends with the last one.
class SdlAudioSubsystem {
public:
    static std::unique_ptr<SdlAudioSubsystem> start(std::string& error) {
        // The audio subsystem brings SDL's event subsystem with it, which would otherwise take
        // the termination signals that the program handles itself.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // SDL's ALSA output loads the ALSA library as it starts and would print its errors raw.
        audio_errors::route_to_log();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = std::string("the sound system cannot start: ") + SDL_GetError();
            return nullptr;
        }
        // Starting the subsystem queues a "device added" event per device, and a removal queues
        // another; they are no input for the screens. An opened device that goes away is found
        // by its status (`lost`), which SDL sets before it would post the removal.
        SDL_EventState(SDL_AUDIODEVICEADDED, SDL_IGNORE);
        SDL_EventState(SDL_AUDIODEVICEREMOVED, SDL_IGNORE);
        return std::unique_ptr<SdlAudioSubsystem>(new SdlAudioSubsystem());
    }
    ~SdlAudioSubsystem() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
    SdlAudioSubsystem(const SdlAudioSubsystem&) = delete;
    SdlAudioSubsystem& operator=(const SdlAudioSubsystem&) = delete;

private:
    SdlAudioSubsystem() = default;
};

AudioOutput::AudioOutput(std::unique_ptr<SdlAudioSubsystem> subsystem, std::string name, Pull pull)
    : subsystem_(std::move(subsystem)), name_(std::move(name)), pull_(std::move(pull)) {}

std::unique_ptr<AudioOutput> AudioOutput::open(const std::string& name, int rate, Pull pull, std::string& error) {
    return open_with(name, rate, true, std::move(pull), error);
}

std::unique_ptr<AudioOutput> AudioOutput::open_at(const std::string& name, int rate, Pull pull, std::string& error) {
    return open_with(name, rate, false, std::move(pull), error);
}

std::unique_ptr<AudioOutput> AudioOutput::open_with(const std::string& name, int rate, bool allow_rate_change,
                                                    Pull pull, std::string& error) {
    std::unique_ptr<SdlAudioSubsystem> subsystem = SdlAudioSubsystem::start(error);
    if (!subsystem) return nullptr;
    auto output = std::unique_ptr<AudioOutput>(new AudioOutput(std::move(subsystem), name, std::move(pull)));
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = kFramesPerPull;
    wanted.callback = &AudioOutput::feed;
    wanted.userdata = output.get();
    SDL_AudioSpec granted{};
    // Only the rate may differ: the mixer renders at any rate, while channels and sample format
    // are what it writes.
    output->id_ = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &wanted, &granted,
                                      allow_rate_change ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE : 0);
    if (output->id_ == 0) {
        error = "cannot open the audio output " + (name.empty() ? std::string("(system default)") : "'" + name + "'") +
                ": " + SDL_GetError();
        return nullptr;
    }
    output->rate_ = granted.freq;
    return output;
}

AudioOutput::~AudioOutput() {
    // Closing waits for SDL's audio thread, so no pull runs once this returns.
    if (id_) SDL_CloseAudioDevice(id_);
}

void AudioOutput::feed(void* self, std::uint8_t* stream, int bytes) {
    auto* output = static_cast<AudioOutput*>(self);
    int frames = bytes / static_cast<int>(2 * sizeof(std::int16_t));
    if (output->pull_ && frames > 0)
        output->pull_(reinterpret_cast<std::int16_t*>(stream), frames);
    else
        std::memset(stream, 0, static_cast<std::size_t>(bytes));
}

void AudioOutput::start() { SDL_PauseAudioDevice(id_, 0); }
void AudioOutput::stop() { SDL_PauseAudioDevice(id_, 1); }
bool AudioOutput::playing() const { return SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_PLAYING; }

bool AudioOutput::lost() const {
    // A removed device is disabled, and a disabled device reports itself stopped; ours are
    // otherwise only ever playing or paused.
    return marked_lost_ || SDL_GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED;
}

AudioOutput::Hold::Hold(const AudioOutput* output) : id_(output ? output->id_ : 0) {
    if (id_) SDL_LockAudioDevice(id_);
}

AudioOutput::Hold::~Hold() {
    if (id_) SDL_UnlockAudioDevice(id_);
}

SilentOutput::SilentOutput(int rate, AudioOutput::Pull pull)
    : rate_(rate > 0 ? rate : 48000), pull_(std::move(pull)), thread_([this] { run(); }) {}

SilentOutput::~SilentOutput() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_changed_.notify_all();
    thread_.join();
}

void SilentOutput::run() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(AudioOutput::kFramesPerPull) / rate_));
    std::vector<std::int16_t> discarded(static_cast<std::size_t>(AudioOutput::kFramesPerPull) * 2);
    auto due = Clock::now();
    std::unique_lock stop_lock(stop_mutex_);
    while (!stop_changed_.wait_until(stop_lock, due, [this] { return stopping_; })) {
        {
            std::lock_guard pulling(pulling_);
            if (pull_) pull_(discarded.data(), AudioOutput::kFramesPerPull);
        }
        due += period;
        // A machine that stalled is not caught up with a burst of pulls.
        if (Clock::now() > due + 4 * period) due = Clock::now();
    }
}

SilentOutput::Hold::Hold(SilentOutput* output) {
    if (output) pulling_ = std::unique_lock(output->pulling_);
}

namespace audio_output {

std::vector<std::string> device_names() {
    std::vector<std::string> names;
    std::string error;
    auto subsystem = SdlAudioSubsystem::start(error);
    if (!subsystem) return names;
    int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    return names;
}

std::string default_device_name() {
    std::string error;
    auto subsystem = SdlAudioSubsystem::start(error);
    if (!subsystem) return "";
    std::string result;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
        result = name;
    } else if (SDL_GetNumAudioDevices(0) > 0) {
        if (const char* first = SDL_GetAudioDeviceName(0, 0)) result = first;
    }
    SDL_free(name);
    return result;
}

}  // namespace audio_output
