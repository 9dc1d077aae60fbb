#pragma once
// Diagnostics go to standard error, which the program sends to quorvane.log.
#include <string_view>

namespace logging {

// Writes one line (a line break is added) and flushes it at once, so that a crash right
// after still leaves the line in the log. Safe from any thread.
void line(std::string_view text);

}  // namespace logging
