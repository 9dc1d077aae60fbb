#pragma once
// The process-wide settings store. Read at the point of use with `get`, changed with `set`,
// which rewrites the whole encrypted settings file. Safe from any thread.
#include "platform/json.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace options {

// The settings key is missing, unreadable or not 32 bytes of URL-safe base64. The message
// names where the key came from; the program cannot start without a usable key.
class SettingsKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ConfigDirs {
    std::string user_config_dir;  // no trailing separator
};

// The per-user folder of the application name "quorvane".
const ConfigDirs& config_dirs();

// Records the command line as the process received it (the word "local" forces the host).
void set_command_line(std::vector<std::string> words);

// Creates the per-user folder when nothing is there, then reads the settings key from
// QUORVANE_SETTINGS_KEY or the folder's "settings.key" (made with a fresh key on the first
// run). Throws SettingsKeyError for a bad key.
void initialize();
// Merges the settings file into the store. A file that cannot be read is moved aside as
// "settings.json.bad-<time>" (one log line) and the store goes on with what it holds.
void load();
// Writes the whole store. A failure (disk full, read-only folder) leaves the file as it was,
// is logged and spoken, and gives false; it never throws, so the game goes on.
bool save();
// Path of the settings file.
std::string settings_path();
Json get(const std::string& key, const Json& default_value = nullptr);
// With `autosave`, saves as `save` does: a failed write keeps the new value in memory.
void set(const std::string& key, Json value, bool autosave = true);

// The whole store, in order (a copy).
Json snapshot();

// Test seam: back to the five defaults, forgets the command line and the cached key and
// folder (so a test can point HOME and the key somewhere fresh).
void reset_for_tests();

}  // namespace options
