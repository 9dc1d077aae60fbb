#pragma once
#include <ctime>
#include <functional>
#include <string>

namespace time_utils {

// Local calendar date and time of day.
using Timestamp = std::tm;

// "%m/%d/%Y, %I:%M %p" or "%I:%M %p" (C locale designators).
std::string absolute_time(bool include_date, const Timestamp& timestamp);
std::string relative_time(double date, bool short_form = false, bool seconds = true);

// The local time of a moment in seconds since the epoch.
Timestamp local_timestamp(double epoch_seconds);

// The current time in seconds since the epoch. Tests replace it; nullptr restores the
// system clock.
double now();
void set_now_for_tests(std::function<double()> now_function);

}  // namespace time_utils
