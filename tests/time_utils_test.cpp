/*
 * Checks the wording of `relative_time` and `absolute_time` against a clock fixed by the fixture.
 * `set_now_for_tests` replaces the clock for each test, and the fixture's destructor clears it so
 * that no later test inherits a frozen time. `local` and `epoch_of` convert between local calendar
 * fields and epoch seconds through `mktime`, so the expected texts do not depend on the machine's
 * time zone.
 */
#include "time_utils.h"

#include <gtest/gtest.h>

namespace {

constexpr double kNow = 1778162700.0;  // a fixed moment; the texts below only count back from it

// A local calendar date and time as the time functions receive it.
time_utils::Timestamp local(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A value of -1 lets `mktime` decide whether daylight saving applies on that date, so summer
    // dates are not shifted by an hour.
    t.tm_isdst = -1;
    std::time_t seconds = std::mktime(&t);
    return time_utils::local_timestamp(static_cast<double>(seconds));
}

// The argument is taken by value because `mktime` may normalise the struct it is given.
double epoch_of(time_utils::Timestamp t) { return static_cast<double>(std::mktime(&t)); }

class TimeUtils : public ::testing::Test {
protected:
    ~TimeUtils() override { time_utils::set_now_for_tests(nullptr); }
    void set_now(double seconds) {
        // The lambda captures `seconds` by value, so the fake clock stays valid after `set_now`
        // returns.
        time_utils::set_now_for_tests([seconds] { return seconds; });
    }
};

TEST_F(TimeUtils, RelativeWordingLadder) {
    set_now(kNow);
    constexpr double minute = 60, hour = 3600, day = 86400;
    const struct {
        double ago;
        const char* text;
    } cases[] = {{0, "now"},
                 {0.999, "now"},
                 {-500, "now"},
                 {1, "1 second ago"},
                 {1.999, "1 second ago"},
                 {2, "2 seconds ago"},
                 {59.9, "59 seconds ago"},
                 {60, "1 minute ago"},
                 {119, "1 minute ago"},
                 {120, "2 minutes ago"},
                 {59 * minute + 59, "59 minutes ago"},
                 {hour, "1 hour ago"},
                 {23 * hour + 59 * minute, "23 hours ago"},
                 {day, "1 day ago"},
                 {6 * day + 23 * hour, "6 days ago"},
                 {7 * day, "1 week ago"},
                 {13 * day, "1 week ago"},
                 {363 * day, "51 weeks ago"},
                 {364 * day, "1 years"},
                 {365 * day, "1 years"},
                 {728 * day, "2 years"}};
    // Counts are truncated: 1.999 s gives "1 second ago", and 363 days (51.86 weeks) gives "51
    // weeks ago". A negative gap, meaning a time in the future, reads "now".
    for (const auto& c : cases) EXPECT_EQ(time_utils::relative_time(kNow - c.ago), c.text) << c.ago;
}

TEST_F(TimeUtils, RelativeShortFormAndMilliseconds) {
    set_now(kNow);
    const struct {
        double ago;
        const char* text;
    } cases[] = {{0.5, "now"}, {1, "1 S"}, {59, "59 S"}, {61, "1 M"}, {5 * 86400, "5 D"}, {21 * 86400, "3 W"}, {728 * 86400, "2 Y"}};
    for (const auto& c : cases) EXPECT_EQ(time_utils::relative_time(kNow - c.ago, true), c.text) << c.ago;
    // With `false` as the third argument, the timestamp is given in milliseconds: (kNow − 120) ×
    // 1000 still reads as two minutes ago.
    EXPECT_EQ(time_utils::relative_time((kNow - 120) * 1000, false, false), "2 minutes ago");
}

TEST_F(TimeUtils, AbsoluteWordingShowsTheDateUnlessToday) {
    const auto afternoon = local(2026, 5, 7, 14, 5);
    // The clock is set to 23:00 on the same day, so 14:05 counts as today.
    set_now(epoch_of(local(2026, 5, 7, 23, 0)));
    EXPECT_EQ(time_utils::absolute_time(true, afternoon), "05/07/2026, 02:05 PM");
    EXPECT_EQ(time_utils::absolute_time(false, afternoon), "02:05 PM");
    EXPECT_EQ(time_utils::absolute_time(false, local(2026, 5, 7, 0, 0)), "12:00 AM");
    EXPECT_EQ(time_utils::absolute_time(false, local(2026, 5, 7, 12, 30)), "12:30 PM");
    EXPECT_EQ(time_utils::absolute_time(false, local(2026, 5, 8, 9, 0)), "05/08/2026, 09:00 AM");

    // Today is a calendar date: a minute after midnight, 23:59 is yesterday.
    set_now(epoch_of(local(2026, 5, 8, 0, 1)));
    EXPECT_EQ(time_utils::absolute_time(false, local(2026, 5, 7, 23, 59)), "05/07/2026, 11:59 PM");
}

}  // namespace
