#include "time_utils.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace time_utils {
namespace {

struct NowSource {
    std::mutex mutex;  // guards replacement
    std::function<double()> replacement;
};

NowSource& now_source() {
    static NowSource instance;
    return instance;
}

struct Unit {
    std::int64_t divisor;  // from the row above
    std::int64_t limit;    // 0: no limit, this row always answers
    const char* plural;
    const char* singular;
    const char* short_suffix;
};

// A year is 52 weeks, there is no month, and the year wording has no "ago".
constexpr std::array<Unit, 6> kLadder = {{
    {1000, 60, " seconds ago", " second ago", " S"},
    {60, 60, " minutes ago", " minute ago", " M"},
    {60, 24, " hours ago", " hour ago", " H"},
    {24, 7, " days ago", " day ago", " D"},
    {7, 52, " weeks ago", " week ago", " W"},
    {52, 0, " years", " years", " Y"},
}};

// Formatted by hand: strftime's %p follows the user's locale, the wording must not.
std::string format(const Timestamp& t, bool with_date) {
    int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    const char* designator = t.tm_hour < 12 ? "AM" : "PM";
    char text[64];
    if (with_date)
        std::snprintf(text, sizeof text, "%02d/%02d/%04d, %02d:%02d %s", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                      hour12, t.tm_min, designator);
    else
        std::snprintf(text, sizeof text, "%02d:%02d %s", hour12, t.tm_min, designator);
    return text;
}

}  // namespace

double now() {
    {
        std::lock_guard lock(now_source().mutex);
        if (now_source().replacement) return now_source().replacement();
    }
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void set_now_for_tests(std::function<double()> now_function) {
    std::lock_guard lock(now_source().mutex);
    now_source().replacement = std::move(now_function);
}

Timestamp local_timestamp(double epoch_seconds) {
    auto whole = static_cast<std::time_t>(std::floor(epoch_seconds));
    Timestamp local{};
    localtime_r(&whole, &local);
    return local;
}

std::string absolute_time(bool include_date, const Timestamp& timestamp) {
    if (include_date) return format(timestamp, true);
    // Today is a calendar date, not the last 24 hours.
    Timestamp today = local_timestamp(now());
    bool same_day = today.tm_year == timestamp.tm_year && today.tm_mon == timestamp.tm_mon &&
                    today.tm_mday == timestamp.tm_mday;
    return format(timestamp, !same_day);
}

std::string relative_time(double date, bool short_form, bool seconds) {
    if (seconds) date *= 1000;
    double difference = std::trunc(now() * 1000 - date);
    if (!(difference >= 1000)) return "now";
    // Beyond any real age; keeps the integer conversion defined.
    constexpr double kLongest = 9.0e18;
    auto count = static_cast<std::int64_t>(std::min(difference, kLongest));
    for (const Unit& unit : kLadder) {
        count /= unit.divisor;
        if (unit.limit == 0 || (count > 1 && count < unit.limit) || count == 1) {
            const char* suffix = short_form ? unit.short_suffix : (count == 1 ? unit.singular : unit.plural);
            return std::to_string(count) + suffix;
        }
    }
    return "now";  // not reached: the years row always answers
}

}  // namespace time_utils
