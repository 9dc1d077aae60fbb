/*
 * Builds the application's menus and value prompts on top of Menu and the game's text input. Each
 * builder makes a Menu with the default sounds and items. It then installs the menu. An item's
 * action either stores an option and runs the way back, or calls another builder and passes on the
 * way back, installer and parent. Prompts go through open_prompt, which seeds the game's input
 * screen with the current value and hands the answer to a handler function that checks it, stores
 * it and returns. Outside the game, options_menu rebuilds itself on return so that its fixed
 * labels show the new values.
 */
#include "menus.h"

#include "audio_manager.h"
#include "consts.h"
#include "game.h"
#include "key_config_screen.h"
#include "keyconfig.h"
#include "log.h"
#include "menu.h"
#include "options.h"
#include "speech.h"
#include "values.h"
#include "virtual_input.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace menus {
namespace {

// How the options menu names a stored device setting.
std::string device_display_name(const std::string& key) {
    // A value that is not text is shown as "system default", and it is logged unless it is null or
    // absent. The literal "system default" is kept, and any other name goes through device_label.
    const Json stored = options::get(key);
    const std::optional<std::string> name = values::as_string(stored);
    if (!name) {
        if (!stored.is_null()) logging::line("options: the setting " + key + " is not text; shown as the system default");
        return "system default";
    }
    if (*name == "system default") return *name;
    return device_label(*name);
}

// The model the output device renders with now, or null when HRTF is off or there is no
// audio engine.
Json model_in_use(Game& game) {
    // Serves as the default for the hrtf_model option, so the label shows the model in use when
    // none is stored.
    if (!game.audio_mngr) return nullptr;
    const std::optional<std::string> model = game.audio_mngr->hrtf.current_model();
    return model ? Json(*model) : Json(nullptr);
}

// Empty text and whitespace-only text such as " \t" both count as blank.
bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

void cancel_prompt(const WayBack& func_call, const std::string& message = "canceled") {
    // The way back runs before the speech, so the message is heard after the screen has changed.
    func_call();
    speech::speak(message);
}

using PromptHandler = void (*)(Game&, const std::string&, WayBack);

// The current value is turned into the prompt's starting text. The handler is called with the
// answer and the moved way back, and the prompt screen is installed like any menu.
void open_prompt(Game& game, const std::string& question, const Json& current, PromptHandler handler,
                 WayBack func_call, const Installer& replace_call) {
    StackEntry prompt =
        game.input->run(question, false, values::to_text(current),
                        [&game, handler, func_call = std::move(func_call)](const std::string& answer) {
                            handler(game, answer, func_call);
                        });
    install(game, replace_call, std::move(prompt));
}

}  // namespace

void install(Game& game, const Installer& replace_call, StackEntry screen) {
    if (replace_call) {
        replace_call(std::move(screen));
    } else {
        game.replace(std::move(screen));
    }
}

void set_default_sounds(Menu& m) {
    // The arguments follow set_sounds' order: click, close, edge, enter, open, wrap. Edge and wrap
    // are left empty, so they are silent.
    m.set_sounds("menu/move.ogg", "menu/close.ogg", "", "menu/select.ogg", "menu/open.ogg", "");
}

void main_menu(Game& game) {
    // Non-wrapping and without autoclose, so the menu stays until an action replaces it. The
    // options item returns by building a new main menu.
    auto menu = std::make_shared<Menu>(game, "Main menu.");
    set_default_sounds(*menu);
    menu->add_items({
        {"Login", [&game] { game.login(); }},
        {"Set account", [&game] { game.set_account(); }},
        {"Create account", [&game] { game.create_account(); }},
        {"options", [&game] { options_menu(game, [&game] { main_menu(game); }); }},
        {"Exit", [&game] { game.exit(); }},
    });
    // Music starts on every build, and the replaced menu's exit fades out its own music.
    menu->set_music("music/10.ogg");
    game.replace(menu);
}

void no_account(Game& game) {
    auto menu = std::make_shared<Menu>(
        game, "you have no account set, would you like to set an account or create a new one? ");
    menu->add_items({
        {"Set an account with existing credentials", [&game] { game.set_account(); }},
        {"Create a new account from scratch", [&game] { game.create_account(); }},
        {"go back", [&game] { main_menu(game); }},
    });
    set_default_sounds(*menu);
    game.replace(menu);
}

// ---- options -------------------------------------------------------------------------------------------

