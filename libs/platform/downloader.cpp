/*
 * Downloads one URL into a file with libcurl on background threads, while other threads read
 * progress through locked getters and atomics. start launches run, which probes the URL with a
 * body-less request that follows checked redirects, opens a fresh ".part" file, and passes it to
 * transfer_into. That either splits a known size into byte ranges fetched by parallel fetch_part
 * workers or falls back to one plain stream. Each attempt runs through perform, which drives the
 * request and watches the shared stop, pause and ranges-ignored flags, while the Transfer
 * callbacks check the reply and write bytes at their file offsets. The ".part" file is renamed to
 * the destination only when every part arrived, its size matches and fsync succeeds; otherwise it
 * is removed.
 */
#include "platform/downloader.h"

#include "platform/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace downloader {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a worker looks at the pause and stop requests while its transfer runs.
constexpr int kPollMs = 50;
// Limits the redirect hops probe will follow; the hops are counted apart from the retry attempts.
constexpr int kMaxRedirects = 5;
// note_sample records at most one sample per 250 ms, so the deque stays short even though perform
// calls it every poll.
constexpr auto kSampleEvery = std::chrono::milliseconds(250);
// Samples older than this are dropped, so speed() averages over roughly the last three seconds
// instead of the whole transfer.
constexpr auto kSpeedWindow = std::chrono::seconds(3);

// Closes the descriptor on any early return from run; run closes it itself and sets fd to -1 so it
// is not closed twice.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Deleter for the multi handle, so unique_ptr calls curl_multi_cleanup instead of delete.
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Adds an easy handle to a multi handle of its own for the length of one request.
class MultiRun {
public:
    // A multi handle is used even for a single request so that perform can regain control every
    // kPollMs to check the flags and the stall clock. If curl_multi_init fails, nothing is added
    // and get() returns null.
    explicit MultiRun(CURL* easy) : multi_(curl_multi_init()), easy_(easy) {
        if (multi_) curl_multi_add_handle(multi_.get(), easy_);
    }
    // The destructor body runs before members are destroyed, so the easy handle is removed before
    // the multi handle is cleaned up. The easy handle stays owned by the caller.
    ~MultiRun() {
        if (multi_) curl_multi_remove_handle(multi_.get(), easy_);
    }
    CURLM* get() const { return multi_.get(); }

private:
    std::unique_ptr<CURLM, MultiCleanup> multi_;
    CURL* easy_;
};

std::string file_name_of(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    const auto scheme_end = path.find("://");
    const auto path_start = path.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    std::string name = path_start == std::string::npos ? "" : path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") name = "download";
    return name;
}

// pwrite at an explicit offset lets several workers share one descriptor without a shared file
// position. The loop resumes after short writes and EINTR, and any other error returns false.
bool write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

// Groups the integer part in threes from the right and leaves the fraction alone: "1234567.5"
// inserts at 4 and then at 1, giving "1,234,567.5".
std::string with_commas(const std::string& number) {
    const auto point = number.find('.');
    std::string whole = number.substr(0, point);
    const std::string rest = point == std::string::npos ? "" : number.substr(point);
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<std::size_t>(at), ",");
    return whole + rest;
}

}  // namespace

struct Downloader::Part {
    // Offset of the part's first byte in the file.
    std::uint64_t first = 0;
    std::optional<std::uint64_t> length;  // unknown only for a plain stream of unknown size
    // Bytes of this part already written; a ranged retry asks for first+done onward.
    std::uint64_t done = 0;
};

// One request: what the callbacks need and what they found.
struct Downloader::Transfer {
    Downloader* owner;
    CURL* easy;
    Part* part = nullptr;  // null for the probe
    int fd = -1;
    // True when this request asked for a byte range, which changes what check_reply accepts.
    bool ranged = false;
    // The size learned by the probe, if any; it is used to build the expected Content-Range and to
    // detect a size change.
    std::optional<std::uint64_t> file_size = {};
    // Set once check_reply has passed, so the reply is checked only on the first body chunk.
    bool checked = false;
    bool ranges_ignored = false;
    std::string content_range = {};
    std::string problem = {};  // why the callbacks ended the request
    CURLcode code = CURLE_OK;
    SteadyClock::time_point last_data = SteadyClock::now();

