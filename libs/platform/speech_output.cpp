#include "platform/speech_output.h"

#include "log.h"

#include <libspeechd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

class SpeechConnection {
public:
    // A null pointer when no connection opens; `error` then says why.
    static std::unique_ptr<SpeechConnection> open(bool autospawn, std::string& error) {
        char* raw_error = nullptr;
        SPDConnection* handle = spd_open2("quorvane", "main", nullptr, SPD_MODE_SINGLE, nullptr, autospawn ? 1 : 0, &raw_error);
        std::unique_ptr<char, decltype(&std::free)> owned_error(raw_error, &std::free);
        if (!handle) {
            error = owned_error ? owned_error.get() : "unknown error";
            return nullptr;
        }
        return std::make_unique<SpeechConnection>(handle);
    }

    explicit SpeechConnection(SPDConnection* handle) : handle_(handle) {}
    ~SpeechConnection() { spd_close(handle_); }
    SpeechConnection(const SpeechConnection&) = delete;
    SpeechConnection& operator=(const SpeechConnection&) = delete;

    bool say(const std::string& text, bool interrupt) {
        if (interrupt && spd_cancel(handle_) != 0) return false;
        if (text.empty()) return true;
        // Text priority leaves the user's screen reader free to cut in with its own messages.
        return spd_say(handle_, SPD_TEXT, text.c_str()) >= 0;
    }

private:
    SPDConnection* handle_;
};

SpeechOutput::SpeechOutput() : started_(std::chrono::steady_clock::now()) {
    if (const char* mode = std::getenv("QUORVANE_SPEECH"); mode && std::string_view(mode) == "print") return;
    // A running service answers at once; only starting one (autospawn) can take long.
    std::string error;
    connection_ = SpeechConnection::open(false, error);
    if (connection_) return;
    opening_ = true;
    opener_ = std::thread([this] {
        std::string spawn_error;
        auto connection = SpeechConnection::open(true, spawn_error);
        std::lock_guard lock(mutex_);
        if (connection) {
            connection_ = std::move(connection);
        } else {
            logging::line("No speech service could be opened (" + spawn_error + "); spoken texts go to standard output.");
        }
        opening_ = false;
        opened_.notify_all();
    });
}

SpeechOutput::~SpeechOutput() {
    if (opener_.joinable()) opener_.join();
}

void SpeechOutput::wait_for_opener(std::unique_lock<std::mutex>& lock) {
    if (!opening_ || waited_) return;
    waited_ = true;
    opened_.wait_until(lock, started_ + kStartWait, [this] { return !opening_; });
}

void SpeechOutput::output(const std::string& text, bool interrupt) {
    std::unique_lock lock(mutex_);
    wait_for_opener(lock);
    if (connection_) {
        if (connection_->say(text, interrupt)) return;
        // The service went away (restarted, say): one fresh connection before giving up.
        connection_.reset();
        std::string error;
        connection_ = SpeechConnection::open(false, error);
        if (connection_ && connection_->say(text, interrupt)) return;
        connection_.reset();
        logging::line("The speech service stopped answering; spoken texts go to standard output.");
    }
    print_line(text);
}

bool SpeechOutput::printing() {
    std::lock_guard lock(mutex_);
    return !connection_;
}

void SpeechOutput::print_line(const std::string& text) {
    // One text, one line: a reader of the output can tell the texts apart.
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
