#pragma once
// Diagnostics go to standard error, which the program sends to quorvane.log.
#include <string_view>

namespace logging {

// Writes one line (a line break is added) and flushes it at once, so that a crash right
// after still leaves the line in the log. Safe from any thread.
// Lines carry outside text (server paths, file names, service errors), so control characters
// and Unicode line separators are written escaped ("\n", "\x1b", "\u2028"): whatever a text
// holds, one call is one line of the log.
void line(std::string_view text);

}  // namespace logging
