#pragma once
// Which operating system the client runs on.
#include <optional>
#include <string_view>

namespace os_tools {

// consts::OS_LINUX, OS_MAC or OS_WINDOWS; nothing for any other system.
std::optional<int> get_os();

// The platform code of a system name as the system reports it ("Linux", "Darwin",
// "Windows"); exact and case-sensitive.
std::optional<int> os_code(std::string_view system_name);

}  // namespace os_tools
