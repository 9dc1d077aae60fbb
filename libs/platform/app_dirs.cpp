#include "platform/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace app_dirs {
namespace {

std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No HOME (started from a service, say): the account's own home folder.
    if (const passwd* account = getpwuid(getuid()); account && account->pw_dir) return account->pw_dir;
    return ".";
}

std::string without_trailing_slashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string user_config_dir(const std::string& app_name) {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directory rules say.
    if (const char* config_home = std::getenv("XDG_CONFIG_HOME"); config_home && config_home[0] == '/')
        return without_trailing_slashes(config_home) + "/" + app_name;
    return without_trailing_slashes(home_dir()) + "/.config/" + app_name;
}

}  // namespace app_dirs
