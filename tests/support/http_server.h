#pragma once
// A small HTTP/1.1 web host for tests, on 127.0.0.1 with a port the system picks (or a given
// one, for the script server's version file). It runs on
// threads of its own (one listener, one per connection), all stopped and joined by the
// destructor, and closes every connection after one reply.
//
//     test_support::HttpServer web;
//     web.serve("/latest_version.txt", {.body = "0.33.5\n"});
//     web.serve("/qv.zip", {.body = archive, .stall_after = 1000});   // holds after 1000 bytes
//     web.serve("/slow.ogg", {.body = sound, .trickle_ms = 100});      // a byte every 100 ms
//     web.redirect("/old", "/new");
//     setenv("QUORVANE_WEB_URL", web.base_url().c_str(), 1);
//     ...
//     web.release_stalls();              // lets held replies go on
//     web.requests();                    // what arrived, in order
//
// GET and HEAD are answered from the table; an unknown path gets 404. A GET with
// "Range: bytes=a-b" (also "a-" and "-n") gets 206 and Content-Range, unless the reply says
// `ranges = false`; a range past the end gets 416.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class HttpServer {
public:
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);

    struct Reply {
        int status = 200;
        std::string body;
        // Extra header lines, such as {"Location", "/elsewhere"}.
        std::vector<std::pair<std::string, std::string>> headers = {};
        // false: a Range request is answered with 200 and the whole body, as servers
        // without range support do.
        bool ranges = true;
        // Reads the request and sends nothing until release_stalls() or the end of the server.
        bool stall_before_reply = false;
        // Sends the headers and this many bytes of the body, then waits as above.
        std::size_t stall_after = kAll;
        // Announces the full length, sends this many bytes of the body, then closes.
        std::size_t truncate_after = kAll;
        // Sends the body one byte at a time, this many milliseconds apart (0: all at once).
        int trickle_ms = 0;
    };

    struct Request {
        std::string method;
        std::string path;
        std::string range;  // value of the Range header, empty when there was none
    };

    // Port 0: the system picks a free one.
    explicit HttpServer(int port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:PORT", without a closing slash.
    std::string base_url() const;
    int port() const { return port_; }

    void serve(const std::string& path, Reply reply);
    // `path` answers with `status` and "Location: <location>".
    void redirect(const std::string& path, const std::string& location, int status = 302);
    // Lets every held reply (stall_before_reply, stall_after) go on, now and from now on.
    void release_stalls();

    std::vector<Request> requests() const;
    // How many requests arrived for `path` (any method).
    std::size_t count(const std::string& path) const;

private:
    void accept_loop();
    void handle(int fd);
    bool wait_for_release();

    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable released_or_stopping_;
    bool stopping_ = false;
    bool released_ = false;
    std::map<std::string, Reply> replies_;
    std::vector<Request> log_;
    std::vector<std::thread> connections_;
    std::thread listener_;
};

}  // namespace test_support
