#pragma once
// Where the program's printed diagnostics go.
#include <string>

namespace std_streams {

// Sends standard output and standard error to `path`, emptied first; both append, so lines
// from the two never overwrite each other. Returns false (streams unchanged) when the file
// cannot be opened.
bool redirect_to(const std::string& path);

}  // namespace std_streams