void options_menu(Game& game, WayBack func_call, Installer replace_call, State* parent, bool in_game) {
    auto menu = std::make_shared<Menu>(game, "Options menu", false, true, false, false, parent);
    set_default_sounds(*menu);

    // In game the sub-screens pop back to this very menu; elsewhere they build it anew so its
    // fixed labels show what was just chosen.
    WayBack device_way_back = func_call;
    WayBack way_back = func_call;
    if (!in_game) {
        // The device way back keeps replace_call and parent, so the rebuilt menu is installed the
        // same way. way_back drops them, so its rebuild goes through Game::replace and has no
        // parent.
        device_way_back = [&game, func_call, replace_call, parent, in_game] {
            options_menu(game, func_call, replace_call, parent, in_game);
        };
        way_back = [&game, func_call, in_game] { options_menu(game, func_call, nullptr, nullptr, in_game); };
    }

    // Values are read once at build time, because the labels are fixed strings. This is why the
    // menu is rebuilt after a change.
    const std::string jitter = values::to_text(options::get("jitter_buffer", 60));
    const std::string hrtf_model = values::to_text(options::get("hrtf_model", model_in_use(game)));
    const std::string location_template =
        values::to_text(options::get("location_template", consts::DEFAULT_LOCATION_TEMPLATE));

    std::vector<MenuItem> items;
    items.push_back({"Select output device - currently set to " + device_display_name("audio_device"),
                     [&game, device_way_back, replace_call, parent] {
                         output_menu(game, device_way_back, replace_call, parent);
                     }});
    items.push_back({"Select input device - currently set to " + device_display_name("audio_input_device"),
                     [&game, device_way_back, replace_call, parent, in_game] {
                         input_menu(game, device_way_back, replace_call, parent, in_game);
                     }});
    // The jitter prompt goes back through this menu's own way back, not to this menu.
    items.push_back({"Voice Chat Jitter Buffer: " + jitter,
                     [&game, func_call, replace_call] { configure_jitter_buffer(game, func_call, replace_call); }});
    items.push_back(game.toggle_item("Voice Chat", "voice_chat", true));
    items.push_back(game.toggle_item("microphone", "microphone", true));
    items.push_back(game.toggle_item("Player beacons", "beacons", false));
    items.push_back(game.toggle_item("play intro at start up", "play_intro_at_start", false));
    items.push_back(game.toggle_item("Stream ambience: turning this off might introduce more memory usage and map "
                                     "loading time, but better performance and less CPU usage",
                                     "stream_ambience", false));
    items.push_back(game.toggle_item("Mute audio when the game window does not have focus", "mute_on_focus_loss", false));
    items.push_back(game.toggle_item("Mute speech when out of the game window", "mute_speech_on_focus_loss", false));
    // The turning speaks the heading unless this is stored false; the toggle must say so too.
    items.push_back(game.toggle_item("speak your direction when finished turning", "speak_on_turn", true));
    items.push_back(game.toggle_item("receive typing indicators", "typing", false));
    items.push_back({"Set how you would like timestamps in the end of buffer items to be displayed",
                     [&game, way_back, replace_call, parent] {
                         buffer_timing_menu(game, way_back, replace_call, parent);
                     }});
    items.push_back({"Set which HRTF Model you would like to use. Currently set to " + hrtf_model,
                     [&game, way_back, replace_call, parent] {
                         hrtf_model_menu(game, way_back, replace_call, parent);
                     }});
    items.push_back({"edit location template. Currently set to: " + location_template,
                     [&game, way_back, replace_call] { configure_location_template(game, way_back, replace_call); }});
    // This only stores the default. The menu stays open, and its template label changes only when
    // the menu is rebuilt.
    items.push_back({"reset your location template to default",
                     [] { options::set("location_template", consts::DEFAULT_LOCATION_TEMPLATE); }});
    items.push_back({"Configure key bindings.", [&game, way_back, replace_call, parent, in_game] {
                         keyconfig_menu(game, way_back, replace_call, parent, in_game);
                     }});
    // Back, the last item, is also what Escape runs.
    items.push_back({"Back", [func_call] { func_call(); }});
    menu->add_items(std::move(items));
    install(game, replace_call, menu);
}

// ---- timestamps ----------------------------------------------------------------------------------------

void buffer_timing_menu(Game& game, WayBack func_call, Installer replace_call, State* parent) {
    auto menu = std::make_shared<Menu>(game, "How would you like timestamps to be displayed in buffer items?", false,
                                       true, false, false, parent);
    set_default_sounds(*menu);
    menu->add_items({
        {"Absolute time", [&game, func_call] { set_buffer_timing(game, 1, func_call); }},
        {"Relative time", [&game, func_call] { set_buffer_timing(game, 2, func_call); }},
        {"Don't display timestamps", [&game, func_call] { set_buffer_timing(game, 3, func_call); }},
        {"Back", func_call},
    });
    install(game, replace_call, menu);
}

void set_buffer_timing(Game& /*game*/, int option, WayBack func_call) {
    // No range check is made here. Only the three menu items call this function.
    options::set("buffer_timing", option);
    func_call();
}

// ---- value prompts -------------------------------------------------------------------------------------

