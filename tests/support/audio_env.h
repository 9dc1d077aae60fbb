#pragma once
// Fixtures for the audio engine's tests: a fresh working folder with its own data/ (so that
// fetched sounds never land in the source tree), a manager on a loopback device that renders
// only when asked (so no sound ends before the test lets time pass), and level measuring.
#include "audio_manager.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// Changes the working folder for the life of the object.
class ScopedWorkdir {
public:
    explicit ScopedWorkdir(const std::filesystem::path& folder);
    ~ScopedWorkdir();
    ScopedWorkdir(const ScopedWorkdir&) = delete;
    ScopedWorkdir& operator=(const ScopedWorkdir&) = delete;

private:
    std::filesystem::path old_;
};

// Root-mean-square level of 16-bit samples, 0 to 1.
double rms(const std::vector<std::int16_t>& samples);

class AudioTest : public ::testing::Test {
protected:
    static constexpr int kRate = 48000;

    void SetUp() override;
    void TearDown() override;

    // A manager on a loopback device, HRTF off, with the current settings.
    std::unique_ptr<AudioManager> make_loopback_manager();
    // Lets `ms` of audio time pass and gives the level of what was heard.
    double render_level(int ms);
    // Copies a test sound from tests/data/audio into the working folder's data/.
    void add_sound(const std::string& test_name, const std::string& data_path);

    TempDir folder;
    std::unique_ptr<ScopedWorkdir> workdir;
    std::unique_ptr<AudioManager> mngr;
};

}  // namespace test_support
