// Program entry of the Quorvane client.
#include "consts.h"
#include "game.h"
#include "log.h"
#include "options.h"
#include "platform/std_streams.h"
#include "platform/termination.h"
#include "platform/window.h"
#include "speech.h"
#include "version.h"

#include <SDL.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// SDL's subsystems for the program's lifetime.
class SdlSession {
public:
    SdlSession() {
        // Termination signals are ours (they end the program cleanly); SDL would turn them
        // into a quit event that nothing acts on.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
            throw std::runtime_error(std::string("SDL could not start: ") + SDL_GetError());
    }
    ~SdlSession() { SDL_Quit(); }
    SdlSession(const SdlSession&) = delete;
    SdlSession& operator=(const SdlSession&) = delete;
};

std::string window_caption() { return consts::TITLE + ", version " + version::number_text() + " " + version::note; }

}  // namespace

int main(int argc, char** argv) {
    std_streams::redirect_to("quorvane.log");
    termination::install_handlers();
    const std::vector<std::string> words(argv, argv + argc);
    try {
        options::set_command_line(words);
        options::initialize();
    } catch (const std::exception& error) {
        logging::line(std::string("Quorvane cannot start: the settings cannot be opened: ") + error.what());
        speech::speak("Quorvane cannot start. The reason is in quorvane.log.");
        return 2;
    }
    try {
        SdlSession sdl;
        // Keys bring their typed text with them (folded into the key-down by the frame).
        SDL_StartTextInput();
        int status = 0;
        {
            Game game(std::make_unique<Window>(window_caption(), 900, 500));
            game.command_line = words;
            try {
                game.start();
            } catch (const std::exception& error) {
                // A failed start still leaves the settings and key bindings saved.
                logging::line(std::string("Quorvane stops during start-up: ") + error.what());
                game.shutdown();
                return 1;
            }
            status = game.loop();
        }
        return status;
    } catch (const std::exception& error) {
        logging::line(std::string("Quorvane cannot start: ") + error.what());
        speech::speak("Quorvane cannot start. The reason is in quorvane.log.");
        return 1;
    }
}