void configure_location_template(Game& game, WayBack func_call, Installer replace_call) {
    open_prompt(game,
                "Enter a template. Surround variable names in braces. Variable names can be found in the "
                "documentation. ",
                options::get("location_template", consts::DEFAULT_LOCATION_TEMPLATE), configure_location_template2,
                std::move(func_call), replace_call);
}

void configure_location_template2(Game& /*game*/, const std::string& message, WayBack func_call) {
    // Because a blank answer cancels, the template can never be set to whitespace alone.
    if (is_blank(message)) return cancel_prompt(func_call);
    // Stored as typed: its line breaks and blanks are part of what the location query speaks.
    options::set("location_template", message);
    func_call();
}

void configure_jitter_buffer(Game& game, WayBack func_call, Installer replace_call) {
    open_prompt(game,
                "Enter the value for your voice chat Jitter buffer. This is how long the client should wait  to "
                "start playing voice chats to allow for audio data to back up, preventing stuttering. A lower "
                "jitter buffer will decrease latency but may cause stuttering if internet is not stable enough. A "
                "higher jitter buffer will increase latency but will have a more stable sound. Minimum is 20ms and "
                "maximum is 120ms.",
                options::get("jitter_buffer", 60), configure_jitter_buffer2, std::move(func_call), replace_call);
}

void configure_jitter_buffer2(Game& game, const std::string& message, WayBack func_call) {
    if (is_blank(message)) return cancel_prompt(func_call);
    // Text that yields no whole number is logged and cancelled, and nothing is stored.
    const std::optional<std::int64_t> typed = values::typed_whole_number(message);
    if (!typed) {
        logging::line("jitter buffer: \"" + message + "\" is not a whole number; nothing stored");
        return cancel_prompt(func_call);
    }
    // Example: "200" stores 120, "5" stores 20 and "60" stores 60.
    const std::int64_t value = std::clamp<std::int64_t>(*typed, 20, 120);
    options::set("jitter_buffer", value);
    // Voice playback reads the buffer anew for every silence it queues, so this takes at once.
    if (game.audio_mngr) game.audio_mngr->set_jitter_buffer(value);
    func_call();
}

void configure_host(Game& game, WayBack func_call, Installer replace_call) {
    open_prompt(game, "Enter the hostname of the server to connect to.", options::get("host", consts::DEFAULT_HOST),
                configure_host2, std::move(func_call), replace_call);
}

void configure_host2(Game& /*game*/, const std::string& message, WayBack func_call) {
    if (is_blank(message)) return cancel_prompt(func_call);
    // Any non-blank text is stored as typed, with no further checks.
    options::set("host", message);
    func_call();
}

void configure_port(Game& game, WayBack func_call, Installer replace_call) {
    open_prompt(game, "Enter the UDP port of the server to connect to.", options::get("port", consts::DEFAULT_PORT),
                configure_port2, std::move(func_call), replace_call);
}

void configure_port2(Game& /*game*/, const std::string& message, WayBack func_call) {
    if (is_blank(message)) return cancel_prompt(func_call);
    const std::optional<std::int64_t> port = values::typed_whole_number(message);
    // Example: "0" or "70000" speaks "Invalid port number", while "8080" is stored as the number
    // 8080.
    if (!port || *port < 1 || *port > 65535) return cancel_prompt(func_call, "Invalid port number");
    options::set("port", *port);
    func_call();
}

// ---- key bindings --------------------------------------------------------------------------------------

void keyconfig_menu(Game& game, WayBack func_call, Installer replace_call, State* parent, bool in_game) {
    // Read anew at every opening: the shipped file gives the list and its order.
    const Keyconfig defaults("default_keyconfig.json");
    auto menu = std::make_shared<Menu>(game, "Please select a function to bind a key to.", false, true, false, false,
                                       parent);
    set_default_sounds(*menu);
    // Without an installer, screens go through Game::replace, the same default that install uses.
    const Installer installer = replace_call ? replace_call : Installer([&game](StackEntry s) { game.replace(s); });
    // In game the capture pops itself and uncovers this same menu; elsewhere the menu is built
    // again, so the new key shows in its label.
    const WayBack after_capture =
        in_game ? func_call : WayBack([&game, func_call] { keyconfig_menu(game, func_call); });

    std::vector<MenuItem> items;
    items.reserve(defaults.keys.size() + 1);
    // Each entry pairs a function from the defaults file with its default key. The label shows the
    // key bound now, or the default key when there is no binding.
    for (const auto& [func, default_key] : defaults.keys) {
        // A capture screen is built for every function when the menu is built, and selecting an
        // item installs that same screen.
        auto screen = std::make_shared<Key_config_screen>(game, func, after_capture);
        items.push_back({func + ": " + keyconfig::key_name(game.keyconfig->get(func, default_key)),
                         [installer, screen] { installer(screen); }});
    }
    items.push_back({"Back", func_call});
    menu->add_items(std::move(items));
    installer(menu);
}

}  // namespace menus
