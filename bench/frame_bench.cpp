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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// CPU time of the calling thread, in microseconds.
double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Standard output to /dev/null while it lives, so that printed speech does not flood the report.
class QuietOutput {
public:
    QuietOutput() {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        null_ = open("/dev/null", O_WRONLY);
        dup2(null_, STDOUT_FILENO);
    }
    ~QuietOutput() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(null_);
    }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    int saved_ = -1;
    int null_ = -1;
};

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
    QuietOutput quiet;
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
    }
}
BENCHMARK(BM_FrameWithMainMenu)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Idle frames at the real frame rate, as the program runs them: each starts from a sleep to
// the next 60th of a second, with cold caches, so it costs far more than frames run back to
// back. The sleep itself is not counted (a bare loop that only sleeps pays it as well): only
// the frame's own work, from its start to the start of its tick. Run it under a real window
// (DISPLAY set, SDL_VIDEODRIVER=x11) to see the window system's share.
void BM_IdleFrameAtFrameRate(benchmark::State& state) {
    constexpr int kFrames = 360;
    QuietOutput quiet;
    Session session;
    Game& game = *session.game;
    // The first frames draw the window, and a window that just drew or had events asks the
    // window system every frame for a second; what is measured is the idle state after.
    game.clock.fixed_frame_ms.reset();
    for (int i = 0; i < 2 * game.framerate; ++i) game.loop_function();
    game.clock.fixed_frame_ms = 1000.0 / game.framerate;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / game.framerate));
    // Reading the thread's CPU time is a system call, itself far from free right after a
    // sleep: what an empty measurement reads is taken off.
    auto measure_after_sleeps = [&](auto&& work, std::vector<double>& results) {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            next += period;
            std::this_thread::sleep_until(next);
            const double start = thread_cpu_us();
            work();
            results.push_back(thread_cpu_us() - start);
        }
    };
    std::vector<double> empty_us;
    measure_after_sleeps([] {}, empty_us);
    std::vector<double> work_us;
    for (auto _ : state) measure_after_sleeps([&game] { game.loop_function(); }, work_us);
    auto mean = [](const std::vector<double>& values) {
        double total = 0;
        for (double value : values) total += value;
        return total / static_cast<double>(values.size());
    };
    auto percentile = [](std::vector<double> values, std::size_t percent) {
        std::sort(values.begin(), values.end());
        return values[values.size() * percent / 100];
    };
    const double overhead = percentile(empty_us, 50);
    state.counters["work_us_mean"] = mean(work_us) - overhead;
    state.counters["work_us_median"] = percentile(work_us, 50) - overhead;
    state.counters["work_us_p90"] = percentile(work_us, 90) - overhead;
    state.counters["measurement_us"] = overhead;
    // Percent of one core at 60 frames a second.
    state.counters["work_percent_of_core"] = (mean(work_us) - overhead) * game.framerate / 1e4;
}
BENCHMARK(BM_IdleFrameAtFrameRate)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
