#pragma once
// The one way speech leaves the program: Speech Dispatcher when a connection can be opened,
// else (or when QUORVANE_SPEECH=print) one line per text on standard output.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Owns one Speech Dispatcher connection.
class SpeechConnection;

class SpeechOutput {
public:
    SpeechOutput();
    ~SpeechOutput();
    SpeechOutput(const SpeechOutput&) = delete;
    SpeechOutput& operator=(const SpeechOutput&) = delete;

    // Speaks `text`; with `interrupt` the current speech is cut off first. An empty text with
    // `interrupt` only cuts off. Safe from any thread.
    void output(const std::string& text, bool interrupt);

    // True when texts go to standard output rather than to a speech service.
    bool printing();

    // How long the first output waits for a speech service that is still starting.
    static constexpr std::chrono::milliseconds kStartWait{2000};

private:
    void wait_for_opener(std::unique_lock<std::mutex>& lock);
    void print_line(const std::string& text);

    std::mutex mutex_;  // guards everything below and serialises output
    std::condition_variable opened_;
    bool opening_ = false;  // the opener thread has not finished yet
    bool waited_ = false;   // the first output already waited for the opener
    std::unique_ptr<SpeechConnection> connection_;
    std::chrono::steady_clock::time_point started_;
    // Starting the speech service can take a while; it runs here so start-up goes on.
    std::thread opener_;
};
