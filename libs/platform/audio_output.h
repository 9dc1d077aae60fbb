#pragma once
// The sound card end of the audio engine: one SDL audio output that pulls 16-bit stereo frames
// from the engine's mixer on SDL's own audio thread. The mixer never sees the sound card, so an
// output can be closed and another opened under it (unplugged headphones, a new default
// output, the user's pick) while every sound of the game stays where it is.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SdlAudioSubsystem;

class AudioOutput {
public:
    // Fills `frames` interleaved stereo frames. Runs on SDL's audio thread while the output
    // plays: it must be quick and must never wait for a lock the game thread holds for long.
    using Pull = std::function<void(std::int16_t* samples, int frames)>;

    // Frames per pull: 1024 at 48000 Hz is 21 ms, below what OpenAL's own outputs keep queued.
    static constexpr int kFramesPerPull = 1024;

    // Opens the output of that name, or the system default for an empty name, paused. The
    // rate asked for is a wish: the output may grant another one (see `rate`). Returns null
    // and sets `error` when no such output can be opened.
    static std::unique_ptr<AudioOutput> open(const std::string& name, int rate, Pull pull, std::string& error);
    // Opens at exactly `rate`; SDL converts when the sound card runs at another rate.
    static std::unique_ptr<AudioOutput> open_at(const std::string& name, int rate, Pull pull, std::string& error);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // The name it was opened by; empty for the system default.
    const std::string& name() const { return name_; }
    int rate() const { return rate_; }

    void start();
    void stop();
    bool playing() const;
    // The sound card went away (SDL disables an opened device when it is removed, the event
    // SDL_AUDIODEVICEREMOVED tells the same) or was declared gone by `mark_lost`.
    bool lost() const;
    // Treats the output as removed from now on; a removal that no test machine can perform.
    void mark_lost() { marked_lost_ = true; }

    // While a hold lives, no pull runs (it waits for the running one to end first).
    class Hold {
    public:
        explicit Hold(const AudioOutput* output);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::uint32_t id_ = 0;
    };

private:
    AudioOutput(std::unique_ptr<SdlAudioSubsystem> subsystem, std::string name, Pull pull);
    static std::unique_ptr<AudioOutput> open_with(const std::string& name, int rate, bool allow_rate_change, Pull pull,
                                                  std::string& error);
    static void feed(void* self, std::uint8_t* stream, int bytes);

    std::unique_ptr<SdlAudioSubsystem> subsystem_;
    std::string name_;
    Pull pull_;
    std::uint32_t id_ = 0;
    int rate_ = 0;
    bool marked_lost_ = false;
};

// Plays nowhere: pulls at the pace of a sound card on its own thread, so that the game's sounds
// go on and end while no sound card can be had. Pulls from the start until destroyed.
class SilentOutput {
public:
    SilentOutput(int rate, AudioOutput::Pull pull);
    ~SilentOutput();
    SilentOutput(const SilentOutput&) = delete;
    SilentOutput& operator=(const SilentOutput&) = delete;

    // While a hold lives, no pull runs.
    class Hold {
    public:
        explicit Hold(SilentOutput* output);

    private:
        std::unique_lock<std::mutex> pulling_;
    };

private:
    void run();

    int rate_;
    AudioOutput::Pull pull_;
    std::mutex pulling_;  // held for each pull
    std::mutex stop_mutex_;
    std::condition_variable stop_changed_;
    bool stopping_ = false;  // guarded by stop_mutex_
    std::thread thread_;
};

namespace audio_output {

// Names of every output, as the system lists them now.
std::vector<std::string> device_names();
// The name of the system's default output; where the system does not say, the first listed
// output, and an empty name when there is none.
std::string default_device_name();

}  // namespace audio_output
