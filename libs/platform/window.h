#pragma once
// The program's one window: 900 by 500 pixels, showing only the last spoken texts, white on
// black. Drawn on the window surface with SDL2_ttf; rendered lines are cached by their text.
// Works with SDL's dummy video driver (nothing reaches a screen, everything else runs).
#include "platform/event_pump.h"

#include <SDL.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct _TTF_Font;

class Window {
public:
    // Needs SDL's video subsystem. Throws std::runtime_error when the window cannot be made;
    // a missing font is logged once and the window then shows no text.
    Window(const std::string& caption, int width = 900, int height = 500, int font_size = 24);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Fills the window black and draws line i centred at (W div 2, H div 3 + 50 i). The
    // surface is sent to the screen only when the lines differ from what it shows, or after
    // `invalidate` (the window was exposed): an idle window costs next to nothing.
    void draw_lines(const std::vector<std::string>& lines);
    void invalidate() { shown_valid_ = false; }
    // False until the first draw and after `invalidate`: the window must be drawn again even
    // when its text has not changed.
    bool up_to_date() const { return shown_valid_; }
    // The lines the window shows now.
    const std::vector<std::string>& shown_lines() const { return shown_; }
    bool has_keyboard_focus() const;
    // Whether this frame should fetch the window system's events, and what the fetch found
    // (an idle window is asked only now and then; see platform/event_pump.h).
    bool events_due() const { return !pump_ || pump_->due(EventPump::now_ms()); }
    void events_fetched(bool got_events) {
        if (pump_) pump_->asked(EventPump::now_ms(), got_events);
    }
    // Test seam: a pump that watches a connection of the test's own.
    void set_event_pump_for_tests(std::unique_ptr<EventPump> pump) { pump_ = std::move(pump); }
    int width() const { return width_; }
    int height() const { return height_; }
    SDL_Window* get() const { return window_.get(); }
    std::string caption() const;

    // How many line images are cached now (for tests of the cache bound).
    std::size_t cached_lines() const { return cache_.size(); }
    // How many line images were rendered so far.
    std::size_t rendered_count() const { return rendered_count_; }

private:
    struct WindowDeleter {
        void operator()(SDL_Window* window) const;
    };
    struct FontDeleter {
        void operator()(_TTF_Font* font) const;
    };
    struct SurfaceDeleter {
        void operator()(SDL_Surface* surface) const;
    };
    using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

    SDL_Surface* line_image(const std::string& text);
    void prune_cache(const std::vector<std::string>& keep);

    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    std::unique_ptr<_TTF_Font, FontDeleter> font_;
    bool ttf_started_ = false;
    int width_;
    int height_;
    std::unordered_map<std::string, SurfacePtr> cache_;
    std::size_t rendered_count_ = 0;
    std::vector<std::string> shown_;  // what the surface holds now
    std::vector<SDL_Rect> drawn_;     // where its lines stand
    bool shown_valid_ = false;
    std::unique_ptr<EventPump> pump_;
};
