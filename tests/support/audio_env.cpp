/*
 * Gives audio tests a temporary working folder holding copied test sounds and a loopback
 * AudioManager whose output can be rendered and measured. ScopedWorkdir switches the working
 * directory for its lifetime, and `rms` turns rendered samples into a level from 0 to 1.
 */
#include "support/audio_env.h"

#include "options.h"

#include <cmath>

namespace fs = std::filesystem;

namespace test_support {

ScopedWorkdir::ScopedWorkdir(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
// Restoring ignores errors so the destructor cannot throw.
ScopedWorkdir::~ScopedWorkdir() {
    std::error_code ignored;
    fs::current_path(old_, ignored);
}

// An empty buffer gives 0, and the result is scaled to full scale, so samples all equal to 16384
// give 0.5.
double rms(const std::vector<std::int16_t>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (std::int16_t sample : samples) sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
}

// The working directory moves into the folder before the sounds are copied, so `add_sound` can use
// relative `data/...` paths. The manager is made last, after the options are initialised.
void AudioTest::SetUp() {
    options::reset_for_tests();
    options::initialize();
    fs::create_directories(folder.path() / "data");
    workdir = std::make_unique<ScopedWorkdir>(folder.path());
    add_sound("tone.ogg", "t/tone.ogg");
    add_sound("noise.ogg", "t/noise.ogg");
    add_sound("stereo.ogg", "t/stereo.ogg");
    add_sound("six_channels.ogg", "t/six_channels.ogg");
    mngr = make_loopback_manager();
}

// The manager goes before the working directory is restored, the reverse of the order SetUp built
// them in.
void AudioTest::TearDown() {
    mngr.reset();
    workdir.reset();
    options::reset_for_tests();
}

std::unique_ptr<AudioManager> AudioTest::make_loopback_manager() {
    // `hrtf_model` is set to null with saving turned off before the device opens, and the device
    // renders at `kRate`.
    options::set("hrtf_model", nullptr, false);
    return std::make_unique<AudioManager>(al::Device::open_loopback(kRate));
}

// Renders `kRate * ms / 1000` frames, the number for `ms` milliseconds, and returns their level.
double AudioTest::render_level(int ms) { return rms(mngr->context.device().render(kRate * ms / 1000)); }

void AudioTest::add_sound(const std::string& test_name, const std::string& data_path) {
    fs::path target = fs::path("data") / data_path;
    // When the working directory is not the test folder, the target is made absolute under the
    // folder, so the copy still lands in its data directory.
    if (!folder.path().empty() && fs::current_path() != folder.path()) target = folder.path() / target;
    fs::create_directories(target.parent_path());
    fs::copy_file(data_file("audio/" + test_name), target, fs::copy_options::overwrite_existing);
}

}  // namespace test_support
