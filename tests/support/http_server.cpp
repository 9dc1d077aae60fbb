/*
 * Serves scripted HTTP replies on loopback for tests. The constructor binds and listens, then
 * starts accept_loop(), which polls the socket every 20 ms and starts one thread per connection
 * running handle(). handle() reads the request head, logs the method, path and Range value, copies
 * the Reply registered for that exact path (or a 404), and writes a response shaped by the reply's
 * range, stall, truncate and trickle settings. Every blocking step either polls with a 20 ms limit
 * or waits on released_or_stopping_, so setting stopping_ ends all threads before the destructor
 * joins them.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace test_support {

namespace {

constexpr int kPollMs = 20;
// A head that grows past 64 KiB without its blank line is abandoned without a reply.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Codes not listed get the generic text "Status".
std::string reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

struct Range {
    std::size_t first, last;  // inclusive
};

// nullopt when the header asks for nothing this body has (416).
std::optional<Range> parse_range(const std::string& value, std::size_t size) {
    // With a 10-byte body: "bytes=2-5" gives 2..5, "bytes=4-" gives 4..9, "bytes=8-50" gives 8..9,
    // "bytes=-3" gives 7..9, "bytes=-20" gives 0..9; "bytes=12-", "bytes=-0", several ranges or
    // any empty body give nullopt.
    const std::string prefix = "bytes=";
    // An empty body is rejected here, before size - 1 could wrap below zero.
    if (value.compare(0, prefix.size(), prefix) != 0 || size == 0) return std::nullopt;
    const std::string wanted = value.substr(prefix.size());
    const auto dash = wanted.find('-');
    if (dash == std::string::npos || wanted.find(',') != std::string::npos) return std::nullopt;
    const std::string a = wanted.substr(0, dash), b = wanted.substr(dash + 1);
    try {
        if (a.empty()) {
            const std::size_t suffix = std::stoull(b);
            if (suffix == 0) return std::nullopt;
            return Range{size - std::min(suffix, size), size - 1};
        }
        const std::size_t first = std::stoull(a);
        // An end past the body is clamped to its last byte.
        const std::size_t last = b.empty() ? size - 1 : std::min<std::size_t>(std::stoull(b), size - 1);
        if (first > last || first >= size) return std::nullopt;
        return Range{first, last};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

HttpServer::HttpServer(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    // A fixed port is taken again at once after a restart, whatever its old connections wait for.
    const int reuse = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound to loopback only.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    // On failure the socket is closed before throwing; no thread has started yet.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    // For port 0, getsockname gives the port the system chose.
    port_ = ntohs(address.sin_port);
    listener_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wakes handlers held in stalls or trickle waits so they see stopping_.
    released_or_stopping_.notify_all();
    listener_.join();
    // The listener has ended, so nobody adds to the list any more.
    for (auto& connection : connections_) connection.join();
    ::close(listen_fd_);
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::serve(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier reply for the same path; a request uses whichever reply was registered
    // when its head had been read.
    replies_[path] = std::move(reply);
}

void HttpServer::redirect(const std::string& path, const std::string& location, int status) {
    // The body is the fixed text "moved".
    serve(path, {.status = status, .body = "moved", .headers = {{"Location", location}}});
}

void HttpServer::release_stalls() {
    {
        std::lock_guard lock(mutex_);
        // released_ never goes back to false, so stalls that start later do not wait.
        released_ = true;
    }
    released_or_stopping_.notify_all();
}

std::vector<HttpServer::Request> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::size_t HttpServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Paths match exactly as they appeared in the request line.
    return std::count_if(log_.begin(), log_.end(), [&](const Request& r) { return r.path == path; });
}

void HttpServer::accept_loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // With the 20 ms poll below, the loop notices stopping_ within about that time.
            if (stopping_) return;
        }
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (::poll(&waiting, 1, kPollMs) <= 0) continue;
        // Accepted sockets are non-blocking; handle() polls before each recv and send.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Added under the lock; the destructor joins these only after the listener has ended.
        connections_.emplace_back([this, fd] {
            handle(fd);
            ::close(fd);
        });
    }
}

// True once released; false when the server is ending.
bool HttpServer::wait_for_release() {
    std::unique_lock lock(mutex_);
    released_or_stopping_.wait(lock, [this] { return released_ || stopping_; });
    // False whenever the server is ending, even if the stalls were released too.
    return !stopping_;
}

void HttpServer::handle(int fd) {
    auto stopping = [this] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };
    // Sends everything unless the client goes away or the server ends.
    auto send_all = [&](const char* data, std::size_t size) {
        while (size > 0) {
            pollfd writable{fd, POLLOUT, 0};
            if (stopping()) return false;
            if (::poll(&writable, 1, kPollMs) <= 0) continue;
            // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE; the send fails
            // instead.
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    };

    std::string head;
    // Only the head is read; any request body is ignored.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stopping() || head.size() > kMaxHeadBytes) return;
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, kPollMs) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        // A client that closes before finishing its head gets no reply and no log entry.
        if (got == 0) return;
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return;
        }
        head.append(chunk, static_cast<std::size_t>(got));
    }

    Request request;
    const auto line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    // A malformed request line closes the connection unanswered and unlogged.
    if (first_space == std::string::npos || second_space == std::string::npos) return;
    request.method = request_line.substr(0, first_space);
    request.path = request_line.substr(first_space + 1, second_space - first_space - 1);
    for (std::size_t at = line_end + 2; at < head.size();) {
        const auto end = head.find("\r\n", at);
        const std::string header = head.substr(at, end - at);
        at = end + 2;
        const auto colon = header.find(':');
        if (colon == std::string::npos) continue;
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Header names compare case-insensitively; only Range is kept, the last one winning, with
        // leading spaces removed.
        if (lower(header.substr(0, colon)) == "range") request.range = value;
    }

    Reply reply;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(request);
        auto found = replies_.find(request.path);
        // The reply is copied under the lock, so a later serve() does not change a response
        // already underway.
        if (found != replies_.end()) reply = found->second;
        else reply = {.status = 404, .body = "not found"};
    }

    // A stalled request has been logged but sends nothing, and it ends silently if the server
    // stops first.
    if (reply.stall_before_reply && !wait_for_release()) return;

    int status = reply.status;
    std::string body = reply.body;
    std::string extra;
    for (const auto& [name, value] : reply.headers) extra += name + ": " + value + "\r\n";
    // Ranges apply only to a 200 reply with a Range header and ranges on; a 10-byte body and
    // "bytes=2-5" give 206, four bytes and "Content-Range: bytes 2-5/10".
    if (status == 200 && !request.range.empty() && reply.ranges) {
        const std::size_t size = body.size();
        if (auto range = parse_range(request.range, size)) {
            status = 206;
            body = body.substr(range->first, range->last - range->first + 1);
            extra += "Content-Range: bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                     "/" + std::to_string(size) + "\r\n";
        } else {
            status = 416;
            body.clear();
            extra += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
        }
    }
    // Advertised whenever ranges are on, whether or not this request asked for one.
    if (reply.ranges) extra += "Accept-Ranges: bytes\r\n";

    // Content-Length is the full (or ranged) body size even when truncate_after sends less, so the
    // client sees a short body before the close.
    const std::string header_text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                                    "Content-Type: application/octet-stream\r\n" + extra +
                                    "Connection: close\r\n\r\n";
    // HEAD gets the same headers, with no body.
    if (!send_all(header_text.data(), header_text.size()) || request.method == "HEAD") return;

    // kAll and any value past the body's end mean the whole body.
    const std::size_t before_stall = std::min(reply.stall_after, body.size());
    const std::size_t to_send = std::min(reply.truncate_after, body.size());
    // Trickle mode sends one byte, then waits trickle_ms or until the server stops; with
    // trickle_ms 100 a five-byte body takes about 500 ms, and stall_after is ignored.
    for (std::size_t at = 0; reply.trickle_ms > 0 && at < to_send; ++at) {
        if (!send_all(body.data() + at, 1)) return;
        std::unique_lock lock(mutex_);
        if (released_or_stopping_.wait_for(lock, std::chrono::milliseconds(reply.trickle_ms), [this] { return stopping_; }))
            return;
    }
    if (reply.trickle_ms > 0) return;
    // For a 3000-byte body with stall_after 1000, this sends 1000 bytes; with truncate_after 500
    // it sends 500 and never stalls.
    if (!send_all(body.data(), std::min(before_stall, to_send))) return;
    // The rest, up to the truncation point, is sent only after release_stalls().
    if (before_stall < to_send) {
        if (!wait_for_release()) return;
        send_all(body.data() + before_stall, to_send - before_stall);
    }
}

}  // namespace test_support
