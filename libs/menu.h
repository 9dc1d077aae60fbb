#pragma once
// The spoken menu: a vertical list of items walked with the arrow keys and heard one item at
// a time, with first-letter search, interface sounds and optional looping music.
#include "state.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class Sound;
class SoundGroup;

// A label is fixed text or a function asked for the text each time it is needed, so labels
// can show live values (a setting's state, a download's progress).
using MenuLabel = std::variant<std::string, std::function<std::string()>>;

struct MenuItem {
    MenuLabel label;
    std::function<void()> action;  // its result, if any, is ignored
};

std::string label_text(const MenuLabel& label);

class Menu : public State {
public:
    Menu(Game& game, std::string title, bool wrapping = false, bool up_down = true, bool left_right = false,
         bool autoclose = false, State* parrent = nullptr);
    ~Menu() override;

    std::shared_ptr<SoundGroup> direct_soundgroup;
    std::string title;
    bool autoclose;
    bool wrapping;
    bool up_down;
    bool left_right;  // kept; no key consults it
    std::vector<MenuItem> items;
    int pos = -1;  // -1 until an item has been reached
    std::string click, close, edge, enter_sound, open, wrap;
    std::string music;
    std::shared_ptr<Sound> mus;
    std::optional<int> music_volume;

    void add_items(std::vector<MenuItem> new_items);

    void enter() override;
    // True, or the list of the frame's key releases in order. Key presses after the first
    // release are not handled.
    ScreenResult update(const Events& events) override;
    void exit() override;

    void speak_current_item();
    void move_down();
    void move_up();
    void move_top();
    void move_end();
    void select_current_item();

    void set_sounds(std::string click = {}, std::string close = {}, std::string edge = {}, std::string enter = {},
                    std::string open = {}, std::string wrap = {});
    // The next item after `current_index` (wrapping round) whose label begins with `text`,
    // both lower-cased in full Unicode; `current_index` when none does.
    int return_first_match(const std::string& text, int current_index = 0);
    void set_music(const std::string& music_path, std::optional<int> gain = std::nullopt);
    void set_music_volume(int gain);

    // Closes the menu by identity: removed from its holder (or the game's stack) wherever it
    // stands, so a screen its action pushed over it stays.
    void close_menu();

private:
    void play_sound(const std::string& path);
    // The music's own group: held so its sound lives as long as the menu.
    std::shared_ptr<SoundGroup> music_group_;
    void handle_key(const InputEvent& event);
};

// Full Unicode lower-casing of UTF-8 text (invalid bytes are kept as they are).
std::string utf8_lower(const std::string& text);
