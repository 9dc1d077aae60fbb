#pragma once
// The ALSA library under SDL's (and OpenAL's) sound output prints its own error lines to standard
// error, which is the log: eight of them at every try to open an output while there is no sound
// card, and the game tries every 10 seconds for as long as it runs. Here they go through the log
// like the program's own lines, each distinct line written once and its repeats only counted.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace audio_errors {

// From now on the ALSA library's error lines go to the log, folded. The library is loaded the
// way SDL loads it, at run time; on a system without it nothing happens. Later calls do nothing.
// Called before any sound output is looked for.
void route_to_log();

// The handler that `route_to_log` gives the library, in the library's form: where in its code
// the error arose, the error number (0 for none, else a negative errno) and a printf format
// for the arguments that follow. Safe from any thread.
void library_line(const char* file, int line, const char* function, int error, const char* format, ...);

// Lines that come again and again, each written the first time it comes and then only counted:
// a run of retries to open an output repeats the same few lines. The number of repeats is
// written at the 10th, the 100th, the 1000th..., so the log grows with the digits of the count,
// not with the count. Safe from any thread.
class Fold {
public:
    void line(const std::string& text);

private:
    // A source of ever new lines runs into this; what comes after it is counted.
    static constexpr std::size_t kMaxRemembered = 64;

    std::mutex mutex_;  // guards written_, repeats_ and next_report_
    std::vector<std::string> written_;
    std::uint64_t repeats_ = 0;
    std::uint64_t next_report_ = 10;
};

}  // namespace audio_errors
