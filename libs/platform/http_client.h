#pragma once
// HTTPS client on libcurl. Every request verifies certificates, has a connect and a total
// time-out, caps the body size and follows redirects only to the same host over HTTPS.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace http_client {

struct RequestOptions {
    long connect_timeout_ms = 5000;
    long total_timeout_ms = 20000;
    // A transfer that receives no body byte for this long ends; 0 waits as long as the total
    // time-out allows.
    long stall_timeout_ms = 0;
    std::size_t max_body_bytes = 64u * 1024u * 1024u;
};

struct Response {
    long status = 0;     // HTTP status, 0 when no answer came
    std::string body;
    std::string error;   // empty on success; one line saying what failed
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

Response get(const std::string& url, const RequestOptions& options = {});

// Looks at a whole downloaded file before it takes its place; false (with the reason in
// `error`) refuses it.
using FileCheck = std::function<bool(const std::filesystem::path& file, std::string& error)>;

// Streams the body of a successful GET into `destination` through a temporary file in the
// same folder, renamed into place only when the whole body arrived and `accept` (when given)
// takes it. Returns false with `error` set otherwise; nothing is left at `destination` then.
bool download_to_file(const std::string& url, const std::filesystem::path& destination,
                      std::string& error, const RequestOptions& options = {}, const FileCheck& accept = {});

// Percent-encodes each segment of a relative path ("a b/c.ogg" -> "a%20b/c.ogg").
std::string escape_path(const std::string& relative_path);

// The address rules every transfer shares, also used by the downloader, which drives
// libcurl itself. An address must be https, or plain http to this machine only
// (127.0.0.1, localhost, [::1]: the local web host the tests run).
bool address_allowed(const std::string& url, std::string& error);
// A redirect may only stay on the same host and port, and never leaves https for http.
bool redirect_allowed(const std::string& from, const std::string& to, std::string& error);

// Owner of a libcurl easy handle (CURL is void in libcurl's own header).
struct EasyCleanup {
    void operator()(void* easy) const;
};
using EasyHandle = std::unique_ptr<void, EasyCleanup>;

// A fresh easy handle for `url` with the settings every transfer shares: certificate checks,
// http and https only, the connect time-out, no automatic redirects (callers check each
// hop with redirect_allowed), no signals. Initialises libcurl once, from any thread.
// Empty with `error` set when the address is refused.
EasyHandle new_handle(const std::string& url, long connect_timeout_ms, std::string& error);

}  // namespace http_client
