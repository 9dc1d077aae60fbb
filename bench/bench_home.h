#pragma once
// No display, no sound card, printed speech and a throw-away settings folder for a benchmark,
// set before any library reads them; a fresh settings store on top of it.
#include "audio_manager.h"
#include "game.h"
#include "options.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

class BenchHome {
public:
    BenchHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("ALSOFT_DRIVERS", "null", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("QUORVANE_SPEECH", "print", 1);
        setenv("QUORVANE_SETTINGS_KEY", "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=", 1);
        options::reset_for_tests();
        options::initialize();
    }
    ~BenchHome() {
        options::reset_for_tests();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

private:
    std::string home_;
};

// The game's audio engine moved onto a loopback device, which mixes only when asked: the
// benchmark is the sound card, and no output thread of its own mixes (or spends CPU) meanwhile.
inline void use_loopback(Game& game, int rate) {
    game.direct_soundgroup.reset();
    game.audio_mngr.reset();
    options::set("hrtf_model", nullptr, false);
    game.audio_mngr = std::make_shared<AudioManager>(al::Device::open_loopback(rate));
    game.direct_soundgroup = game.audio_mngr->create_soundgroup(true);
}
