/*
 * Isolates each test in a temporary HOME and config folder, resets and initializes the settings
 * store and clears the speech history. game() builds the Game lazily with a fixed 60 fps frame and
 * a capture opener that yields silent microphones. frame() sets that frame's length and injects
 * events before running one loop step; frames() repeats it. TearDown destroys the Game before it
 * resets settings and history.
 */
#include "support/game_driver.h"

#include "options.h"
#include "speech.h"

#include <cstdlib>

namespace test_support {

void GameTest::SetUp() {
    home_ = std::make_unique<TempDir>();
    // Both variables are set before options::initialize() runs below, so the store starts from the
    // test's own folders.
    setenv("HOME", home_->str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / ".config").c_str(), 1);
    options::reset_for_tests();
    options::initialize();
    speech::clear_history_for_tests();
}

void GameTest::TearDown() {
    game_.reset();
    options::reset_for_tests();
    speech::clear_history_for_tests();
}

namespace {

class SilentCapture : public CaptureInput {
public:
    explicit SilentCapture(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void start() override {}
    void stop() override {}
    int available_samples() const override { return 0; }
    void read_samples(std::int16_t*, int) override {}

private:
    std::string name_;
};

}  // namespace

Game& GameTest::game() {
    if (!game_) {
        game_ = std::make_unique<Game>();
        // 1000.0 / 60 is about 16.67 ms per frame.
        game_->clock.fixed_frame_ms = 1000.0 / 60;
        // A microphone that hears nothing, so that each game's voice recorder finds one.
        game_->capture_opener = [](const std::string& name) -> std::unique_ptr<CaptureInput> {
            return std::make_unique<SilentCapture>(name);
        };
    }
    return *game_;
}

FrameEnd GameTest::frame(Events events, double frame_ms) {
    Game& g = game();
    g.clock.fixed_frame_ms = frame_ms;
    g.inject_events(std::move(events));
    return g.loop_function();
}

FrameEnd GameTest::frames(int count, double frame_ms) {
    FrameEnd end = FrameEnd::running;
    // Stops at the first frame that does not return running: with count 10 and a quit on the third
    // frame, only three frames run and that result is returned.
    for (int i = 0; i < count && end == FrameEnd::running; ++i) end = frame({}, frame_ms);
    return end;
}

std::vector<std::string> GameTest::spoken() {
    std::vector<std::string> texts;
    for (const auto& entry : speech::history()) texts.push_back(entry.text);
    return texts;
}

std::string GameTest::last_spoken() {
    auto texts = spoken();
    // An empty string when nothing has been spoken.
    return texts.empty() ? std::string() : texts.back();
}

InputEvent press(SDL_Keycode key, std::string text, Uint16 mod) { return InputEvent::key_down(key, mod, std::move(text)); }
InputEvent release(SDL_Keycode key) { return InputEvent::key_up(key); }

}  // namespace test_support
