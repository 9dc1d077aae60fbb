/*
 * Tests the window against the SDL video subsystem, started and shut down around each test: its
 * fixed size and caption, white text on black at fixed rows, and a cache of rendered text images.
 * The cache renders each distinct non-empty text once, reuses it across draws and stays bounded as
 * the texts change.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>

namespace {

class WindowTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    // Whether any pixel of the row band around `y` is lit.
    static bool lit_near(SDL_Window* window, int y) {
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        for (int row = y - 8; row <= y + 8; ++row)
            for (int x = 0; x < surface->w; ++x) {
                Uint32 pixel = 0;
                // Reads 4 bytes per pixel, and steps rows by pitch, since a row may be padded
                // beyond its visible width.
                std::memcpy(&pixel, static_cast<Uint8*>(surface->pixels) + row * surface->pitch + x * 4, 4);
                Uint8 r, g, b;
                SDL_GetRGB(pixel, surface->format, &r, &g, &b);
                if (r > 128 && g > 128 && b > 128) return true;
            }
        return false;
    }
};

}  // namespace

TEST_F(WindowTest, CaptionAndSize) {
    Window window("Quorvane, version 0.33.5 \xCE\xB2");
    int w = 0, h = 0;
    SDL_GetWindowSize(window.get(), &w, &h);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 500);
    EXPECT_EQ(window.caption(), "Quorvane, version 0.33.5 \xCE\xB2");
}

TEST_F(WindowTest, LinesAreDrawnWhiteOnBlackAtTheirRows) {
    Window window("test");
    window.draw_lines({"Main menu.", "Login"});
    // The first line lies near row 166 and the next 50 rows lower; a third row at 266 and the top
    // band stay dark.
    EXPECT_TRUE(lit_near(window.get(), 166));
    EXPECT_TRUE(lit_near(window.get(), 216));
    EXPECT_FALSE(lit_near(window.get(), 266));
    EXPECT_FALSE(lit_near(window.get(), 40));
}

TEST_F(WindowTest, EachTextIsRenderedOnceWhileItStaysCached) {
    Window window("test");
    window.draw_lines({"one", "two"});
    window.draw_lines({"one", "two"});
    window.invalidate();
    window.draw_lines({"two", "one", "three"});
    // Three: the repeated draw and the draw after invalidate reuse the images of "one" and "two",
    // so only "three" is new.
    EXPECT_EQ(window.rendered_count(), 3u);
    window.draw_lines({"", "three"});  // an empty line has no image
    EXPECT_EQ(window.rendered_count(), 3u);
}

TEST_F(WindowTest, CacheStaysBoundedAsTextsChange) {
    Window window("test");
    for (int i = 0; i < 500; ++i) window.draw_lines({"line " + std::to_string(i)});
    // 500 distinct texts would leave 500 images without a bound; at most 65 remain cached.
    EXPECT_LE(window.cached_lines(), 65u);
}
