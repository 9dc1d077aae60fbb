/*
 * Implements the spoken list menu and the Unicode lower-casing that its type-ahead search relies
 * on. A Menu is a State: enter speaks the title, update passes each frame's key presses to
 * handle_key, and exit saves the options and fades out any music. handle_key dispatches to the
 * move, select, escape, music-volume and search methods, which all read and write the shared
 * cursor pos. Music comes from set_music, which owns a separate sound group, and the volume is
 * kept in music_volume and in the "menu_music_volume" option.
 */
#include "menu.h"

#include "audio_manager.h"
#include "game.h"
#include "log.h"
#include "options.h"
#include "speech.h"
#include "values.h"

#include <utf8proc.h>

#include <utility>

// Fixed text is returned as is, a function is called on every lookup, and an empty function gives
// an empty string.
std::string label_text(const MenuLabel& label) {
    if (const auto* text = std::get_if<std::string>(&label)) return *text;
    const auto& function = std::get<std::function<std::string()>>(label);
    return function ? function() : std::string();
}

// ---- Unicode lower-casing -----------------------------------------------------------------------

namespace {

// Decodes all of the text or none of it. At the first sequence utf8proc_iterate rejects, valid
// becomes false and the vector is empty, so no caller can use a partial decode. Empty text counts
// as valid and gives an empty vector.
std::vector<utf8proc_int32_t> decode_utf8(const std::string& text, bool& valid) {
    std::vector<utf8proc_int32_t> code_points;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    valid = true;
    while (left > 0) {
        utf8proc_int32_t code_point = 0;
        utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &code_point);
        if (used <= 0) {
            valid = false;
            return {};
        }
        code_points.push_back(code_point);
        bytes += used;
        left -= used;
    }
    return code_points;
}

// Cased means lowercase, uppercase or titlecase (category Lt), which is what the final-sigma rule
// looks for on either side.
bool is_cased(utf8proc_int32_t c) {
    return utf8proc_islower(c) || utf8proc_isupper(c) || utf8proc_category(c) == UTF8PROC_CATEGORY_LT;
}

// Marks, format characters, modifier letters and symbols, and the listed punctuation are skipped
// when is_final_sigma looks for a sigma's neighbours.
bool is_case_ignorable(utf8proc_int32_t c) {
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK:
            return true;
        default:
            // The word-internal punctuation that does not break a word.
            return c == '\'' || c == '.' || c == ':' || c == 0x00B7 || c == 0x2019 || c == 0x2018 || c == 0x2024;
    }
}

// Capital sigma is final sigma at the end of a word: after a cased letter and not before one.
bool is_final_sigma(const std::vector<utf8proc_int32_t>& text, std::size_t at) {
    std::size_t j = at;
    while (j > 0 && is_case_ignorable(text[j - 1])) --j;
    // With nothing cased before it, for example a lone Σ or one that starts "ΣΑ", the sigma
    // becomes the ordinary σ.
    if (j == 0 || !is_cased(text[j - 1])) return false;
    std::size_t k = at + 1;
    while (k < text.size() && is_case_ignorable(text[k])) ++k;
    // Example: the last Σ of "ΟΔΟΣ" has Ο before it and nothing after, so it becomes ς.
    return k == text.size() || !is_cased(text[k]);
}

