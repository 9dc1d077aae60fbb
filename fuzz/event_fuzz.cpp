// Fuzz target: arbitrary bytes on an arbitrary channel through the network client's decoding
// and dispatch, with a live Game around it, then one frame so that whatever the handlers queued
// for the main thread runs too. The first byte of an input is the channel, the rest the packet.
#include "buffer.h"
#include "event_handeler.h"
#include "game.h"
#include "gameplay.h"
#include "networking.h"
#include "options.h"
#include "speech.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Inputs between two rebuilds of the session, so what events pile up (buffer items, speech
// history, commands for a stopped client) stays bounded.
constexpr int kInputsPerSession = 2000;
// A port on this machine where nothing answers: the client never leaves 127.0.0.1.
constexpr int kSilentPort = 9;

struct Session {
    std::unique_ptr<Game> game;
    std::shared_ptr<Client> client;
    int inputs = 0;

    Session() {
        game = std::make_unique<Game>();
        game->clock.fixed_frame_ms = 1000.0 / 60;
        client = std::make_shared<Client>(*game, "127.0.0.1", kSilentPort);
        game->network = client;
        game->append(std::make_shared<State>(*game));
    }
    ~Session() {
        // Screens first (they hold sound groups and clients), then the client and the game.
        game->exit();
        client.reset();
        game->network.reset();
        game.reset();
    }

    // Drops what one input left open: server menus and prompts, screens pushed over the base.
    void tidy() {
        std::lock_guard lock(game->lock);
        auto& gameplay = *client->event_handeler->gameplay;
        while (!gameplay.substates.empty()) gameplay.pop_last_substate();
        while (game->stack.size() > 3) game->pop();
        if (game->stack.empty()) game->append(std::make_shared<State>(*game));
    }
};

std::unique_ptr<Session> session;

void prepare_environment() {
    const auto home = std::filesystem::temp_directory_path() / ("quorvane-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(home / "bin");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // No browser can be started: the agreement page event only logs that it could not open.
    setenv("PATH", (home / "bin").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("QUORVANE_SPEECH", "print", 1);
    setenv("QUORVANE_WEB_URL", "http://127.0.0.1:9", 1);
    setenv("QUORVANE_SETTINGS_KEY", "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=", 1);
    options::initialize();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepare_environment();
    std::atexit([] { session.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (!session || session->inputs >= kInputsPerSession) {
        session.reset();
        buffer::reset_for_tests();
        speech::clear_history_for_tests();
        session = std::make_unique<Session>();
    }
    ++session->inputs;
    const int channel = data[0];
    const std::string_view packet(reinterpret_cast<const char*>(data + 1), size - 1);
    session->client->handle_packet(channel, packet);
    session->tidy();
    session->game->loop_function();
    return 0;
}