    // Keeps only the Content-Range value, trimmed of blanks and the trailing CRLF so it can be
    // compared exactly. Every header line is acknowledged by returning its full length, since a
    // shorter return would abort the request.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::string line(data, size * count);
        const std::string name = "content-range:";
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            self.content_range = line.substr(name.size());
            const auto first = self.content_range.find_first_not_of(" \t");
            const auto last = self.content_range.find_last_not_of(" \t\r\n");
            self.content_range = first == std::string::npos ? "" : self.content_range.substr(first, last - first + 1);
        }
        return size * count;
    }

    // The first bytes of a reply: is this the answer that was asked for?
    bool check_reply() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // A 200 reply to a range request means the server sent the whole file. The request is
        // ended with ranges_ignored set, and transfer_into then restarts as a plain stream.
        if (ranged) {
            if (status == 200) {
                ranges_ignored = true;
                return false;
            }
            // Example: first 100, length 50, done 10 and size 1000 require the exact header "bytes
            // 110-149/1000" with status 206.
            const std::uint64_t from = part->first + part->done, to = part->first + *part->length - 1;
            const std::string wanted = "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                       std::to_string(*file_size);
            if (status != 206 || content_range != wanted) {
                problem = "server sent the wrong part (status " + std::to_string(status) + ", range \"" +
                          content_range + "\")";
                return false;
            }
            return true;
        }
        if (status != 200) {
            problem = "unexpected HTTP status " + std::to_string(status);
            return false;
        }
        curl_off_t announced = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // A plain stream's announced length becomes the part's length and the overall total. If it
        // differs from the probe's size, the file changed on the server between the two requests.
        if (announced >= 0) {
            const auto length = static_cast<std::uint64_t>(announced);
            if (file_size && *file_size != length) {
                problem = "the file changed size on the server";
                return false;
            }
            if (length > owner->options_.max_bytes) {
                problem = "file larger than " + std::to_string(owner->options_.max_bytes) + " bytes";
                return false;
            }
            part->length = length;
            owner->note_size(length);
        }
        return true;
    }

    // The probe sends no body request, but any bytes that still arrive are accepted and dropped.
    static std::size_t on_nothing(char*, std::size_t size, std::size_t count, void*) { return size * count; }

    // Returning anything other than the byte count makes libcurl abort with a write error. perform
    // then reports problem as a failure, or returns ranges_ignored when that flag was set.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        if (!self.checked) {
            self.checked = self.check_reply();
            if (!self.checked) return 0;
        }
        Part& part = *self.part;
        // The subtraction cannot underflow because done never exceeds length; each accepted chunk
        // is at most the remaining length.
        if (part.length && bytes > *part.length - part.done) {
            self.problem = "server sent more than it announced";
            return 0;
        }
        // received_ counts bytes from all workers, so the size cap holds for the file as a whole,
        // not per part.
        if (self.owner->received_ + bytes > self.owner->options_.max_bytes) {
            self.problem = "file larger than " + std::to_string(self.owner->options_.max_bytes) + " bytes";
            return 0;
        }
        if (!write_at(self.fd, data, bytes, part.first + part.done)) {
            self.problem = "cannot write the download";
            return 0;
        }
        part.done += bytes;
        self.owner->received_ += bytes;
        // Refreshes the stall clock that perform compares against stall_timeout_ms.
        self.last_data = SteadyClock::now();
        return bytes;
    }
};

Downloader::Downloader(Options options) : options_(std::move(options)) {
    std::string error;
    // The address is checked before anything is created, so a refused URL throws without leaving a
    // folder behind.
    if (!http_client::address_allowed(options_.url, error)) throw std::invalid_argument(error);
    // workers is clamped to 1..8 and retries floored at 0; for example, workers = 0 becomes 1 and
    // workers = 20 becomes 8.
    options_.workers = std::max(1, std::min(options_.workers, 8));
    options_.retries = std::max(0, options_.retries);
    destination_ = options_.destination;
    if (destination_.empty()) {
        // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700, so pattern
        // then holds the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-download-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the download");
        private_folder_ = pattern;
        destination_ = private_folder_ / file_name_of(options_.url);
    }
}

