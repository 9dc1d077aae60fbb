#pragma once
// The escaping of log lines, for other writers of outside text into quorvane.log.
#include <string>
#include <string_view>

namespace logging {

// The text as `line` writes it: every control character and Unicode line separator escaped.
std::string escaped(std::string_view text);

}  // namespace logging
