#include "platform/window.h"

#include "log.h"

#include <SDL_ttf.h>

#include <stdexcept>

namespace {

#ifndef QUORVANE_FONT_PATH
#define QUORVANE_FONT_PATH "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#endif

// Past this many rendered lines the cache keeps only what is on screen.
constexpr std::size_t kCacheLimit = 64;

}  // namespace

void Window::WindowDeleter::operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
void Window::FontDeleter::operator()(_TTF_Font* font) const { TTF_CloseFont(font); }
void Window::SurfaceDeleter::operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }

Window::Window(const std::string& caption, int width, int height, int font_size) : width_(width), height_(height) {
    window_.reset(SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                   SDL_WINDOW_SHOWN));
    if (!window_) throw std::runtime_error(std::string("The window could not be opened: ") + SDL_GetError());
    pump_ = std::make_unique<EventPump>(window_.get());
    if (TTF_Init() != 0) {
        logging::line(std::string("Text rendering is not available: ") + TTF_GetError());
        return;
    }
    ttf_started_ = true;
    font_.reset(TTF_OpenFont(QUORVANE_FONT_PATH, font_size));
    if (!font_) logging::line(std::string("The window font could not be loaded: ") + TTF_GetError());
}

Window::~Window() {
    cache_.clear();
    font_.reset();
    if (ttf_started_) TTF_Quit();
}

std::string Window::caption() const { return SDL_GetWindowTitle(window_.get()); }

bool Window::has_keyboard_focus() const { return SDL_GetKeyboardFocus() == window_.get(); }

SDL_Surface* Window::line_image(const std::string& text) {
    if (text.empty() || !font_) return nullptr;
    auto found = cache_.find(text);
    if (found != cache_.end()) return found->second.get();
    SurfacePtr blended(TTF_RenderUTF8_Blended(font_.get(), text.c_str(), SDL_Color{255, 255, 255, 255}));
    if (!blended) return nullptr;
    ++rendered_count_;
    // Composed once onto black in the window's own pixel format, so that drawing the line
    // every time after is a plain copy, with no blending and no conversion.
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (!surface) return nullptr;
    SurfacePtr image(SDL_CreateRGBSurfaceWithFormat(0, blended->w, blended->h, surface->format->BitsPerPixel,
                                                    surface->format->format));
    if (!image) return nullptr;
    SDL_FillRect(image.get(), nullptr, SDL_MapRGB(image->format, 0, 0, 0));
    SDL_BlitSurface(blended.get(), nullptr, image.get(), nullptr);
    return cache_.emplace(text, std::move(image)).first->second.get();
}

void Window::prune_cache(const std::vector<std::string>& keep) {
    if (cache_.size() <= kCacheLimit) return;
    for (auto it = cache_.begin(); it != cache_.end();) {
        bool shown = false;
        for (const auto& line : keep) shown = shown || line == it->first;
        it = shown ? std::next(it) : cache_.erase(it);
    }
}

void Window::draw_lines(const std::vector<std::string>& lines) {
    if (shown_valid_ && lines == shown_) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
    if (!surface) return;
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    // Only the places where lines stood and now stand change; clearing and sending the whole
    // window each time would cost more than everything else a frame does.
    std::vector<SDL_Rect> changed;
    if (!shown_valid_) {
        SDL_FillRect(surface, nullptr, black);
        changed.push_back(SDL_Rect{0, 0, surface->w, surface->h});
    } else {
        for (const SDL_Rect& old_place : drawn_) SDL_FillRect(surface, &old_place, black);
        changed = drawn_;
    }
    drawn_.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SDL_Surface* image = line_image(lines[i]);
        if (!image) continue;
        SDL_Rect place{width_ / 2 - image->w / 2, height_ / 3 + 50 * static_cast<int>(i) - image->h / 2, image->w,
                       image->h};
        SDL_BlitSurface(image, nullptr, surface, &place);  // clips `place` to the surface
        drawn_.push_back(place);
        changed.push_back(place);
    }
    if (shown_valid_) SDL_UpdateWindowSurfaceRects(window_.get(), changed.data(), static_cast<int>(changed.size()));
    else SDL_UpdateWindowSurface(window_.get());
    // Sending may have read events from the server into a queue the connection no longer shows.
    if (pump_) pump_->drew(EventPump::now_ms());
    prune_cache(lines);
    shown_ = lines;
    shown_valid_ = true;
}
