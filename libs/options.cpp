#include "options.h"

#include "consts.h"
#include "log.h"
#include "platform/app_dirs.h"
#include "platform/fernet.h"
#include "platform/files.h"
#include "speech.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace options {
namespace {

// Far above any real settings file; a larger one is damaged or not ours.
constexpr std::size_t kMaxSettingsSize = 16 * 1024 * 1024;
constexpr const char* kKeyVariable = "QUORVANE_SETTINGS_KEY";

Json default_prefs() {
    Json prefs = Json::object();
    prefs["beacons"] = true;
    prefs["buffer_timing"] = 2;
    prefs["host"] = consts::DEFAULT_HOST;
    prefs["port"] = consts::DEFAULT_PORT;
    prefs["stream_ambience"] = true;
    return prefs;
}

struct Store {
    // Serialises reads and writes of the settings file, so the last write to finish holds
    // the newest settings. Taken before `mutex`, never while holding it.
    std::mutex file_mutex;
    // Guards every field below. Held only briefly, so the voice capture thread's reads never
    // wait for the disk.
    std::mutex mutex;
    Json prefs = default_prefs();
    std::vector<std::string> command_line;
    std::optional<ConfigDirs> dirs;
    std::shared_ptr<const fernet::Fernet> cipher;
    // Whether the last save failed; guarded by file_mutex. The player hears the first
    // failure of a run of them, not every one.
    bool save_failing = false;
};

Store& store() {
    static Store instance;
    return instance;
}

const ConfigDirs& dirs_locked(Store& s) {
    if (!s.dirs) s.dirs = ConfigDirs{app_dirs::user_config_dir("quorvane")};
    return *s.dirs;
}

std::string trimmed(std::string text) {
    const char* blanks = " \t\r\n\v\f";
    text.erase(text.find_last_not_of(blanks) + 1);
    text.erase(0, text.find_first_not_of(blanks));
    return text;
}

std::shared_ptr<const fernet::Fernet> cipher_from(const std::string& key_text, const std::string& source) {
    try {
        return std::make_shared<const fernet::Fernet>(key_text);
    } catch (const fernet::InvalidKey&) {
        throw SettingsKeyError("The settings key from " + source +
                               " is not 32 bytes of URL-safe base64 (44 characters ending in \"=\"). "
                               "Quorvane cannot start until that key is corrected.");
    }
}

// The key of the installation: the environment first, else the key file of the per-user
// folder, made with a fresh random key on the first run.
std::shared_ptr<const fernet::Fernet> read_key(const std::string& folder) {
    if (const char* from_environment = std::getenv(kKeyVariable); from_environment && *from_environment)
        return cipher_from(from_environment, std::string("the environment variable ") + kKeyVariable);

    std::string key_path = folder + "/settings.key";
    auto read = files::read_whole(key_path, 4096);
    if (read.status == files::ReadResult::Status::missing) {
        try {
            files::create_new(key_path, fernet::generate_key() + "\n", 0600);
        } catch (const std::exception& error) {
            throw SettingsKeyError("The settings key file cannot be created: " + std::string(error.what()));
        }
        // Another process may have made it first; either way the file on disk is the key.
        read = files::read_whole(key_path, 4096);
    }
    if (read.status != files::ReadResult::Status::ok)
        throw SettingsKeyError("The settings key file " + key_path + " cannot be read: " + read.error);
    return cipher_from(trimmed(read.content), "the key file " + key_path);
}

std::shared_ptr<const fernet::Fernet> cipher() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (!s.cipher) s.cipher = read_key(dirs_locked(s).user_config_dir);
    return s.cipher;
}

// Caller holds file_mutex.
void write_settings(const fernet::Fernet& key) {
    Json snapshot_of_prefs;
    {
        std::lock_guard lock(store().mutex);
        snapshot_of_prefs = store().prefs;
    }
    files::replace(settings_path(), key.encrypt(json_text::dump(snapshot_of_prefs)), 0600);
}

// Keeps an unreadable settings file, untouched, under a name of its own, so the player is
// not locked out on every start and nothing is lost.
void set_aside(const std::string& path, const std::string& reason) {
    std::string target;
    try {
        target = files::set_aside(path);
    } catch (const std::system_error& error) {
        throw std::runtime_error("The settings file " + path + " cannot be used (" + reason +
                                 ") and cannot be moved aside (" + error.code().message() + "); move it away by hand.");
    }
    logging::line("The settings file " + path + " could not be used (" + reason + "); moved it to " + target +
                  " and went on with the default settings.");
}

