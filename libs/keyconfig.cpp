#include "keyconfig.h"

#include "log.h"
#include "platform/json.h"
#include "speech.h"


#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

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
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::optional<std::string> read_whole(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        logging::line("key bindings: cannot read " + path + ": " + error.message());
        return std::nullopt;
    }
    if (size > kMaxFileBytes) {
        logging::line("key bindings: " + path + " is too large; ignored");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logging::line("key bindings: cannot open " + path);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        logging::line("key bindings: cannot read " + path);
        return std::nullopt;
    }
    return text.str();
}

}  // namespace

Keyconfig::Keyconfig(std::string file_) : file(std::move(file_)) { load(); }

void Keyconfig::load() {
    std::error_code error;
    const std::string path = std::filesystem::exists(file, error) ? file : kDefaultFile;
    if (!std::filesystem::exists(path, error)) return;
    const std::optional<std::string> text = read_whole(path);
    if (!text) return;
    std::string parse_error;
    const std::optional<Json> document = json_text::parse(*text, &parse_error);
    if (!document) {
        logging::line("key bindings: " + path + " is damaged (" + parse_error + "); no bindings read from it");
        return;
    }
    if (!document->is_object()) {
        logging::line("key bindings: " + path + " does not hold an object; no bindings read from it");
        return;
    }
    for (const auto& [key, value] : document->items()) {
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
    for (const auto& [func, code] : keys) members[keyconfig::key_name(code)] = func;
    return json_text::dump(members, 4);
}

void Keyconfig::save() {
    const std::string text = file_text();
    // Written beside the real file and renamed over it, so a crash or a full disk never
    // leaves a half-written binding file behind.
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            logging::line("key bindings: cannot write " + temporary);
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) {
        logging::line("key bindings: cannot replace " + file + ": " + error.message());
        std::filesystem::remove(temporary, error);
    }
}

SDL_Keycode Keyconfig::get(const std::string& func, SDL_Keycode default_key) const {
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
