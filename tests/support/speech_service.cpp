/*
 * Runs an SSIP server on a Unix socket with one background thread. The thread reads command lines
 * from each connection, records commands and spoken texts, and writes fixed replies. start() binds
 * and listens, then launches serve(), which polls the listening socket and every client.
 * read_from() splits received bytes into CR LF lines and hands each one to answer(). Texts,
 * commands, flags and the message counter are shared with the test thread under mutex_, while
 * clients_ and listen_fd_ are used only by the serving thread until stop() has joined it.
 */
#include "support/speech_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// Poll timeout, so serve() rechecks stopping_ about this often even when no connection sends
// anything; it also bounds how long stop() waits in join().
constexpr int kPollMs = 20;

// Takes the text up to the first space and upper-cases it, so "speak x" and "SPEAK x" both give
// "SPEAK"; a line without a space gives the whole line, e.g. "quit" gives "QUIT".
std::string command_word(const std::string& line) {
    std::string word = line.substr(0, line.find(' '));
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    return word;
}

}  // namespace

// Listens before the constructor returns; if start() throws, the object is never constructed.
SpeechService::SpeechService(std::filesystem::path socket_path) : path_(std::move(socket_path)) { start(); }

SpeechService::~SpeechService() { stop(); }

void SpeechService::start() {
    // A second start() while the thread runs does nothing.
    if (server_.joinable()) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = path_.string();
    // sun_path must also hold the terminating NUL, hence >= rather than >.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file left at the path would make bind() fail; removing a path that does not exist
    // is not an error.
    std::filesystem::remove(path_);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Any of socket, bind or listen failing throws; the backlog is 16 pending connections.
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("the speech service cannot listen at " + path);
    {
        // Reset under the lock before the thread starts, so a flag left by an earlier stop()
        // cannot end the new serve() at once.
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    server_ = std::thread([this] { serve(); });
}

// Does nothing if the thread was never started or has already been joined.
void SpeechService::stop() {
    if (!server_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Join first: the serving thread polls listen_fd_ and owns clients_, so closing them while it
    // runs would race with it.
    server_.join();
    // Closing each client ends its connection from the service side, as when the service ends.
    for (const Client& client : clients_) ::close(client.fd);
    clients_.clear();
    ::close(listen_fd_);
    listen_fd_ = -1;
    // The error_code overload keeps a missing file from throwing, which matters because the
    // destructor calls this.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void SpeechService::set_answering(bool answering) {
    std::lock_guard lock(mutex_);
    // answer() reads this under the same lock, so the change applies from the next line answered.
    answering_ = answering;
}

std::vector<std::string> SpeechService::texts() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can scan it without holding the lock.
    return texts_;
}

// Checks texts() every 10 ms for an exact, whole-string match. The match is tested before the
// deadline, so a text already spoken returns true even with a zero limit.
bool SpeechService::wait_for_text(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto spoken = texts();
        if (std::find(spoken.begin(), spoken.end(), text) != spoken.end()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SpeechService::serve() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // The only exit from the loop; stop() sets the flag and joins.
            if (stopping_) return;
        }
        // Entry 0 is the listening socket and client i is entry i + 1; the loop below relies on
        // this mapping.
        std::vector<pollfd> waiting{{listen_fd_, POLLIN, 0}};
        for (const Client& client : clients_) waiting.push_back({client.fd, POLLIN, 0});
        // A timeout (0) or an error such as an interrupted poll (-1) just starts the next pass,
        // which also rechecks stopping_.
        if (::poll(waiting.data(), waiting.size(), kPollMs) <= 0) continue;
        // Clients first: accepting adds to the list the poll results are matched against.
        for (std::size_t i = clients_.size(); i-- > 0;) {
            // revents also reports hang-up and error, so a peer that closed reaches read_from(),
            // where recv returns 0 or less. Walking backwards keeps the indices of entries not yet
            // visited valid after an erase.
            if (!waiting[i + 1].revents) continue;
            if (read_from(clients_[i])) continue;
            ::close(clients_[i].fd);
            clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // A new client is only polled from the next pass.
        if (waiting[0].revents & POLLIN) accept_client();
    }
}

void SpeechService::accept_client() {
    // A failed accept is ignored; the listening socket stays in the poll set.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Client client;
    client.fd = fd;
    clients_.push_back(std::move(client));
}

// Makes one recv of up to 4096 bytes per wake-up; got is 0 when the peer closed and negative on
// error.
bool SpeechService::read_from(Client& client) {
    char chunk[4096];
    const ssize_t got = ::recv(client.fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    client.pending.append(chunk, static_cast<std::size_t>(got));
    // SSIP lines end in CR LF; a spoken text may hold bare line breaks of its own.
    for (std::size_t end; (end = client.pending.find("\r\n")) != std::string::npos;) {
        // For example, pending "SPEAK\r\nHel" answers "SPEAK" and keeps "Hel" for the next read.
        const std::string line = client.pending.substr(0, end);
        // Drops the line together with its CR LF.
        client.pending.erase(0, end + 2);
        answer(client, line);
    }
    return true;
}

void SpeechService::answer(Client& client, const std::string& line) {
    // A unique_lock, so it can be released before the blocking send.
    std::unique_lock lock(mutex_);
    std::string reply;
    if (client.in_text) {
        // Only a line that is exactly "." ends the text; text lines get no reply.
        if (line != ".") {
            // A text line that starts with a dot comes with a second one.
            client.text += (client.text.empty() ? "" : "\n") + (line.rfind("..", 0) == 0 ? line.substr(1) : line);
            return;
        }
        client.in_text = false;
        // The text is recorded even when answering_ is false.
        texts_.push_back(std::move(client.text));
        client.text.clear();
        // Ids count across all clients and restarts from 1, so the first reply is "225-1\r\n225 OK
        // MESSAGE QUEUED\r\n".
        const int id = next_message_id_++;
        reply = "225-" + std::to_string(id) + "\r\n225 OK MESSAGE QUEUED\r\n";
    } else {
        const std::string word = command_word(line);
        // Records the line as received, with its original case; text lines never reach this
        // branch.
        commands_.push_back(line);
        // An exact, case-sensitive match only; "list output_modules" falls through to "200 OK".
        if (line == "LIST OUTPUT_MODULES") {
            reply = "250-espeak-ng\r\n250-festival\r\n250 OK MODULE LIST SENT\r\n";
        } else if (word == "SPEAK") {
            // The following lines, up to a lone ".", are collected as one text.
            client.in_text = true;
            reply = "230 OK RECEIVING DATA\r\n";
        } else if (word == "CANCEL") {
            reply = "210 OK CANCELED\r\n";
        } else if (word == "QUIT") {
            reply = "231 HAPPY HACKING\r\n";
        } else if (line.find("CLIENT_NAME") != std::string::npos) {
            reply = "208 OK CLIENT NAME SET\r\n";
        } else if (line.find("PRIORITY") != std::string::npos) {
            reply = "202 OK PRIORITY SET\r\n";
        } else {
            // Every other command is accepted.
            reply = "200 OK\r\n";
        }
    }
    // With answering off, the state above is still updated; the unique_lock releases the mutex as
    // the function returns.
    if (!answering_) return;
    // A send that blocks must not hold the mutex. MSG_NOSIGNAL keeps a peer that has gone from
    // raising SIGPIPE.
    lock.unlock();
    ::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace test_support

namespace test_support {

std::vector<std::string> SpeechService::commands() const {
    std::lock_guard lock(mutex_);
    // A copy, taken under the lock.
    return commands_;
}

}  // namespace test_support
