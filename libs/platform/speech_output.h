#pragma once
// The one way speech leaves the program: Speech Dispatcher while a connection answers, else
// (or when QUORVANE_SPEECH=print) one line per text on standard output.
//
// The service may go away and come back at any time (restarted, or started after the client).
// A thread of this object keeps reconnecting in the background with a back-off, so a speech
// call never waits on a service that is away, and texts are printed until it is back.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The voice settings of the speech service: its output module (the synthesizer it drives) and
// the rate, pitch and volume of the voice, each from -100 to 100.
class SpeechSettings {
public:
    virtual ~SpeechSettings() = default;

    // The service's output modules in its order; none while no service answers.
    virtual std::vector<std::string> list_output_modules() = 0;
    // Each gives false when the value is refused (out of range, or the service said no); the
    // refusal is logged. An accepted value lasts for the run, across reconnections.
    virtual bool set_output_module(const std::string& name) = 0;
    virtual bool set_rate(std::int64_t value) = 0;
    virtual bool set_pitch(std::int64_t value) = 0;
    virtual bool set_volume(std::int64_t value) = 0;

    static constexpr std::int64_t kLowest = -100;
    static constexpr std::int64_t kHighest = 100;
};

// Owns one Speech Dispatcher connection.
class SpeechConnection;

class SpeechOutput : public SpeechSettings {
public:
    // From the environment: QUORVANE_SPEECH=print prints; otherwise Speech Dispatcher at the
    // address libspeechd finds (SPEECHD_ADDRESS, else its usual socket), started once at the
    // beginning and after each loss when it is not running.
    SpeechOutput();
    // Speech Dispatcher listening on the Unix socket `socket_path`, never started from here.
    explicit SpeechOutput(std::string socket_path);
    ~SpeechOutput();
    SpeechOutput(const SpeechOutput&) = delete;
    SpeechOutput& operator=(const SpeechOutput&) = delete;

    // Speaks `text`; with `interrupt` the current speech is cut off first. An empty text with
    // `interrupt` only cuts off. Safe from any thread.
    void output(const std::string& text, bool interrupt);

    // True when texts go to standard output rather than to a speech service.
    bool printing();

    // The voice settings act on this object's own connection, so a choice changes the speech
    // the player hears. While no service answers they are kept (one log line says so) and given
    // to the next connection.
    std::vector<std::string> list_output_modules() override;
    bool set_output_module(const std::string& name) override;
    bool set_rate(std::int64_t value) override;
    bool set_pitch(std::int64_t value) override;
    bool set_volume(std::int64_t value) override;

    // How long the first output waits for a speech service that is still starting.
    static constexpr std::chrono::milliseconds kStartWait{2000};
    // The longest one exchange with the service (connecting, or a reply) may take: a service
    // that hangs costs one text at most this long, and then counts as gone.
    static constexpr std::chrono::milliseconds kReplyWait{500};
    // The waits between connection attempts while the service is away double from the first
    // to the last, so a service that comes back is used again within a few seconds.
    static constexpr std::chrono::milliseconds kFirstRetry{250};
    static constexpr std::chrono::milliseconds kLongestRetry{4000};

private:
    void start_reconnecting();
    void keep_connected();
    bool attempt(std::unique_lock<std::mutex>& lock, bool spawn, std::string& error);
    void drop_connection();
    void wait_for_start(std::unique_lock<std::mutex>& lock);
    void print_line(const std::string& text);
    enum class Voice { rate, pitch, volume };
    bool set_voice_value(Voice which, std::int64_t value);
    // Gives a new connection the voice settings chosen so far.
    void apply_voice(SpeechConnection& connection);
    void tell_no_service_once();

    const std::optional<std::string> socket_path_;  // empty: libspeechd's own address
    const bool may_spawn_;

    std::mutex mutex_;  // guards everything below and serialises output
    std::condition_variable changed_;  // a connection came or went, an attempt ended, or stop
    bool starting_ = false;  // the first attempts have not finished yet
    bool waited_ = false;    // the first output already waited for them
    bool stopping_ = false;
    std::uint64_t attempts_ = 0;  // connection attempts finished so far
    std::unique_ptr<SpeechConnection> connection_;
    std::optional<std::string> output_module_;
    std::optional<int> rate_, pitch_, volume_;
    bool told_no_service_ = false;
    std::chrono::steady_clock::time_point started_;
    std::thread reconnector_;
};
