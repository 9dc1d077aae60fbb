#pragma once
// Per-user application folders.
#include <string>

namespace app_dirs {

// The per-user configuration folder of an application, without a trailing separator:
// "$XDG_CONFIG_HOME/<app_name>" when that variable holds an absolute path, else
// "~/.config/<app_name>". Nothing is created.
std::string user_config_dir(const std::string& app_name);

}  // namespace app_dirs