// Why the settings file's content cannot be used, or nullopt and `object` filled.
std::optional<std::string> decode_settings(const fernet::Fernet& key, const std::string& content, Json& object) {
    std::string token = trimmed(content);
    if (token.empty()) return "the file is empty";
    std::string plaintext;
    try {
        plaintext = key.decrypt(token);
    } catch (const fernet::InvalidToken& error) {
        return "not a settings token of this installation's key: " + std::string(error.what());
    }
    std::string parse_error;
    auto parsed = json_text::parse(plaintext, &parse_error);
    if (!parsed) return "its content is not JSON: " + parse_error;
    if (!parsed->is_object()) return std::string("its content is not a JSON object");
    object = std::move(*parsed);
    return std::nullopt;
}

}  // namespace

const ConfigDirs& config_dirs() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return dirs_locked(s);
}

std::string settings_path() { return config_dirs().user_config_dir + "/settings.json"; }

void set_command_line(std::vector<std::string> words) {
    std::lock_guard lock(store().mutex);
    store().command_line = std::move(words);
}

void initialize() {
    std::filesystem::path folder = config_dirs().user_config_dir;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder))) std::filesystem::create_directories(folder);
    // A bad key stops start-up here, before any settings file is touched.
    cipher();
}

void load() {
    std::lock_guard file_lock(store().file_mutex);
    auto key = cipher();
    std::string path = settings_path();
    auto read = files::read_whole(path, kMaxSettingsSize);
    if (read.status == files::ReadResult::Status::missing) {
        write_settings(*key);
        return;
    }
    Json object;
    std::optional<std::string> problem;
    if (read.status == files::ReadResult::Status::failed) {
        problem = "it cannot be read: " + read.error;
    } else {
        problem = decode_settings(*key, read.content, object);
    }
    if (problem) {
        set_aside(path, *problem);
        write_settings(*key);
        return;
    }
    std::lock_guard lock(store().mutex);
    // A known key keeps its place; a new one goes to the end. Found through an index, so a
    // file of many keys costs no more than its size.
    auto& prefs = store().prefs.get_ref<Json::object_t&>();
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < prefs.size(); ++i) position.emplace(prefs.begin()[i].first, i);
    for (auto& [name, value] : object.get_ref<Json::object_t&>()) {
        if (auto known = position.find(name); known != position.end()) {
            prefs.begin()[known->second].second = std::move(value);
        } else {
            position.emplace(name, prefs.size());
            prefs.emplace_back(name, std::move(value));
        }
    }
}

bool save() {
    std::string failure;
    bool first_failure = false;
    {
        std::lock_guard file_lock(store().file_mutex);
        try {
            write_settings(*cipher());
            store().save_failing = false;
            return true;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        first_failure = !store().save_failing;
        store().save_failing = true;
    }
    // The file is replaced whole or not at all, so it still holds the last saved settings;
    // the changes live on in memory and the next save that works writes them.
    logging::line("The settings could not be saved (" + failure + "); " + settings_path() +
                  " keeps the last saved settings.");
    if (first_failure) speech::speak("The settings could not be saved.", false);
    return false;
}

Json get(const std::string& key, const Json& default_value) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (key == "host" && std::find(s.command_line.begin(), s.command_line.end(), "local") != s.command_line.end())
        return "127.0.0.1";
    if (auto found = s.prefs.find(key); found != s.prefs.end()) return *found;
    return default_value;
}

void set(const std::string& key, Json value, bool autosave) {
    // Stored, it would come back as null at the next start; the old value is the safer one.
    if (!json_text::is_writable(value)) {
        logging::line("Settings: a value for " + json_text::dump(Json(key)) +
                      " that is not a finite number was not stored");
        return;
    }
    {
        std::lock_guard lock(store().mutex);
        store().prefs[key] = std::move(value);
    }
    if (autosave) save();
}

Json snapshot() {
    std::lock_guard lock(store().mutex);
    return store().prefs;
}

void reset_for_tests() {
    Store& s = store();
    std::lock_guard file_lock(s.file_mutex);
    std::lock_guard lock(s.mutex);
    s.prefs = default_prefs();
    s.command_line.clear();
    s.dirs.reset();
    s.cipher.reset();
}

}  // namespace options
