#pragma once
// Segmented file download on libcurl. A probe learns the file's size, then worker threads
// fetch byte ranges of it in parallel into one file; a server that answers a range with the
// whole file (200 instead of 206) gets one plain stream instead. The main thread polls the
// state each frame; nothing here blocks it.
//
// The file is written under a temporary name beside the destination and renamed into place
// only when every byte arrived; a failed or stopped transfer leaves nothing there. Every
// request keeps to the HTTP client's address and redirect rules. The queries and controls
// below are safe from any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace downloader {

enum class Status { ready, downloading, paused, combining, finished };

// "ready", "downloading", "paused", "combining", "finished".
std::string status_word(Status status);

// A rate as "512 B/s", "13 kB/s", "1.5 MB/s", "1,000 kB/s"; 0 and 1 byte read "0 bytes/s"
// and "1 byte/s".
std::string readable_speed(double bytes_per_second);
// "1 hour, 2 minutes, 5 seconds": each non-zero unit from years (12 months of 28 days)
// down to seconds. Empty for 0.
std::string readable_duration(std::uint64_t seconds);

struct Options {
    std::string url;
    // Full path of the file to write. Empty: a fresh private folder (mode 0700) in the
    // system's temporary folder, with the last segment of the URL as the file name.
    std::filesystem::path destination = {};
    int workers = 2;
    long connect_timeout_ms = 10000;
    // A request that receives nothing for this long (pauses aside) fails.
    long stall_timeout_ms = 10000;
    // Further attempts of each part after a network failure, from where it stopped.
    int retries = 2;
    std::uint64_t max_bytes = 1024ull * 1024 * 1024;
};

class Downloader {
public:
    // Throws std::invalid_argument when the address is refused (see http_client) and
    // std::runtime_error when the private folder cannot be made. Does not start.
    explicit Downloader(Options options);
    // Stops a running transfer, paused or not, and joins every thread.
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Starts the transfer on worker threads and returns at once; only the first call counts.
    void start();

    Status status() const;
    // Share received, 0 to 1; a plain 0 while the size is unknown.
    double progress() const;
    std::optional<std::uint64_t> total_size() const;
    std::uint64_t received_bytes() const;
    // Bytes per second over the last few seconds; 0 while paused.
    double speed() const;
    std::string speed_text() const { return readable_speed(speed()); }
    // Seconds left at the current speed; 0 while that cannot be estimated.
    std::uint64_t remaining_seconds() const;
    std::string remaining_text() const { return readable_duration(remaining_seconds()); }

    // Acts only while downloading.
    void pause();
    // Acts only while paused.
    void resume();
    // Acts only while downloading (a paused transfer is resumed first by the caller); the
    // transfer then ends unsuccessfully.
    void stop();

    // False before the start and while paused; true once the transfer has ended in any way.
    bool finished() const;
    bool succeeded() const;
    std::vector<std::string> errors() const;
    const std::filesystem::path& destination() const { return destination_; }

private:
    struct Part;
    struct Transfer;
    enum class Outcome { done, failed, retry, stopped, ranges_ignored };

    void run();
    bool transfer_into(int fd, const std::string& url, std::optional<std::uint64_t> size);
    bool probe(std::string& url, std::optional<std::uint64_t>& size);
    bool fetch_parts(const std::string& url, std::optional<std::uint64_t> size, int fd, bool ranged);
    Outcome fetch_part(const std::string& url, Part& part, int fd, bool ranged);
    Outcome perform(Transfer& transfer, bool ranged);
    void note_error(const std::string& error);
    void note_sample();
    void note_size(std::uint64_t size);
    void finish(bool success);
    // Waits out a pause; false when the transfer must end instead.
    bool wait_while_paused();

    Options options_;
    std::filesystem::path destination_;
    std::filesystem::path private_folder_;  // made by us; removed again unless the file is in it

    // Polled by the workers; written by the main thread.
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> pause_requested_{false};
    std::atomic<bool> ranges_ignored_{false};
    std::atomic<std::uint64_t> received_{0};

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    Status status_ = Status::ready;
    bool succeeded_ = false;
    std::optional<std::uint64_t> total_;
    std::vector<std::string> errors_;
    struct Sample {
        std::chrono::steady_clock::time_point when;
        std::uint64_t received;
    };
    mutable std::deque<Sample> samples_;

    std::thread runner_;
};

}  // namespace downloader
