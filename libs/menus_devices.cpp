// The audio device menus, the HRTF model menu and the Linux speech settings.
#include "menus.h"

#include "audio/al_handles.h"
#include "audio/capture.h"
#include "audio_manager.h"
#include "game.h"
#include "gameplay.h"
#include "log.h"
#include "menu.h"
#include "options.h"
#include "platform/speech_output.h"
#include "speech.h"
#include "values.h"
#include "string_utils.h"
#include "virtual_input.h"

#include <exception>
#include <memory>
#include <utility>

namespace menus {
namespace {

// Stored in the option in place of a device name when the system default is picked; both setters
// compare against it and resolve the real name only at the moment of switching.
constexpr const char* kSystemDefault = "system default";
// How many leading characters device_label drops from every device name before it is shown or
// spoken.
constexpr std::size_t kHiddenNamePrefix = 14;

// `text` without its first `count` characters (not bytes: names may be any UTF-8).
std::string without_first_characters(const std::string& text, std::size_t count) {
    // at moves past one lead byte per counted character, then past any continuation bytes
    // (10xxxxxx). For "héllo" and count 2: 'h' leaves at 1, 'é' leaves at 3, so the result is
    // "llo". A count beyond the text's characters gives an empty string.
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(at);
}

// Every menu in this file is made here, so they all share the same constructor flags and default
// sounds.
std::shared_ptr<Menu> new_menu(Game& game, const std::string& title, State* parent) {
    auto menu = std::make_shared<Menu>(game, title, false, true, false, false, parent);
    set_default_sounds(*menu);
    return menu;
}

// Shared failure notice of the output and input setters; the name it gets is the resolved one, so
// a failed system default is spoken with the real device name.
void speak_device_failure(const std::string& name) { speech::speak("Failed to load audio device: " + name); }

}  // namespace

// Applied to every listed device and to the default's name in both device menus; the setters still
// receive and store the full name.
std::string device_label(const std::string& name) { return without_first_characters(name, kHiddenNamePrefix); }

// ---- output --------------------------------------------------------------------------------------------

void output_menu(Game& game, WayBack func_call, Installer replace_call, State* parent) {
    // The system default item shows the current default's label but stores the marker, not that
    // name; the other items each copy their own full name into the callback. game is captured by
    // reference, so it must outlive the menu.
    auto menu = new_menu(game, "select audio output", parent);
    std::vector<MenuItem> items;
    items.push_back({"system default: " + device_label(al::get_default_all_device_specifier()),
                     [&game, func_call] { set_device(game, kSystemDefault, func_call); }});
    for (const std::string& name : al::get_all_device_specifiers())
        items.push_back({device_label(name), [&game, name, func_call] { set_device(game, name, func_call); }});
    items.push_back({"go back", func_call});
    menu->add_items(std::move(items));
    install(game, replace_call, menu);
}

// The steps run in a fixed order: the device is reopened, HRTF is applied again, the way back is
// taken, and only then is a failure spoken. An exception from either audio step is logged and
// never leaves this function.
void set_device(Game& game, const std::string& device, WayBack func_call) {
    // Stored first: when the device cannot be had now, the device watch keeps trying it.
    options::set("audio_device", device);
    // With the marker, the default is looked up now, so the reopen targets whatever the system
    // names at this moment.
    const std::string name = device == kSystemDefault ? al::get_default_all_device_specifier() : device;
    bool failed = false;
    try {
        game.audio_mngr->context.device().reopen(name);
    } catch (const std::exception& error) {
        logging::line("the audio output cannot move to '" + name + "': " + error.what());
        failed = true;
    }
    // Runs whether or not the reopen succeeded; a failure here is only logged and does not count
    // as a failed switch.
    try {
        game.audio_mngr->apply_hrtf_setting();
    } catch (const std::exception& error) {
        logging::line(std::string("the HRTF choice cannot be applied again after an output change: ") + error.what());
    }
    func_call();
    // After the way back, so that a menu title spoken on the way does not cut it off.
    if (failed) speak_device_failure(name);
}

// ---- capture -------------------------------------------------------------------------------------------

void input_menu(Game& game, WayBack func_call, Installer replace_call, State* parent, bool in_game) {
    // One capture object is made when the menu is built and shared by every item's callback, so
    // the listed devices and default stay those read at that moment.
    auto menu = new_menu(game, "select audio input", parent);
    auto capture = std::make_shared<al::CaptureExtension>();
    std::vector<MenuItem> items;
    items.push_back({"system default: " + device_label(capture->default_device),
                     [&game, func_call, parent, capture, in_game] {
                         set_input_device(game, kSystemDefault, func_call, parent, capture, in_game);
                     }});
    for (const std::string& name : capture->devices)
        items.push_back({device_label(name), [&game, name, func_call, parent, capture, in_game] {
                             set_input_device(game, name, func_call, parent, capture, in_game);
                         }});
    items.push_back({"go back", func_call});
    menu->add_items(std::move(items));
    install(game, replace_call, menu);
}

// The choice is stored before anything else, as in set_device, so it is kept even if the open
// below fails.
void set_input_device(Game& game, const std::string& device, WayBack func_call, State* parent,
                      std::shared_ptr<al::CaptureExtension> capture, bool in_game) {
    (void)game;
    options::set("audio_input_device", device);
    // The marker resolves to the capture object's default; with no capture object the marker text
    // itself is passed on as the name.
    const std::string name = device == kSystemDefault && capture ? capture->default_device : device;
    bool failed = false;
    // Outside the game the next recorder opens the stored choice itself.
    auto* gameplay = in_game ? dynamic_cast<Gameplay*>(parent) : nullptr;
    // The recorder is touched only when parent really is a Gameplay with a voice chat; any other
    // parent, or a false in_game, leaves only the stored option changed.
    if (gameplay && gameplay->voice_chat) {
        VoiceInput& recorder = *gameplay->voice_chat;
        // Choosing the input already open does nothing. Otherwise the old input is released first,
        // and a failed open does not reopen it.
        if (recorder.audio_input_name() != name) {
            recorder.release_audio_input();
            try {
                recorder.open_audio_input(name);
            } catch (const std::exception& error) {
                logging::line("the audio input cannot move to '" + name + "': " + error.what());
                failed = true;
            }
        }
    }
    func_call();
    if (failed) speak_device_failure(name);
}

// ---- HRTF ----------------------------------------------------------------------------------------------

void hrtf_model_menu(Game& game, WayBack func_call, Installer replace_call, State* parent) {
    // One item per model the manager reports, then Disable HRTF, which passes no model at all.
    auto menu = new_menu(game, "Select your HRTF model", parent);
    std::vector<MenuItem> items;
    for (const std::string& model : game.audio_mngr->hrtf.models())
        items.push_back({model, [&game, model, func_call] { set_hrtf_model(model, game, func_call); }});
    items.push_back({"Disable HRTF", [&game, func_call] { set_hrtf_model(std::nullopt, game, func_call); }});
    items.push_back({"go back", func_call});
    menu->add_items(std::move(items));
    install(game, replace_call, menu);
}

// A choice counts as refused when use throws, or when the model asked for is not the one now
// current; disabling is refused only by an exception. Example: asking for model A while the device
// keeps B is refused, stores nothing and speaks "using HRTF model B".
void set_hrtf_model(const std::optional<std::string>& model, Game& game, WayBack func_call) {
    al::Hrtf& hrtf = game.audio_mngr->hrtf;
    bool refused = false;
    try {
        hrtf.use(model);
        // The device may fall back to another model, or keep HRTF off, rather than fail.
        refused = model && hrtf.current_model() != model;
        if (refused) logging::line("the output device did not take the HRTF model '" + *model + "'");
    } catch (const std::exception& error) {
        logging::line("the output device refused the HRTF choice '" + model.value_or("None") + "': " + error.what());
        refused = true;
    }
    // A refused choice stores nothing: the setting keeps naming what last worked.
    if (!refused) options::set("hrtf_model", model ? Json(*model) : Json(nullptr));
    func_call();
    std::optional<std::string> in_use = refused ? hrtf.current_model() : model;
    speech::speak("using HRTF model " + in_use.value_or("None"));
}

// ---- Linux speech --------------------------------------------------------------------------------------

namespace {

using SpeechSetter = bool (SpeechSettings::*)(std::int64_t);

// One number prompt for the speech settings: its question, the SpeechSettings setter that reports
// whether the value was taken, the option key it is stored under, and whether "Done!" is spoken
// afterwards.
struct SpeechNumberPrompt {
    const char* text;
    SpeechSetter setter;
    const char* setting;
    bool says_done;
};

// func_call runs after every answer, whether it was accepted, refused or not a number, and always
// after any notice spoken for it.
void open_speech_number_prompt(Game& game, WayBack func_call, Installer replace_call, const SpeechNumberPrompt& prompt) {
    auto handler = [prompt, func_call](const std::string& answer) {
        if (std::optional<std::int64_t> number = values::typed_whole_number(answer)) {
            // A value the speech service refuses is logged there and not kept.
            if ((speech::linux_speaker().*prompt.setter)(*number)) {
                // Stored only when the setter accepted the number, so the option never holds a
                // value the speaker refused.
                options::set(prompt.setting, *number);
                if (prompt.says_done) speech::speak("Done!");
            }
        } else {
            speech::speak("Input a valid number please?");
        }
        func_call();
    };
    install(game, replace_call, game.input->run(prompt.text, false, "", handler));
}

}  // namespace

// Picking a module does not leave the menu: the item changes the module and stores it only when
// the speaker accepts it; only back runs func_call.
void linux_change_speech_module(Game& game, WayBack func_call, Installer replace_call, State* parent) {
    auto menu = new_menu(game, "Select your speech module", parent);
    auto set_module = [](const std::string& module) {
        if (speech::linux_speaker().set_output_module(module)) options::set("linux_speech_module", module);
    };
    std::vector<MenuItem> items;
    for (const std::string& module : speech::linux_speaker().list_output_modules())
        items.push_back({module, [set_module, module] { set_module(module); }});
    items.push_back({"back", func_call});
    menu->add_items(std::move(items));
    // Without an installer the menu is shown in place of the top, as every other builder does.
    install(game, replace_call, menu);
}

// Of the three number prompts, only the rate says "Done!".
void linux_change_rate(Game& game, WayBack func_call, Installer replace_call) {
    open_speech_number_prompt(game, std::move(func_call), std::move(replace_call),
                              {"Input the rate you want to set", &SpeechSettings::set_rate, "linux_speech_rate", true});
}

void linux_change_pitch(Game& game, WayBack func_call, Installer replace_call) {
    open_speech_number_prompt(game, std::move(func_call), std::move(replace_call),
                              {"Input the pitch you want to set", &SpeechSettings::set_pitch, "linux_speech_pitch", false});
}

void linux_change_volume(Game& game, WayBack func_call, Installer replace_call) {
    open_speech_number_prompt(game, std::move(func_call), std::move(replace_call),
                              {"Input the volume you want to set", &SpeechSettings::set_volume, "linux_speech_volume", false});
}

}  // namespace menus
