#pragma once
// The process-wide settings store. Read at the point of use with `get`, changed with `set`,
// which rewrites the whole encrypted settings file. Safe from any thread.
#include "platform/json.h"

#include <string>
#include <vector>

namespace options {

struct ConfigDirs {
    std::string user_config_dir;  // no trailing separator
};

// The per-user folder of the application name "quorvane".
const ConfigDirs& config_dirs();

// Records the command line as the process received it (the word "local" forces the host).
void set_command_line(std::vector<std::string> words);

void initialize();
void load();
void save();
Json get(const std::string& key, const Json& default_value = nullptr);
void set(const std::string& key, Json value, bool autosave = true);

// The whole store, in order (a copy).
Json snapshot();

// Test seam: back to the five defaults, forgets the command line and the cached key and
// folder (so a test can point HOME and the key somewhere fresh).
void reset_for_tests();

}  // namespace options
