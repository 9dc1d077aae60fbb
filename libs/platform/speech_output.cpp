#include "platform/speech_output.h"

#include "log.h"
#include "log_escape.h"
#include "platform/termination.h"

#include <libspeechd.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void set_exchange_time_limit(int fd) {
    timeval limit{};
    limit.tv_sec = SpeechOutput::kReplyWait.count() / 1000;
    limit.tv_usec = (SpeechOutput::kReplyWait.count() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

class SocketHandle {
public:
    explicit SocketHandle(int fd) : fd_(fd) {}
    ~SocketHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

enum class Presence { answers, absent, silent };

// libspeechd waits for the service's first reply without limit, so a service that accepts
// connections but hangs would hold a connection attempt (and the program's exit) for ever.
// One bounded exchange on a socket of our own tells such a service apart first.
Presence presence_at(const std::string& path, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return Presence::absent;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    SocketHandle socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        error = std::string("no socket: ") + std::strerror(errno);
        return Presence::absent;
    }
    set_exchange_time_limit(socket.get());
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = "cannot connect to " + path + ": " + std::strerror(errno);
        return Presence::absent;
    }
    constexpr std::string_view kGreeting = "SET SELF CLIENT_NAME \"quorvane:quorvane:probe\"\r\n";
    if (::send(socket.get(), kGreeting.data(), kGreeting.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kGreeting.size())) {
        error = "no answer on " + path;
        return Presence::silent;
    }
    // The reply is one short line; each read is bounded, and so is their number.
    std::string reply;
    char chunk[128];
    for (int reads = 0; reads < 4 && reply.find('\n') == std::string::npos; ++reads) {
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(got));
    }
    if (reply.find('\n') == std::string::npos || reply[0] != '2') {
        error = "no answer on " + path;
        return Presence::silent;
    }
    return Presence::answers;
}

// The Unix socket libspeechd would use by itself, or nothing when it would use another kind of
// address (which is then tried without the bounded check).
std::optional<std::string> default_socket_path() {
    char* raw_error = nullptr;
    std::unique_ptr<SPDConnectionAddress, decltype(&SPDConnectionAddress__free)> address(spd_get_default_address(&raw_error),
                                                                                       &SPDConnectionAddress__free);
    std::free(raw_error);
    if (!address || address->method != SPD_METHOD_UNIX_SOCKET || !address->unix_socket_name) return std::nullopt;
    return std::string(address->unix_socket_name);
}

}  // namespace

class SpeechConnection {
public:
    // A null pointer when no connection opens; `error` then says why. With `spawn`, a service
    // that is not running is started (which can take seconds).
    static std::unique_ptr<SpeechConnection> open(const std::optional<std::string>& socket_path, bool spawn,
                                                  std::string& error) {
        const std::optional<std::string> probed = socket_path ? socket_path : default_socket_path();
        if (probed) {
            const Presence presence = presence_at(*probed, error);
            if (presence == Presence::silent) return nullptr;
            // Only a start can help a service that is not there.
            if (presence == Presence::absent && !spawn) return nullptr;
        }
        SPDConnectionAddress address{};
        std::string path_text = socket_path.value_or("");
        address.method = SPD_METHOD_UNIX_SOCKET;
        address.unix_socket_name = path_text.data();
        char* raw_error = nullptr;
        SPDConnection* handle = spd_open2("quorvane", "main", nullptr, SPD_MODE_SINGLE, socket_path ? &address : nullptr,
                                          spawn ? 1 : 0, &raw_error);
        std::unique_ptr<char, decltype(&std::free)> owned_error(raw_error, &std::free);
        if (!handle) {
            error = owned_error ? owned_error.get() : "unknown error";
            return nullptr;
        }
        // A service that stops answering then costs one text a bounded wait, not the frame.
        set_exchange_time_limit(handle->socket);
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

    std::vector<std::string> output_modules() {
        std::vector<std::string> names;
        char** list = spd_list_modules(handle_);
        if (!list) return names;
        for (char** name = list; *name; ++name) names.emplace_back(*name);
        free_spd_modules(list);
        return names;
    }
    bool set_output_module(const std::string& name) { return spd_set_output_module(handle_, name.c_str()) == 0; }
    bool set_rate(int value) { return spd_set_voice_rate(handle_, value) == 0; }
    bool set_pitch(int value) { return spd_set_voice_pitch(handle_, value) == 0; }
    bool set_volume(int value) { return spd_set_volume(handle_, value) == 0; }

private:
    SPDConnection* handle_;
};

SpeechOutput::SpeechOutput() : may_spawn_(true), started_(std::chrono::steady_clock::now()) {
    if (const char* mode = std::getenv("QUORVANE_SPEECH"); mode && std::string_view(mode) == "print") return;
    start_reconnecting();
}

SpeechOutput::SpeechOutput(std::string socket_path)
    : socket_path_(std::move(socket_path)), may_spawn_(false), started_(std::chrono::steady_clock::now()) {
    start_reconnecting();
}

SpeechOutput::~SpeechOutput() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (reconnector_.joinable()) reconnector_.join();
}

void SpeechOutput::start_reconnecting() {
    termination::ignore_broken_pipes();
    starting_ = true;
    reconnector_ = std::thread([this] { keep_connected(); });
}

