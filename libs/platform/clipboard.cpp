#include "platform/clipboard.h"

#include "log.h"

#include <SDL.h>

#include <memory>

namespace clipboard {

void put(const std::string& text) {
    if (SDL_SetClipboardText(text.c_str()) != 0) {
        logging::line(std::string("clipboard: cannot set the text: ") + SDL_GetError());
    }
}

std::string get() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        logging::line("clipboard: the video subsystem is not running");
        return "";
    }
    // SDL hands out a copy that the caller frees, and "" (not null) when there is no text.
    std::unique_ptr<char, decltype(&SDL_free)> text(SDL_GetClipboardText(), &SDL_free);
    return text ? std::string(text.get()) : std::string();
}

}  // namespace clipboard
