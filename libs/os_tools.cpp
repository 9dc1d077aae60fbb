/*
 * Maps the system name from uname to the client's platform constant. An unknown name, or a failed
 * uname call, gives nothing.
 */
#include "os_tools.h"

#include "consts.h"

#include <sys/utsname.h>

namespace os_tools {

std::optional<int> os_code(std::string_view system_name) {
    if (system_name == "Darwin") return consts::OS_MAC;
    if (system_name == "Windows") return consts::OS_WINDOWS;
    if (system_name == "Linux") return consts::OS_LINUX;
    return std::nullopt;
}

std::optional<int> get_os() {
    utsname names{};
    if (uname(&names) != 0) return std::nullopt;
    return os_code(names.sysname);
}

}  // namespace os_tools