// Runs on the reconnecting thread until the owner stops it. Each outage begins with an attempt
// at once (a restarted service is usually back already) and, where allowed, one start of the
// service; then attempts follow with a doubling wait.
void SpeechOutput::keep_connected() {
    std::unique_lock lock(mutex_);
    auto retry = kFirstRetry;
    bool outage_begins = true;
    while (!stopping_) {
        if (connection_) {
            changed_.wait(lock, [this] { return stopping_ || !connection_; });
            retry = kFirstRetry;
            outage_begins = true;
            continue;
        }
        std::string error;
        bool connected = attempt(lock, false, error);
        if (!connected && outage_begins && may_spawn_ && !stopping_) connected = attempt(lock, true, error);
        outage_begins = false;
        if (starting_) {
            starting_ = false;
            if (!connected)
                logging::line("No speech service could be opened (" + error +
                              "); spoken texts go to standard output until one answers.");
            changed_.notify_all();
        } else if (connected) {
            logging::line("The speech service answers again; texts are spoken.");
        }
        if (connected) continue;
        changed_.wait_for(lock, retry, [this] { return stopping_; });
        retry = std::min(retry * 2, kLongestRetry);
    }
}

bool SpeechOutput::attempt(std::unique_lock<std::mutex>& lock, bool spawn, std::string& error) {
    lock.unlock();
    auto connection = SpeechConnection::open(socket_path_, spawn, error);
    lock.lock();
    ++attempts_;
    if (connection && !stopping_) {
        apply_voice(*connection);
        connection_ = std::move(connection);
        told_no_service_ = false;
    }
    changed_.notify_all();
    return connection_ != nullptr;
}

void SpeechOutput::wait_for_start(std::unique_lock<std::mutex>& lock) {
    if (!starting_ || waited_) return;
    waited_ = true;
    changed_.wait_until(lock, started_ + kStartWait, [this] { return !starting_; });
}

void SpeechOutput::drop_connection() {
    connection_.reset();
    logging::line("The speech service stopped answering; spoken texts go to standard output until it is back.");
    changed_.notify_all();
}

void SpeechOutput::output(const std::string& text, bool interrupt) {
    std::unique_lock lock(mutex_);
    wait_for_start(lock);
    if (connection_) {
        if (connection_->say(text, interrupt)) return;
        drop_connection();
        // A restarted service is usually there already: the attempt made at once may still
        // carry this text, within a bounded wait.
        const auto attempts_before = attempts_;
        changed_.wait_for(lock, kReplyWait, [&] { return connection_ || attempts_ > attempts_before; });
        if (connection_) {
            if (connection_->say(text, interrupt)) return;
            drop_connection();
        }
    }
    print_line(text);
}

bool SpeechOutput::printing() {
    std::lock_guard lock(mutex_);
    return !connection_;
}

void SpeechOutput::print_line(const std::string& text) {
    // One text, one line: a reader of the output can tell the texts apart. Line breaks read as
    // blanks; what is left that could still break or forge a line of the log (C1 controls, the
    // Unicode line and paragraph separators) is escaped as the log writes it.
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    line = logging::escaped(line) + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// ---- voice settings ---------------------------------------------------------------------------

namespace {

const char* voice_name(int which) {
    static const char* const kNames[] = {"rate", "pitch", "volume"};
    return kNames[which];
}

}  // namespace

void SpeechOutput::tell_no_service_once() {
    if (told_no_service_) return;
    told_no_service_ = true;
    logging::line("No speech service answers; speech settings are kept for when one does.");
}

void SpeechOutput::apply_voice(SpeechConnection& connection) {
    // A restarted service has forgotten the client's choices; a refusal now is only logged.
    if (output_module_ && !connection.set_output_module(*output_module_))
        logging::line("The speech service refused the output module '" + *output_module_ + "' again.");
    if (rate_ && !connection.set_rate(*rate_)) logging::line("The speech service refused the rate again.");
    if (pitch_ && !connection.set_pitch(*pitch_)) logging::line("The speech service refused the pitch again.");
    if (volume_ && !connection.set_volume(*volume_)) logging::line("The speech service refused the volume again.");
}

std::vector<std::string> SpeechOutput::list_output_modules() {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        tell_no_service_once();
        return {};
    }
    return connection_->output_modules();
}

bool SpeechOutput::set_output_module(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (connection_ && !connection_->set_output_module(name)) {
        logging::line("The speech service refused the output module '" + name + "'.");
        return false;
    }
    if (!connection_) tell_no_service_once();
    output_module_ = name;
    return true;
}

bool SpeechOutput::set_rate(std::int64_t value) { return set_voice_value(Voice::rate, value); }
bool SpeechOutput::set_pitch(std::int64_t value) { return set_voice_value(Voice::pitch, value); }
bool SpeechOutput::set_volume(std::int64_t value) { return set_voice_value(Voice::volume, value); }

bool SpeechOutput::set_voice_value(Voice which, std::int64_t value) {
    const char* name = voice_name(static_cast<int>(which));
    if (value < kLowest || value > kHighest) {
        logging::line(std::string("A speech ") + name + " of " + std::to_string(value) + " is refused: it goes from " +
                      std::to_string(kLowest) + " to " + std::to_string(kHighest) + ".");
        return false;
    }
    const int checked = static_cast<int>(value);
    std::lock_guard lock(mutex_);
    if (connection_) {
        bool accepted = which == Voice::rate    ? connection_->set_rate(checked)
                        : which == Voice::pitch ? connection_->set_pitch(checked)
                                                : connection_->set_volume(checked);
        if (!accepted) {
            logging::line(std::string("The speech service refused the ") + name + " " + std::to_string(value) + ".");
            return false;
        }
    } else {
        tell_no_service_once();
    }
    (which == Voice::rate ? rate_ : which == Voice::pitch ? pitch_ : volume_) = checked;
    return true;
}