void append_utf8(std::string& out, utf8proc_int32_t code_point) {
    // Four bytes hold the longest UTF-8 sequence.
    utf8proc_uint8_t buffer[4];
    utf8proc_ssize_t length = utf8proc_encode_char(code_point, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

std::string utf8_lower(const std::string& text) {
    bool valid = false;
    auto code_points = decode_utf8(text, valid);
    if (!valid) {
        // Not UTF-8: lower the ASCII letters and keep every other byte.
        std::string out = text;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    out.reserve(text.size());
    // Two characters are handled outside the per-character mapping: U+0130 becomes two code
    // points, and the form of capital sigma depends on its neighbours.
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        utf8proc_int32_t c = code_points[i];
        if (c == 0x0130) {  // capital I with dot: i followed by a combining dot above
            append_utf8(out, 0x0069);
            append_utf8(out, 0x0307);
        } else if (c == 0x03A3) {
            append_utf8(out, is_final_sigma(code_points, i) ? 0x03C2 : 0x03C3);
        } else {
            append_utf8(out, utf8proc_tolower(c));
        }
    }
    return out;
}

// ---- Menu -------------------------------------------------------------------------------------

Menu::Menu(Game& game_, std::string title_, bool wrapping_, bool up_down_, bool left_right_, bool autoclose_,
           State* parrent_)
    : State(game_, parrent_),
      direct_soundgroup(game_.direct_soundgroup),
      title(std::move(title_)),
      autoclose(autoclose_),
      wrapping(wrapping_),
      up_down(up_down_),
      left_right(left_right_) {}

Menu::~Menu() = default;

// New items go after the existing ones, and pos is unchanged, so the cursor stays on the same
// item.
void Menu::add_items(std::vector<MenuItem> new_items) {
    items.insert(items.end(), std::make_move_iterator(new_items.begin()), std::make_move_iterator(new_items.end()));
}

void Menu::play_sound(const std::string& path) {
    // An empty path silences that event, so any sound left empty in set_sounds plays nothing.
    if (path.empty() || !direct_soundgroup) return;
    direct_soundgroup->play(path, false, "", false, "ui");
}

void Menu::enter() {
    // pos is not reset, so a menu entered again keeps its place.
    State::enter();
    speech::speak(title, {.id = "menu_title"});
    play_sound(open);
}

void Menu::exit() {
    State::exit();
    // The options are saved on every exit, so a music volume changed here persists.
    options::save();
    if (mus) {
        al::SourcePtr source = mus->source();
        // This copy keeps the sound alive inside the callback even after the menu itself is
        // destroyed.
        std::shared_ptr<Sound> sound = mus;
        if (source) {
            // The fade holds the source itself, so the gain can still be read and written
            // after the sound lets go of it.
            AnimatedProperty gain{[source]() -> std::optional<double> { return source->gain(); },
                                  [source](double value) {
                                      source->set_gain(value);
                                      return true;
                                  }};
            // The gain fades toward 0, and the callback destroys the sound. A sound without a
            // source is destroyed at once.
            game.automate(gain, 0.0, 500, [sound] { sound->destroy(); }, 20, {}, std::nullopt, false);
        } else {
            sound->destroy();
        }
    }
    play_sound(close);
}

void Menu::speak_current_item() {
    // At -1, before any item has been reached, nothing is spoken.
    if (pos < 0 || pos >= static_cast<int>(items.size())) return;
    speech::speak(label_text(items[static_cast<std::size_t>(pos)].label), {.id = "menu_item"});
}

// An empty menu has nothing to move to: the keys that walk the list do nothing in it.
void Menu::move_down() {
    if (items.empty()) return;
    // From -1 the first Down lands on item 0. At the last item the cursor wraps to 0 or stays put
    // with the edge sound, and the item is spoken again either way.
    if (pos < static_cast<int>(items.size()) - 1) {
        ++pos;
        play_sound(click);
    } else if (wrapping) {
        pos = 0;
        play_sound(wrap);
    } else {
        play_sound(edge);
    }
    speak_current_item();
}

void Menu::move_up() {
    if (items.empty()) return;
    // From -1, Up goes to item 0, or to the last item when wrapping. With 3 items and wrapping on,
    // pos goes from -1 to 2.
    if (pos > 0) {
        --pos;
        play_sound(click);
    } else if (wrapping) {
        pos = static_cast<int>(items.size()) - 1;
        play_sound(wrap);
    } else {
        pos = 0;
        play_sound(edge);
    }
    speak_current_item();
}

void Menu::move_top() {
    if (items.empty()) return;
    pos = 0;
    speak_current_item();
    play_sound(click);
}

void Menu::move_end() {
    if (items.empty()) return;
    pos = static_cast<int>(items.size()) - 1;
    speak_current_item();
    play_sound(click);
}

void Menu::select_current_item() {
    if (pos < 0 || pos >= static_cast<int>(items.size())) return;
    // A copy: the action may add items and so move the list.
    auto action = items[static_cast<std::size_t>(pos)].action;
    if (action) action();
    play_sound(enter_sound);
    if (autoclose) close_menu();
}

void Menu::close_menu() {
    if (parrent) parrent->remove_substate(this);
    else game.remove(this);
}

// Example: for the events [Down press, Down release, Up press], the Down is handled, the Up is
// not, and the result is [Down release].
ScreenResult Menu::update(const Events& events) {
    State::update(events);
    // The menu's own handling ends at the frame's first key release, but no release is lost:
    // the screen beneath gets every one, whatever its key held there (push-to-talk, running).
    Events releases;
    for (const auto& event : events) {
        if (event.is_key_down() && releases.empty()) handle_key(event);
        else if (event.is_key_up()) releases.push_back(event);
    }
    if (!releases.empty()) return releases;
    return true;
}

void Menu::handle_key(const InputEvent& event) {
    const SDL_Keycode key = event.key();
    if (up_down && key == SDLK_DOWN) return move_down();
    if (up_down && key == SDLK_UP) return move_up();
    if (up_down && key == SDLK_END) return move_end();
    if (up_down && key == SDLK_HOME) return move_top();
    // Return and Space do nothing until the cursor has reached an item.
    if (key == SDLK_RETURN || key == SDLK_SPACE) {
        if (pos != -1) select_current_item();
        return;
    }
    if (key == SDLK_ESCAPE) {
        // Escape runs the last item's action, which these menus treat as the way back, and closes
        // the menu only if autoclose is set.
        if (!items.empty()) {
            auto action = items.back().action;
            if (action) action();
        }
        if (autoclose) close_menu();
        return;
    }
    // Volume keys step by 5 and only work once music has started. Keys beyond 0..100 keep the
    // volume but still store and speak it.
    if (key == SDLK_PAGEDOWN && music_volume) return set_music_volume(*music_volume - 5);
    if (key == SDLK_PAGEUP && music_volume) return set_music_volume(*music_volume + 5);
    // Key presses that carry no text end here, and the rest drive the search.
    if (event.text.empty()) return;
    int found = return_first_match(event.text, pos);
    // An unchanged index means no match, so no sound plays and nothing is spoken.
    if (found != pos) {
        pos = found;
        play_sound(click);
        speak_current_item();
    }
}

void Menu::set_sounds(std::string click_, std::string close_, std::string edge_, std::string enter_,
                      std::string open_, std::string wrap_) {
    click = std::move(click_);
    close = std::move(close_);
    edge = std::move(edge_);
    enter_sound = std::move(enter_);
    open = std::move(open_);
    wrap = std::move(wrap_);
}

// Example: with the labels "Login", "Set account", "Create" and "Save", pos 1 and the text "s",
// the forward scan finds "Save" at 3. Typing "s" again from 3 wraps round to 1. The second loop
// stops before current_index, so the current item is never returned as a match.
int Menu::return_first_match(const std::string& text, int current_index) {
    const std::string wanted = utf8_lower(text);
    const int count = static_cast<int>(items.size());
    auto matches = [&](int index) {
        std::string label = utf8_lower(label_text(items[static_cast<std::size_t>(index)].label));
        return label.compare(0, wanted.size(), wanted) == 0;
    };
    for (int index = current_index + 1; index < count; ++index)
        if (index >= 0 && matches(index)) return index;
    for (int index = 0; index < current_index && index < count; ++index)
        if (matches(index)) return index;
    return current_index;
}

void Menu::set_music(const std::string& music_path, std::optional<int> gain) {
    if (!gain) {
        // Without a stored integer the volume defaults to 50.
        auto stored = values::as_int(options::get("menu_music_volume", 50));
        gain = stored ? static_cast<int>(*stored) : 50;
    }
    music = music_path;
    // Each call creates a new music group and replaces the previous one.
    music_group_ = game.audio_mngr->create_soundgroup(true);
    auto started = music_group_->play(music, true, "", false, "music");
    if (!started) {
        // No music is better than a menu holding a sound that never plays.
        logging::line("Menu music " + music + " could not be started; the menu plays without it");
        return;
    }
    mus = started;
    // A volume of 0..100 maps to a gain of 0.0..1.0, so 50 becomes 0.5.
    if (mus->source()) mus->source()->set_gain(*gain / 100.0);
    mus->volume = *gain;
    music_volume = *gain;
}

void Menu::set_music_volume(int gain) {
    // Out-of-range requests leave the volume unchanged. For example, at 100 a request for 105
    // stores 100 and speaks "100%".
    if (gain >= 0 && gain <= 100) {
        music_volume = gain;
        if (mus) {
            if (mus->source()) mus->source()->set_gain(gain / 100.0);
            mus->volume = gain;
        }
    }
    options::set("menu_music_volume", music_volume.value_or(gain));
    speech::speak("music volume set to " + std::to_string(music_volume.value_or(gain)) + "%",
                  {.id = "music_volume"});
}
