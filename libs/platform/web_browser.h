#pragma once
// The system web browser, through xdg-open started with an argument vector (no shell).
#include <string>

namespace web_browser {

// True for the addresses a browser may be given: http or https with a host, no white space
// or control characters.
bool is_web_address(const std::string& url);

// Opens `url` in the user's browser without waiting for it. Anything but a web address is
// refused with one log line; so is a failure to start xdg-open. True when it was started.
bool open(const std::string& url);

}  // namespace web_browser
