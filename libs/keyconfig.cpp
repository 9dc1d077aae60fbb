/*
 * Keeps a list of binding names with their SDL key codes, loaded from a JSON file when the table
 * is built and written back after each set unless told not to. Loading tries the user's file
 * first, then the shipped defaults. A user file that cannot be read or parsed is moved aside, or,
 * if that fails, marked so that save leaves it alone. SDL translates between key names and codes
 * in both directions, so the file holds names while the table holds codes.
 */
#include "keyconfig.h"

#include "log.h"
#include "platform/files.h"
#include "platform/json.h"
#include "speech.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

namespace keyconfig {

std::string key_name(SDL_Keycode code) {
    const char* name = SDL_GetKeyName(code);
    return name ? std::string(name) : std::string();
}

SDL_Keycode key_from_name(const std::string& name) { return SDL_GetKeyFromName(name.c_str()); }

}  // namespace keyconfig

namespace {

constexpr const char* kDefaultFile = "default_keyconfig.json";
// Far beyond any real binding file; a bigger one is not ours.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    // An all-blank string gives "" instead of calling substr with a bad range.
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The binding object of a key binding file, or nullopt with what is wrong in `problem`.
std::optional<Json> read_bindings(const std::string& path, std::string& problem) {
    const files::ReadResult read = files::read_whole(path, kMaxFileBytes);
    if (read.status != files::ReadResult::Status::ok) {
        // A missing file and an unreadable one differ only in the logged text.
        problem = read.status == files::ReadResult::Status::missing ? "it is missing" : "it cannot be read: " + read.error;
        return std::nullopt;
    }
    std::string parse_error;
    std::optional<Json> document = json_text::parse(read.content, &parse_error);
    if (!document) {
        problem = "it is damaged: " + parse_error;
        return std::nullopt;
    }
    if (!document->is_object()) {
        problem = "it does not hold an object";
        return std::nullopt;
    }
    return document;
}

}  // namespace

Keyconfig::Keyconfig(std::string file_) : file(std::move(file_)) { load(); }

void Keyconfig::load() {
    std::error_code error;
    // symlink_status counts a link that points nowhere as present, so it is handled as a damaged
    // file; an error while checking counts as absent and goes straight to the defaults.
    if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        std::string problem;
        // A usable user file wins, and the defaults are never read.
        if (std::optional<Json> document = read_bindings(file, problem)) return take_bindings(*document, file);
        // The shipped defaults are not the player's to lose, and not ours to move.
        if (std::filesystem::equivalent(file, kDefaultFile, error)) {
            logging::line("key bindings: no bindings read from " + file + ": " + problem);
            return;
        }
        // After the file is set aside, control falls through to load the defaults.
        set_aside_damaged(problem);
    }
    if (!std::filesystem::exists(kDefaultFile, error)) return;
    std::string problem;
    if (std::optional<Json> document = read_bindings(kDefaultFile, problem)) {
        take_bindings(*document, kDefaultFile);
    } else {
        logging::line(std::string("key bindings: no bindings read from ") + kDefaultFile + ": " + problem);
    }
}

void Keyconfig::set_aside_damaged(const std::string& problem) {
    // Kept for the player, never written over: the next save would otherwise replace every
    // binding in it with the defaults.
    try {
        const std::string target = files::set_aside(file);
        logging::line("key bindings: " + file + " could not be used (" + problem + "); moved it to " + target +
                      " and went on with the default bindings.");
    } catch (const std::system_error& error) {
        // From here on, save refuses to write, so the unusable file survives.
        keep_damaged_file_ = true;
        logging::line("key bindings: " + file + " could not be used (" + problem + ") nor moved aside (" +
                      error.code().message() + "); the default bindings are used and it is not written over.");
    }
}

void Keyconfig::take_bindings(const Json& document, const std::string& path) {
    // A binding name found under two keys ends up on the one the iteration reaches last, because
    // set overwrites it.
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string()) {
            logging::line("key bindings: the binding of \"" + key + "\" in " + path + " is not text; skipped");
            continue;
        }
        const std::string func = value.get<std::string>();
        const SDL_Keycode code = keyconfig::key_from_name(trimmed(key));
        if (code == SDLK_UNKNOWN) {
            speech::speak("Invalid key string for " + func + ": " + key + ". Using default.");
            logging::line("key bindings: unknown key name \"" + key + "\" for " + func + " in " + path);
            continue;
        }
        set(code, trimmed(func), false);
    }
}

std::string Keyconfig::file_text() const {
    Json members = Json::object();
    // A code bound to several names becomes one member holding the name met last in keys; a code
    // SDL cannot name becomes the member "".
    for (const auto& [func, code] : keys) members[keyconfig::key_name(code)] = func;
    return json_text::dump(members, 4);
}

void Keyconfig::save() {
    if (keep_damaged_file_) {
        logging::line("key bindings: " + file + " is damaged and could not be moved aside; not written over");
        return;
    }
    const std::string text = file_text();
    // Written beside the real file and renamed over it, so a crash or a full disk never
    // leaves a half-written binding file behind.
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // Checked after the flush, so a write error is found before the rename can replace the
        // good file.
        if (!out) {
            logging::line("key bindings: cannot write " + temporary);
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    // The rename replaces the existing file in one step, so the old bindings stay until it
    // succeeds.
    std::filesystem::rename(temporary, file, error);
    if (error) {
        logging::line("key bindings: cannot replace " + file + ": " + error.message());
        // On failure the temporary file is removed, and the old file stays as it was.
        std::filesystem::remove(temporary, error);
    }
}

SDL_Keycode Keyconfig::get(const std::string& func, SDL_Keycode default_key) const {
    // A linear scan in table order; a name that is not bound gives default_key.
    for (const auto& [name, code] : keys) {
        if (name == func) return code;
    }
    return default_key;
}

void Keyconfig::set(SDL_Keycode k, const std::string& func, bool autosave) {
    bool found = false;
    for (auto& [name, code] : keys) {
        if (name == func) {
            code = k;
            found = true;
            break;
        }
    }
    if (!found) keys.emplace_back(func, k);
    if (autosave) save();
}
