#pragma once
// The key bindings: binding name (an in-game action such as "move_forward") to the SDL key
// code that triggers it, kept in a key binding file whose members are key names (SDL's names)
// and whose values are binding names. The user's table is `game.keyconfig`; the key binding
// menu reads a second one on "default_keyconfig.json".
#include "platform/json.h"

#include <SDL.h>

#include <string>
#include <utility>
#include <vector>

class Keyconfig {
public:
    using Binding = std::pair<std::string, SDL_Keycode>;

    // Stores `file` and loads the bindings at once: from `file` when it exists, otherwise from
    // "default_keyconfig.json" in the working folder; with neither the table stays empty.
    explicit Keyconfig(std::string file = "keyconfig.json");

    std::string file;
    // Binding name to key code in the order the names first entered the table.
    std::vector<Binding> keys;

    // Run by the constructor. A member that is not text or an unknown key name is reported
    // and skipped. A file that cannot be used at all is moved aside to "<file>.bad-<time>"
    // (one log line) and the defaults are loaded in its place. Loading never fails.
    void load();
    // Writes the table to `file` (through a temporary file renamed into place). A failed write
    // is logged and leaves the old file as it was.
    void save();
    SDL_Keycode get(const std::string& func, SDL_Keycode default_key) const;
    // Binds `func` to `k`, keeping the binding's place when it exists; other bindings on `k`
    // keep it too.
    void set(SDL_Keycode k, const std::string& func, bool autosave = true);

    // The exact text of the file for the current table (indent 4, pure ASCII, "{}" when empty).
    std::string file_text() const;

private:
    void take_bindings(const Json& document, const std::string& path);
    void set_aside_damaged(const std::string& problem);

    // A damaged file that could not be moved aside: saving must not write over it.
    bool keep_damaged_file_ = false;
};

namespace keyconfig {

// SDL's name of a key code ("" for a code without a name) and the way back (SDLK_UNKNOWN for a
// name SDL does not know).
std::string key_name(SDL_Keycode code);
SDL_Keycode key_from_name(const std::string& name);

}  // namespace keyconfig
