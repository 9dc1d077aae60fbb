#pragma once
// The application's own menus. Each builder makes one screen, fills it and installs it: in
// place of the top of the stack (`Game::replace`) unless the caller gives an installer.
//
// Every builder follows one convention: `func_call` is the way back, called by the back item,
// by an action once it has stored its value, and by a prompt's handler after it stored or
// cancelled; `replace_call` installs the built screen (null means `Game::replace`); `parent`
// is the screen whose sub-state the menu becomes; `in_game` is true when the options menu was
// opened over the running game.
#include "state.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class Game;
class Menu;

namespace al {
class CaptureExtension;
}

namespace menus {

using WayBack = std::function<void()>;
using Installer = std::function<void(StackEntry)>;

// Hands a built screen to `replace_call`, or puts it in place of the top of the stack.
void install(Game& game, const Installer& replace_call, StackEntry screen);

// The standard interface sounds: move, select, open and close; no sound at the ends of the
// list and none on wrapping.
void set_default_sounds(Menu& m);
// "Main menu.": the hub that start-up and every ended connection lead back to.
void main_menu(Game& game);
// The account menu offered by the login when no account is stored.
void no_account(Game& game);

// ---- options ---------------------------------------------------------------------------------------------
void options_menu(Game& game, WayBack func_call, Installer replace_call = nullptr, State* parent = nullptr,
                  bool in_game = false);

// ---- audio devices and HRTF ------------------------------------------------------------------------------
// A device name as its menu entry shows it: without its first 14 characters, which every
// device of a system shares.
std::string device_label(const std::string& name);
void output_menu(Game& game, WayBack func_call, Installer replace_call = nullptr, State* parent = nullptr);
void set_device(Game& game, const std::string& device, WayBack func_call);
void input_menu(Game& game, WayBack func_call, Installer replace_call = nullptr, State* parent = nullptr,
                bool in_game = false);
// `capture` is the menu's own capture access; `parent` the screen the menu belongs to (the
// in-game screen when `in_game`).
void set_input_device(Game& game, const std::string& device, WayBack func_call, State* parent,
                      std::shared_ptr<al::CaptureExtension> capture, bool in_game = false);
void hrtf_model_menu(Game& game, WayBack func_call, Installer replace_call = nullptr, State* parent = nullptr);
// `model` none turns HRTF off.
void set_hrtf_model(const std::optional<std::string>& model, Game& game, WayBack func_call);

// ---- timestamps, value prompts and key bindings ----------------------------------------------------------
void buffer_timing_menu(Game& game, WayBack func_call, Installer replace_call = nullptr, State* parent = nullptr);
void set_buffer_timing(Game& game, int option, WayBack func_call);
// The value prompts: each opener shows the shared editor with the current value, and its
// handler (the "2" function) judges the answer, stores it and runs the way back. A blank
// answer (or Escape) runs the way back and then speaks "canceled".
void configure_location_template(Game& game, WayBack func_call, Installer replace_call = nullptr);
void configure_location_template2(Game& game, const std::string& message, WayBack func_call);
void configure_jitter_buffer(Game& game, WayBack func_call, Installer replace_call = nullptr);
// Clamped to 20..120 ms; the voice silence buffer follows at once.
void configure_jitter_buffer2(Game& game, const std::string& message, WayBack func_call);
void configure_host(Game& game, WayBack func_call, Installer replace_call = nullptr);
void configure_host2(Game& game, const std::string& message, WayBack func_call);
void configure_port(Game& game, WayBack func_call, Installer replace_call = nullptr);
// 1..65535, stored as a number; anything else speaks "Invalid port number".
void configure_port2(Game& game, const std::string& message, WayBack func_call);
void keyconfig_menu(Game& game, WayBack func_call, Installer replace_call = nullptr, State* parent = nullptr,
                    bool in_game = false);

// ---- Linux speech ----------------------------------------------------------------------------------------
void linux_change_speech_module(Game& game, WayBack func_call, Installer replace_call = nullptr,
                                State* parent = nullptr);
void linux_change_rate(Game& game, WayBack func_call, Installer replace_call = nullptr);
void linux_change_pitch(Game& game, WayBack func_call, Installer replace_call = nullptr);
void linux_change_volume(Game& game, WayBack func_call, Installer replace_call = nullptr);

}  // namespace menus
