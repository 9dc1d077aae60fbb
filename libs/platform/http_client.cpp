/*
 * HTTP GETs over libcurl that go only to https addresses, or to plain http on this machine.
 * Redirects are followed by hand, so every hop is checked against the same rule. `new_handle`
 * refuses a bad address and sets up a handle with certificate checks and no automatic redirects.
 * `fetch` then drives it hop by hop under one overall deadline; `on_body` caps the body's size and
 * `on_progress` ends stalled transfers. `get` collects the body in memory, and `download_to_file`
 * streams it into a temporary file that the caller may check before it is renamed into place.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace http_client {

namespace {

constexpr int kMaxRedirects = 5;

void init_curl_once() {
    static std::once_flag once;
    // curl_global_init is not thread-safe; call_once runs it a single time however many threads
    // get here first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct UrlParts {
    std::string scheme, host, port;
};

std::string url_part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || !text) return {};
    std::string result = text;
    curl_free(text);
    return result;
}

// False when libcurl cannot parse the text, or when it has no scheme or no host.
bool split_url(const std::string& text, UrlParts& parts) {
    init_curl_once();
    std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
    parts.scheme = lower(url_part(url.get(), CURLUPART_SCHEME));
    parts.host = lower(url_part(url.get(), CURLUPART_HOST));
    parts.port = url_part(url.get(), CURLUPART_PORT);
    return !parts.scheme.empty() && !parts.host.empty();
}

bool is_this_machine(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Where the bytes of a successful answer go. Returns false to abort the transfer.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

// `received` counts only bytes handed to the sink, across all hops; `too_large` tells fetch that
// the abort came from here.
struct WriteContext {
    CURL* easy;
    const BodySink* sink;
    std::size_t received = 0;
    std::size_t max_bytes;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& context = *static_cast<WriteContext*>(user);
    const std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(context.easy, CURLINFO_RESPONSE_CODE, &status);
    // The body of a redirect is of no interest; the next hop brings the real one.
    if (status >= 300 && status < 400) return bytes;
    // Written as a subtraction so that received plus bytes cannot overflow; e.g. limit 1000, 900
    // received, 200 more arrive: 200 > 100, so 0 is returned and libcurl aborts.
    if (bytes > context.max_bytes - context.received) {
        context.too_large = true;
        return 0;
    }
    context.received += bytes;
    // A sink that answers false aborts the transfer in the same way.
    return (*context.sink)(data, bytes) ? bytes : 0;
}

using Clock = std::chrono::steady_clock;

// Ends a transfer whose body stops arriving: libcurl reports progress about once a second
// even while nothing comes, so a stall is seen within a second of its limit.
struct StallWatch {
    std::chrono::milliseconds limit;
    // -1 never equals a real count, so the first callback of each hop counts as progress and
    // restarts the clock.
    curl_off_t received = -1;
    Clock::time_point last_progress = Clock::now();
    bool stalled = false;
};

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& watch = *static_cast<StallWatch*>(user);
    const auto now = Clock::now();
    if (received != watch.received) {
        watch.received = received;
        watch.last_progress = now;
        return 0;
    }
    // With a 10 s limit and the count last moving at 0 s, callbacks before 10 s pass; the first at
    // or after 10 s stops the transfer.
    if (now - watch.last_progress < watch.limit) return 0;
    watch.stalled = true;
    // A non-zero return makes libcurl abort the transfer.
    return 1;
}

// One GET, following redirects by hand so that every hop is checked. Fills status and error.
void fetch(const std::string& url, const RequestOptions& options, const BodySink& sink, Response& response) {
    // A single deadline for all hops together, not one per hop.
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.total_timeout_ms);
    EasyHandle handle = new_handle(url, options.connect_timeout_ms, response.error);
    if (!handle) return;
    CURL* easy = handle.get();
    char detail[CURL_ERROR_SIZE] = {};
    WriteContext context{easy, &sink, 0, options.max_body_bytes};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &context);
    // Lets libcurl refuse early when a declared length already exceeds the cap; on_body catches
    // bodies that declare none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    StallWatch watch{std::chrono::milliseconds(options.stall_timeout_ms)};
    // With 0 no progress callback is installed, and a stalled body waits for the total deadline.
    if (options.stall_timeout_ms > 0) {
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &watch);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }

    std::string current = url;
    for (int hop = 0;; ++hop) {
        // Each hop gets only what is left: 10 s in total with 7 s spent on a redirect leaves 3 s
        // for the next hop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            response.error = "timed out after " + std::to_string(options.total_timeout_ms) + " ms";
            return;
        }
        curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        // Cleared so that an error text from an earlier hop is not reported for this one.
        detail[0] = '\0';
        watch.received = -1;
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        // Checked before the generic error, since an abort in on_body surfaces as a plain write
        // error.
        if (context.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            response.error = "reply larger than " + std::to_string(options.max_body_bytes) + " bytes";
            return;
        }
        // Likewise ahead of the generic error, which an abort from on_progress would otherwise
        // produce.
        if (watch.stalled) {
            response.error = "nothing arrived for " + std::to_string(options.stall_timeout_ms) + " ms";
            return;
        }
        // CURLOPT_FAILONERROR turns statuses of 400 and above into this code.
        if (code == CURLE_HTTP_RETURNED_ERROR) {
            response.error = "HTTP status " + std::to_string(response.status);
            return;
        }
        if (code != CURLE_OK) {
            response.error = detail[0] ? detail : curl_easy_strerror(code);
            return;
        }
        // Only a 3xx status continues the loop; `get` and `download_to_file` judge every other
        // status themselves.
        if (response.status < 300 || response.status >= 400) return;

        char* location = nullptr;
        // libcurl works out the redirect target even though it does not follow it.
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (!location) {
            response.error = "HTTP status " + std::to_string(response.status) + " without a location";
            return;
        }
        // Hops 0 to 4 may each follow a redirect, five in all; a redirect answered at hop 5 ends
        // here.
        if (hop + 1 > kMaxRedirects) {
            response.error = "too many redirects";
            return;
        }
        const std::string next = location;
        // redirect_allowed writes its own reason into the error when it refuses.
        if (!redirect_allowed(current, next, response.error)) return;
        current = next;
    }
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

// Casts back to the curl handle, since the deleter receives it as void*.
void EasyCleanup::operator()(void* easy) const { curl_easy_cleanup(static_cast<CURL*>(easy)); }

bool address_allowed(const std::string& url, std::string& error) {
    UrlParts parts;
    if (!split_url(url, parts)) {
        error = "not a web address: " + url;
        return false;
    }
    if (parts.scheme == "https") return true;
    if (parts.scheme == "http" && is_this_machine(parts.host)) return true;
    error = "refused address (only https, or http to this machine): " + url;
    return false;
}

bool redirect_allowed(const std::string& from, const std::string& to, std::string& error) {
    UrlParts origin, target;
    if (!split_url(from, origin) || !split_url(to, target)) {
        error = "refused redirect to " + to;
        return false;
    }
    // Same host and the same port after default ports are filled in, so a move to another
    // subdomain is refused.
    const bool same_place = origin.host == target.host && origin.port == target.port;
    // https from either scheme, or http to http; https to http is never allowed.
    const bool secure = target.scheme == "https" || (target.scheme == "http" && origin.scheme == "http");
    // address_allowed still limits an http-to-http redirect to this machine; its error text is
    // replaced by the line below.
    if (same_place && secure && address_allowed(to, error)) return true;
    error = "refused redirect from " + from + " to " + to;
    return false;
}

EasyHandle new_handle(const std::string& url, long connect_timeout_ms, std::string& error) {
    if (!address_allowed(url, error)) return {};
    init_curl_once();
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        error = "could not make a transfer handle";
        return {};
    }
    CURL* easy = handle.get();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only http and https can be fetched at all, a second guard behind address_allowed.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // fetch follows redirects itself, one checked hop at a time.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    // libcurl uses no signals for its timeouts, which matters in a program with other threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy from the environment may serve the real host, never this machine.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // A status of 400 or above fails the transfer instead of delivering an error page as the body.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Quorvane");
    return handle;
}

Response get(const std::string& url, const RequestOptions& options) {
    Response response;
    // Takes every chunk and never refuses, so only the size cap or the timeouts cut a body short.
    const BodySink sink = [&response](const char* data, std::size_t size) {
        response.body.append(data, size);
        return true;
    };
    fetch(url, options, sink, response);
    if (response.error.empty() && (response.status < 200 || response.status >= 300))
        response.error = "HTTP status " + std::to_string(response.status);
    // A failed request never hands back part of a body.
    if (!response.error.empty()) response.body.clear();
    return response;
}

bool download_to_file(const std::string& url, const std::filesystem::path& destination, std::string& error,
                      const RequestOptions& options, const FileCheck& accept) {
    // Beside the destination, so the final rename stays within one folder; mkstemp makes the file
    // readable and writable by its owner only.
    std::string pattern = destination.string() + ".part-XXXXXX";
    FdCloser file{mkstemp(pattern.data())};
    if (file.fd < 0) {
        error = "cannot write beside " + destination.string();
        return false;
    }
    const std::filesystem::path temporary = pattern;
    bool write_failed = false;
    const BodySink sink = [&](const char* data, std::size_t size) {
        // Remembered so that a failed write gets its own message, replacing the error libcurl
        // reports for the aborted transfer.
        write_failed = !write_all(file.fd, data, size);
        return !write_failed;
    };
    Response response;
    fetch(url, options, sink, response);
    if (response.error.empty() && (response.status < 200 || response.status >= 300))
        response.error = "HTTP status " + std::to_string(response.status);
    if (write_failed) response.error = "cannot write " + temporary.string();
    // Data reaches the disk before `accept` checks it and before the rename publishes it.
    if (response.error.empty() && ::fsync(file.fd) != 0) response.error = "cannot write " + temporary.string();
    // `accept` may write its own reason into response.error; a refusal without one gets the
    // generic text.
    if (response.error.empty() && accept && !accept(temporary, response.error) && response.error.empty())
        response.error = "the download was refused";
    std::error_code ignored;
    if (response.error.empty()) {
        // Replaces whatever file stood at the destination.
        std::filesystem::rename(temporary, destination, ignored);
        if (ignored) response.error = "cannot move the download to " + destination.string();
    }
    if (!response.error.empty()) {
        // A failed removal is ignored, so the error reported stays the first one.
        std::filesystem::remove(temporary, ignored);
        error = response.error;
        return false;
    }
    return true;
}

// Percent-encodes a relative path for a URL: letters, digits, "-._~" and "/" stay, so folder
// separators survive. Every other byte becomes "%" and two upper-case hex digits, e.g. a space
// gives "%20" and the UTF-8 bytes of "é" give "%C3%A9".
std::string escape_path(const std::string& relative_path) {
    static const char* hex = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : relative_path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            // High four bits first, then the low four.
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

}  // namespace http_client