// Setting stop and notifying wakes any worker blocked in wait_while_paused, so the join cannot
// hang on a paused transfer. The private folder is removed only if the file did not end up in it.
Downloader::~Downloader() {
    {
        std::lock_guard lock(mutex_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    if (runner_.joinable()) runner_.join();
    if (!private_folder_.empty() && !succeeded_) {
        std::error_code ignored;
        std::filesystem::remove_all(private_folder_, ignored);
    }
}

void Downloader::start() {
    std::lock_guard lock(mutex_);
    // Only the first call from ready starts the thread; later calls, and calls after the transfer
    // finished, do nothing.
    if (status_ != Status::ready) return;
    status_ = Status::downloading;
    runner_ = std::thread([this] { run(); });
}

Status Downloader::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

double Downloader::progress() const {
    std::lock_guard lock(mutex_);
    // With no known size, progress stays 0 and reads 1 only after a successful finish.
    if (!total_ || *total_ == 0) return status_ == Status::finished && succeeded_ ? 1.0 : 0.0;
    return std::min(1.0, static_cast<double>(received_) / static_cast<double>(*total_));
}

std::optional<std::uint64_t> Downloader::total_size() const {
    std::lock_guard lock(mutex_);
    return total_;
}

// received_ is atomic, so this getter needs no lock.
std::uint64_t Downloader::received_bytes() const { return received_; }

double Downloader::speed() const {
    std::lock_guard lock(mutex_);
    if (status_ != Status::downloading || samples_.empty()) return 0.0;
    const auto now = SteadyClock::now();
    const double seconds = std::chrono::duration<double>(now - samples_.front().when).count();
    // Under 0.2 s of history gives no rate. received_ can also fall below an old sample when a
    // plain stream starts over and subtracts its partial bytes.
    if (seconds < 0.2 || received_ < samples_.front().received) return 0.0;
    return static_cast<double>(received_ - samples_.front().received) / seconds;
}

// Example: total 1000, received 400, rate 250 B/s gives ceil(600 / 250) = 3 seconds.
std::uint64_t Downloader::remaining_seconds() const {
    const double rate = speed();
    const auto total = total_size();
    if (!total || rate < 1.0) return 0;
    const std::uint64_t received = received_;
    if (received >= *total) return 0;
    return static_cast<std::uint64_t>(std::ceil(static_cast<double>(*total - received) / rate));
}

void Downloader::pause() {
    std::lock_guard lock(mutex_);
    if (status_ != Status::downloading) return;
    // status_ changes at once. perform pauses the running request on its next poll, and between
    // attempts fetch_part blocks in wait_while_paused.
    status_ = Status::paused;
    pause_requested_ = true;
}

void Downloader::resume() {
    {
        std::lock_guard lock(mutex_);
        if (status_ != Status::paused) return;
        status_ = Status::downloading;
        pause_requested_ = false;
        // The pause would drag the measured speed down for a while.
        samples_.clear();
    }
    wake_.notify_all();
}

void Downloader::stop() {
    {
        std::lock_guard lock(mutex_);
        // A paused transfer is not stopped here; callers resume it first.
        if (status_ != Status::downloading) return;
        stop_requested_ = true;
    }
    wake_.notify_all();
}

bool Downloader::finished() const {
    std::lock_guard lock(mutex_);
    return status_ == Status::finished;
}

bool Downloader::succeeded() const {
    std::lock_guard lock(mutex_);
    return succeeded_;
}

std::vector<std::string> Downloader::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

void Downloader::note_error(const std::string& error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(error);
}

void Downloader::note_size(std::uint64_t size) {
    std::lock_guard lock(mutex_);
    total_ = size;
}

void Downloader::note_sample() {
    const auto now = SteadyClock::now();
    std::lock_guard lock(mutex_);
    if (!samples_.empty() && now - samples_.back().when < kSampleEvery) return;
    samples_.push_back({now, received_});
    while (samples_.size() > 2 && now - samples_[1].when > kSpeedWindow) samples_.pop_front();
}

void Downloader::finish(bool success) {
    std::lock_guard lock(mutex_);
    // The "stopped" entry is added once even if finish runs after an earlier failure that also
    // recorded it.
    if (!success && stop_requested_ && (errors_.empty() || errors_.back() != "stopped")) errors_.push_back("stopped");
    succeeded_ = success;
    status_ = Status::finished;
}

bool Downloader::wait_while_paused() {
    std::unique_lock lock(mutex_);
    // Blocks until a resume or a stop; it returns at once when no pause is pending.
    wake_.wait(lock, [this] { return !pause_requested_ || stop_requested_; });
    return !stop_requested_;
}

void Downloader::run() {
    std::string url = options_.url;
    std::optional<std::uint64_t> size;
    // probe may replace url with the final redirect target, and every later request uses that
    // target.
    if (!probe(url, size)) return finish(false);
    if (size) {
        if (*size > options_.max_bytes) {
            note_error("file larger than " + std::to_string(options_.max_bytes) + " bytes");
            return finish(false);
        }
        note_size(*size);
    }

    // Never follow a link planted at the temporary name, and never append to a stale file.
    const std::filesystem::path part_file = destination_.string() + ".part";
    ::unlink(part_file.c_str());
    // O_EXCL with O_NOFOLLOW refuses an existing file or symbolic link at the name, so the unlink
    // just above must run first. Mode 0600 keeps the partial file private.
    FdCloser file{::open(part_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        note_error("cannot write " + part_file.string());
        return finish(false);
    }
    bool complete = transfer_into(file.fd, url, size);
    // Even after every worker has finished, a pause requested late still holds the file back from
    // being renamed until the user resumes or stops.
    if (complete) complete = wait_while_paused();
    if (complete) {
        std::lock_guard lock(mutex_);
        complete = !stop_requested_;
        // combining is set under the same lock that stop checks, so a stop that arrives later no
        // longer acts on this transfer.
        if (complete) status_ = Status::combining;
    }
    if (complete) {
        // Each part writes at its own offset, so the end-of-file position is the highest byte
        // written. A short part would leave the file smaller than the total.
        const auto size_written = static_cast<std::uint64_t>(::lseek(file.fd, 0, SEEK_END));
        const auto expected = total_size();
        if (expected && size_written != *expected) {
            note_error("the download holds " + std::to_string(size_written) + " of " + std::to_string(*expected) +
                       " bytes");
            complete = false;
        } else if (::fsync(file.fd) != 0) {
            note_error("cannot write " + part_file.string());
            complete = false;
        }
    }
    ::close(file.fd);
    file.fd = -1;
    std::error_code error;
    if (complete) {
        // The ".part" file sits beside the destination, so the rename stays within one folder and
        // replaces any file already there.
        std::filesystem::rename(part_file, destination_, error);
        if (error) note_error("cannot move the download to " + destination_.string());
        complete = !error;
    }
    if (!complete) std::filesystem::remove(part_file, error);
    finish(complete);
}

// Byte ranges on several workers when the size is known; one plain stream when it is not,
// or when the server turns out to ignore ranges.
bool Downloader::transfer_into(int fd, const std::string& url, std::optional<std::uint64_t> size) {
    // Splitting needs a known size of at least one byte per worker, so each part's length is at
    // least 1 and no range is empty.
    const bool can_split = size && *size >= static_cast<std::uint64_t>(options_.workers) && options_.workers > 1;
    if (can_split) {
        if (fetch_parts(url, size, fd, true)) return true;
        // The plain-stream fallback happens only when a server answered a range with the whole
        // file; other failures and stops end the transfer.
        if (!ranges_ignored_ || stop_requested_) return false;
        {
            std::lock_guard lock(mutex_);
            received_ = 0;
            samples_.clear();
        }
        // The ranged attempt may have written bytes at scattered offsets, so the file is emptied
        // and received_ reset before the stream starts over.
        if (::ftruncate(fd, 0) != 0) return false;
    }
    return fetch_parts(url, size, fd, false);
}

bool Downloader::fetch_parts(const std::string& url, std::optional<std::uint64_t> size, int fd, bool ranged) {
    std::vector<Part> parts;
    const int count = ranged ? options_.workers : 1;
    for (int i = 0; i < count; ++i) {
        Part part;
        if (size) {
            // The parts split the size evenly, and any remainder goes to the later parts. Example:
            // size 10 with 3 parts gives first/length 0/3, 3/3 and 6/4, which together cover
            // exactly 10 bytes.
            part.first = *size * static_cast<std::uint64_t>(i) / static_cast<std::uint64_t>(count);
            part.length = *size * static_cast<std::uint64_t>(i + 1) / static_cast<std::uint64_t>(count) - part.first;
        }
        parts.push_back(part);
    }
    // Each worker writes only its own slot, so the vector needs no lock. Any slot not set to done
    // makes the whole fetch fail.
    std::vector<Outcome> outcomes(parts.size(), Outcome::failed);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < parts.size(); ++i)
        workers.emplace_back([&, i] { outcomes[i] = fetch_part(url, parts[i], fd, ranged); });
    for (auto& worker : workers) worker.join();
    return std::all_of(outcomes.begin(), outcomes.end(), [](Outcome o) { return o == Outcome::done; });
}

Downloader::Outcome Downloader::fetch_part(const std::string& url, Part& part, int fd, bool ranged) {
    const auto size = total_size();
    for (int attempt = 0; attempt <= options_.retries; ++attempt) {
        // When another worker finds that ranges are ignored, the remaining ranged workers stop so
        // the plain stream can take over.
        if (!wait_while_paused() || (ranged && ranges_ignored_)) return Outcome::stopped;
        // A plain stream cannot go on from the middle; it starts over.
        if (!ranged && part.done > 0) {
            // A plain stream's earlier bytes will be sent again, so they are taken back out of
            // received_ and the part restarts at its first byte.
            received_ -= part.done;
            part.done = 0;
        }
        std::string error;
        http_client::EasyHandle handle = http_client::new_handle(url, options_.connect_timeout_ms, error);
        if (!handle) {
            note_error(error);
            return Outcome::failed;
        }
        // The aggregate initialiser fills owner, easy, part, fd, ranged and file_size in
        // declaration order; the remaining fields take their defaults.
        Transfer transfer{this, static_cast<CURL*>(handle.get()), &part, fd, ranged, size};
        std::string range;
        if (ranged) {
            // The range is inclusive and starts after the bytes already written. For example,
            // first 100, length 50 and done 10 request "110-149".
            range = std::to_string(part.first + part.done) + "-" + std::to_string(part.first + *part.length - 1);
            curl_easy_setopt(transfer.easy, CURLOPT_RANGE, range.c_str());
        }
        curl_easy_setopt(transfer.easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(transfer.easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(transfer.easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(transfer.easy, CURLOPT_WRITEDATA, &transfer);

        Outcome outcome = perform(transfer, ranged);
        // A reply with no body never calls on_body, so the status and range are checked here
        // instead. A valid empty 200 still counts as done.
        if (outcome == Outcome::done && !transfer.checked && !transfer.check_reply()) {
            // An empty reply never reached the body check.
            outcome = transfer.ranges_ignored ? Outcome::ranges_ignored : Outcome::failed;
            if (outcome == Outcome::failed) note_error(transfer.problem);
        }
        // A reply that ended early returns retry, which costs one attempt; a ranged retry then
        // asks only for the bytes still missing.
        if (outcome == Outcome::done && part.length && part.done != *part.length) {
            note_error("the reply ended after " + std::to_string(part.done) + " of " + std::to_string(*part.length) +
                       " bytes");
            outcome = Outcome::retry;
        }
        if (outcome == Outcome::ranges_ignored) ranges_ignored_ = true;
        if (outcome != Outcome::retry) return outcome;
    }
    return Outcome::failed;
}

// Runs one request to its end, looking at the pause and stop requests and the stall clock
// every few milliseconds.
Downloader::Outcome Downloader::perform(Transfer& transfer, bool ranged) {
    char detail[CURL_ERROR_SIZE] = {};
    // libcurl writes its own error text into this stack buffer. It is read only before this
    // function returns, while the handle still refers to it.
    curl_easy_setopt(transfer.easy, CURLOPT_ERRORBUFFER, detail);
    MultiRun run(transfer.easy);
    if (!run.get()) {
        note_error("could not make a transfer handle");
        return Outcome::failed;
    }
    bool paused = false;
    transfer.last_data = SteadyClock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(run.get(), &running) != CURLM_OK) {
            note_error("transfer failed");
            return Outcome::failed;
        }
        if (running == 0) break;
        // Returning here destroys the MultiRun, which detaches the easy handle and abandons the
        // request.
        if (stop_requested_ || (ranged && ranges_ignored_)) return Outcome::stopped;
        const bool want_pause = pause_requested_;
        if (want_pause != paused) {
            curl_easy_pause(transfer.easy, want_pause ? CURLPAUSE_ALL : CURLPAUSE_CONT);
            paused = want_pause;
            // Pausing and resuming both reset the stall clock, so neither the time paused nor the
            // first moments after resuming count as a stall.
            transfer.last_data = SteadyClock::now();
        }
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - transfer.last_data);
        if (!paused && quiet.count() > options_.stall_timeout_ms) {
            note_error("no data for " + std::to_string(options_.stall_timeout_ms) + " ms");
            return Outcome::retry;
        }
        note_sample();
        // Waits up to kPollMs for network activity, so the flags are checked about every 50 ms
        // even on an idle connection.
        curl_multi_poll(run.get(), nullptr, 0, kPollMs, nullptr);
    }

    int left = 0;
    CURLMsg* message = curl_multi_info_read(run.get(), &left);
    // If no completion message is available, the request is treated as a receive error, so it is
    // retried rather than taken as success.
    transfer.code = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
    note_sample();
    if (transfer.ranges_ignored) return Outcome::ranges_ignored;
    if (stop_requested_) return Outcome::stopped;
    // CURLE_OK means only that the request ended. The caller still checks an empty reply's status
    // and whether the part is complete.
    if (transfer.code == CURLE_OK) return Outcome::done;
    if (!transfer.problem.empty()) {
        note_error(transfer.problem);
        return Outcome::failed;
    }
    // HTTP errors and problems found by the callbacks are final and return failed; only the
    // remaining libcurl errors fall through to retry.
    if (transfer.code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        note_error("HTTP status " + std::to_string(status));
        return Outcome::failed;
    }
    note_error(detail[0] ? detail : curl_easy_strerror(transfer.code));
    return Outcome::retry;
}

// Follows redirects (each one checked) to the file itself and learns its size when the
// server tells it.
bool Downloader::probe(std::string& url, std::optional<std::uint64_t>& size) {
    int hops = 0;
    // attempt grows only on retry, so redirects consume hops but not retries.
    for (int attempt = 0; attempt <= options_.retries;) {
        std::string error;
        http_client::EasyHandle handle = http_client::new_handle(url, options_.connect_timeout_ms, error);
        if (!handle) {
            note_error(error);
            return false;
        }
        Transfer transfer{this, static_cast<CURL*>(handle.get())};
        // NOBODY makes this a HEAD request, so only the status, headers and announced length come
        // back.
        curl_easy_setopt(transfer.easy, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(transfer.easy, CURLOPT_WRITEFUNCTION, &Transfer::on_nothing);
        const Outcome outcome = perform(transfer, false);
        if (outcome == Outcome::stopped) return false;
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (outcome == Outcome::retry) {
            ++attempt;
            continue;
        }
        if (outcome == Outcome::failed) {
            // A server that will not answer HEAD can still send the file.
            if (status != 405 && status != 501) return false;
            std::lock_guard lock(mutex_);
            errors_.pop_back();
            return true;
        }
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_URL, &location);
            if (!location || ++hops > kMaxRedirects) {
                note_error(location ? "too many redirects" : "redirect without a location");
                return false;
            }
            if (!http_client::redirect_allowed(url, location, error)) {
                note_error(error);
                return false;
            }
            url = location;
            continue;
        }
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // A length of -1 means the server gave no length, and size then stays unset.
        if (announced >= 0) size = static_cast<std::uint64_t>(announced);
        return true;
    }
    return false;
}

std::string status_word(Status status) {
    switch (status) {
        case Status::ready: return "ready";
        case Status::downloading: return "downloading";
        case Status::paused: return "paused";
        case Status::combining: return "combining";
        case Status::finished: return "finished";
    }
    // Reached only for a value outside the enum's named cases.
    return "ready";
}

std::string readable_speed(double bytes_per_second) {
    // The negated comparison also catches NaN, which would otherwise pass a plain check for below
    // zero.
    if (!(bytes_per_second >= 0)) bytes_per_second = 0;
    const auto whole = static_cast<std::uint64_t>(bytes_per_second);
    if (whole == 0) return "0 bytes/s";
    if (whole == 1) return "1 byte/s";
    static const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    static const int decimals[] = {0, 0, 1, 2, 2, 2};
    int unit = 0;
    double scaled = bytes_per_second;
    // Scaling stops at PB. Example: 1,536,000 B/s divides to 1500 kB and then to about 1.46 MB,
    // which prints with one decimal as "1.5 MB/s".
    while (unit < 5 && scaled >= 1024.0) {
        scaled /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals[unit], scaled);
    return with_commas(text) + " " + units[unit] + "/s";
}

std::string readable_duration(std::uint64_t seconds) {
    struct Unit {
        const char* name;
        std::uint64_t seconds;
    };
    // Months are 28 days and a year is 12 of them, so the unit sizes divide evenly. Example: 3725
    // seconds reads "1 hour, 2 minutes, 5 seconds", and 0 reads "".
    static const Unit units[] = {
        {"year", 12ull * 28 * 86400}, {"month", 28ull * 86400}, {"week", 7ull * 86400}, {"day", 86400},
        {"hour", 3600},              {"minute", 60},           {"second", 1},
    };
    std::string text;
    for (const auto& unit : units) {
        const std::uint64_t count = seconds / unit.seconds;
        seconds %= unit.seconds;
        if (count == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
    }
    return text;
}

}  // namespace downloader
