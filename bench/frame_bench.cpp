// One frame of the main thread with the main menu on top: the frame's own work, without the
// wait for the next tick (frames run back to back at a fixed frame time). Dummy video driver
// with the real window and its text, dummy audio output, printed speech to /dev/null.
// Run from the build folder (data/ beside it).
#include "game.h"
#include "menu.h"
#include "menus.h"
#include "options.h"
#include "platform/window.h"
#include "speech.h"

#include "bench_home.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

struct Session {
    BenchHome home;
    std::unique_ptr<Game> game;
    Session() {
        SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        game = std::make_unique<Game>(std::make_unique<Window>("Quorvane, version 0.33.5 \xCE\xB2"));
        game->clock.fixed_frame_ms = 1000.0 / 60;
        menus::main_menu(*game);
    }
    ~Session() {
        game.reset();
        SDL_Quit();
    }
};

// Range 0: an idle frame. Range 1: every frame moves in the menu (speech, a sound, new
// window text). Range 2: the same moves without the menu's sounds, to tell the frame's own
// work from the audio library's (frames back to back pile up sounds a real second never would).
void BM_FrameWithMainMenu(benchmark::State& state) {
    // Spoken lines go to standard output; while frames run it points at /dev/null, so they
    // do not flood the report.
    std::cout.flush();
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int null_output = open("/dev/null", O_WRONLY);
    dup2(null_output, STDOUT_FILENO);
    {
        Session session;
        Game& game = *session.game;
        const bool moving = state.range(0) >= 1;
        if (state.range(0) == 2) std::dynamic_pointer_cast<Menu>(game.top())->set_sounds();
        bool down = true;
        for (auto _ : state) {
            if (moving) {
                // Between the first two items, so every frame changes position and window text.
                game.inject_events({InputEvent::key_down(down ? SDLK_DOWN : SDLK_UP)});
                down = !down;
            }
            benchmark::DoNotOptimize(game.loop_function());
        }
        std::fflush(stdout);
    }
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(null_output);
}
BENCHMARK(BM_FrameWithMainMenu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
