#pragma once
// What outside input may cost the log: its texts are cut short, and a line that a server can
// have written again and again is folded into a count. A server decides how long its texts
// are and how often it sends them; the log must grow with neither.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

// Outside text (a server's name or sound path) as it goes into a line: its first `max_bytes`
// bytes, without splitting a UTF-8 sequence, and "..." when there was more.
std::string cut(std::string_view text, std::size_t max_bytes = 60);
// The same, quoted and escaped as JSON text; the "..." follows the closing quote.
std::string quoted(std::string_view text, std::size_t max_bytes = 60);
// Enough of a sound or file path to tell which it was.
inline constexpr std::size_t kPathBytes = 160;
// A path cut that way.
std::string cut_path(std::string_view path);

// Lines that outside input can make one owner write again and again (sounds that cannot load
// or find no free source). Each kind of line writes its first at once and at most `per_second`
// lines in any one second; a line equal to the last one written of its kind within that second,
// and every line past the allowance, is only counted. The count is written as one line before
// the next line of that kind after the second, or when the owner goes. Safe from any thread.
class Throttled {
public:
    explicit Throttled(int per_second = 10) : per_second_(per_second) {}
    ~Throttled();
    Throttled(const Throttled&) = delete;
    Throttled& operator=(const Throttled&) = delete;

    // `kind` is the code's own name for the line ("unable to load buffer"), never outside text.
    void line(std::string_view kind, std::string_view text);

private:
    struct Kind {
        std::string name;
        std::chrono::steady_clock::time_point second_began;
        int written = 0;
        std::uint64_t held = 0;
        std::string last_written;
    };
    static void write_held(Kind& kind);

    int per_second_;
    std::mutex mutex_;  // guards kinds_
    std::vector<Kind> kinds_;
};

}  // namespace logging
