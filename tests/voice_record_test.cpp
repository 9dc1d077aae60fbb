// The push-to-talk recorder fed through a capture device of the test's own, and the keys that
// drive it in the game.
#include "voice_record.h"

#include "audio/soundgroup.h"
#include "audio_manager.h"
#include "game.h"
#include "gameplay.h"
#include "options.h"
#include "support/game_server.h"
#include "support/handler_fixture.h"
#include "support/held_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
// Generous for a loaded machine, quick when all is well.
bool eventually(const std::function<bool()>& done) { return test_support::eventually(done, 10s); }

// What the recorder's capture device holds, shared with the test.
struct FakeMic {
    std::mutex mutex;
    int waiting = 0;
    bool started = false;
    int read = 0;
};

class FakeCapture : public CaptureInput {
public:
    explicit FakeCapture(std::shared_ptr<FakeMic> mic) : mic_(std::move(mic)) {}
    std::string name() const override { return "test mic"; }
    void start() override { std::lock_guard l(mic_->mutex); mic_->started = true; }
    void stop() override { std::lock_guard l(mic_->mutex); mic_->started = false; }
    int available_samples() const override { std::lock_guard l(mic_->mutex); return mic_->waiting; }
    void read_samples(std::int16_t* samples, int count) override {
        std::lock_guard l(mic_->mutex);
        std::fill_n(samples, count, std::int16_t{1000});
        mic_->waiting -= count;
        mic_->read += count;
    }

private:
    std::shared_ptr<FakeMic> mic_;
};

struct Sent {
    std::mutex mutex;
    int packets = 0;
    int count() { std::lock_guard l(mutex); return packets; }
};

CaptureOpener opener_for(std::shared_ptr<FakeMic> mic) {
    return [mic](const std::string& name) -> std::unique_ptr<CaptureInput> {
        if (name != "test mic") throw al::InvalidDeviceError("no such device");
        return std::make_unique<FakeCapture>(mic);
    };
}

class VoiceRecordTest : public ::testing::Test {
protected:
    void SetUp() override { options::reset_for_tests(); }
    void TearDown() override {
        recorder.reset();
        options::reset_for_tests();
    }
    void make(const std::string& name = "test mic") {
        recorder = std::make_unique<VoiceChatRecord>(opener_for(mic), name, [this](std::string packet) {
            EXPECT_LE(packet.size(), voice::kMaxPacketBytes);
            std::lock_guard l(sent->mutex);
            ++sent->packets;
        });
    }
    void feed(int samples) {
        std::lock_guard l(mic->mutex);
        mic->waiting += samples;
    }

    std::shared_ptr<FakeMic> mic = std::make_shared<FakeMic>();
    std::shared_ptr<Sent> sent = std::make_shared<Sent>();
    std::unique_ptr<VoiceChatRecord> recorder;
};

TEST_F(VoiceRecordTest, TheFinishSendsOneWholeFrameOrDropsWhatIsLess) {
    struct Case {
        int waiting, packets, left;
    };
    for (const Case c : {Case{959, 0, 0}, Case{960, 1, 0}, Case{1919, 1, 959}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.waiting);
        mic = std::make_shared<FakeMic>();
        sent = std::make_shared<Sent>();
        make();
        feed(c.waiting);
        recorder->voice_chat_finish();
        recorder->close();
        EXPECT_EQ(sent->count(), c.packets);
        EXPECT_EQ(mic->waiting, c.left);
    }
}

TEST_F(VoiceRecordTest, WhileTalkingEachFrameIsSentAndTheCloseSendsWhatIsQueued) {
    make();
    recorder->start_capture();
    feed(960 * 5 + 100);
    ASSERT_TRUE(eventually([&] { return mic->read == 960 * 5; }));
    recorder->close();
    recorder->close();
    EXPECT_EQ(sent->count(), 5);
    EXPECT_EQ(mic->read % voice::kFrameSamples, 0);
}

TEST_F(VoiceRecordTest, WithTheMicrophoneOffNothingIsTaken) {
    options::set("microphone", false, false);
    make();
    recorder->start_capture();
    feed(960 * 3);
    std::this_thread::sleep_for(30ms);
    recorder->close();
    EXPECT_EQ(mic->read, 0);
    EXPECT_EQ(sent->count(), 0);
}

TEST_F(VoiceRecordTest, AMissingDeviceIsSaidOnceAndTheRecorderRunsWithout) {
    make("no mic");
    EXPECT_FALSE(recorder->has_audio_input());
    EXPECT_EQ(recorder->audio_input_name(), std::nullopt);
    recorder->open_audio_input("test mic");
    EXPECT_EQ(recorder->audio_input_name(), "test mic");
}

TEST_F(VoiceRecordTest, TenRecordersLeaveNoThreadBehind) {
    const int before = voice_chat_compression::live_threads();
    for (int i = 0; i < 10; ++i) {
        make();
        recorder->release();
        EXPECT_FALSE(recorder->has_audio_input());
    }
    recorder.reset();
    EXPECT_EQ(voice_chat_compression::live_threads(), before);
}

// ---- the keys --------------------------------------------------------------------------------------

class VoiceKeysTest : public test_support::HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // Frames, and with them the delayed calls, run only while a screen is on the stack.
        game().append(std::make_shared<State>(game()));
        auto record = std::make_shared<VoiceChatRecord>(opener_for(mic), "test mic", [this](std::string) {
            std::lock_guard l(sent->mutex);
            ++sent->packets;
        });
        std::lock_guard lock(game().lock);
        gameplay().voice_chat = record;
        recorder = record.get();
    }
    void TearDown() override {
        gameplay().close_recorder();
        HandlerTest::TearDown();
    }
    // The cue sounds playing in the direct group, as (file, volume).
    std::vector<std::pair<al::Buffer*, double>> cues() {
        std::vector<std::pair<al::Buffer*, double>> found;
        for (const auto& sound : game().direct_soundgroup->unlabeled_sources)
            if (sound->source()) found.emplace_back(sound->source()->buffer().get(), sound->volume);
        return found;
    }
    al::Buffer* file(const std::string& path) { return game().audio_mngr->load_buffer(path).get(); }
    void press_key() { std::lock_guard lock(game().lock); gameplay().voice_chat_start(0); }
    void release_key() { std::lock_guard lock(game().lock); gameplay().voice_chat_stop(0); }
    // One in-world frame of the game screen, which is not on the stack: frames of the game
    // meanwhile are frames in which another screen stood above it.
    void world(const Events& events = {}) {
        std::lock_guard lock(game().lock);
        gameplay().input = held;
        gameplay().update(events);
    }
    // Push-to-talk pressed and held in the world.
    void talk() {
        held->keys = {SDLK_g};
        world({test_support::press(SDLK_g)});
        ASSERT_TRUE(recorder->recording);
    }

    std::shared_ptr<FakeMic> mic = std::make_shared<FakeMic>();
    std::shared_ptr<Sent> sent = std::make_shared<Sent>();
    VoiceChatRecord* recorder = nullptr;
    std::shared_ptr<test_support::HeldInput> held = std::make_shared<test_support::HeldInput>();
};

TEST_F(VoiceKeysTest, PressAndReleaseGiveTheirCuesAndTheFinishComesAfterFortyMilliseconds) {
    press_key();
    EXPECT_TRUE(mic->started);
    EXPECT_TRUE(recorder->recording);
    ASSERT_EQ(cues().size(), 1u);
    EXPECT_EQ(cues()[0], std::make_pair(file("ui/voxon.ogg"), 20.0));
    release_key();
    EXPECT_FALSE(mic->started);
    EXPECT_FALSE(recorder->recording);
    ASSERT_EQ(cues().size(), 2u);
    EXPECT_EQ(cues()[1], std::make_pair(file("ui/voxoff.ogg"), 100.0));
    {
        std::lock_guard l(mic->mutex);
        mic->waiting = 1000;
    }
    frames(1, 30);
    EXPECT_EQ(mic->waiting, 1000);  // not before 40 ms
    frames(1, 20);
    EXPECT_EQ(mic->waiting, 40);
    recorder->close();
    EXPECT_EQ(sent->count(), 1);
}

TEST_F(VoiceKeysTest, APressWithinFortyMillisecondsOfTheReleaseKeepsTheNewTalkWhole) {
    press_key();
    release_key();
    frames(1, 20);
    press_key();
    EXPECT_TRUE(mic->started);
    EXPECT_EQ(cues().size(), 3u);
    {
        std::lock_guard l(mic->mutex);
        mic->waiting = 500;
    }
    frames(3, 20);
    // The finish found the key held again and left the new talk's first samples alone.
    EXPECT_EQ(mic->waiting, 500);
    {
        std::lock_guard l(mic->mutex);
        mic->waiting = 1000;
    }
    ASSERT_TRUE(eventually([&] { return sent->count() == 1; }));
    EXPECT_EQ(mic->read, 960);
}

TEST_F(VoiceKeysTest, AReleaseWithTheGateShutStillEndsTheTalkingSilently) {
    press_key();
    options::set("voice_chat", false, false);
    {
        std::lock_guard l(mic->mutex);
        mic->waiting = 1500;
    }
    release_key();
    EXPECT_FALSE(mic->started);
    EXPECT_FALSE(recorder->recording);
    EXPECT_EQ(cues().size(), 1u);
    EXPECT_EQ(mic->waiting, 0);
    frames(5, 20);
    recorder->close();
    EXPECT_EQ(sent->count(), 0);
}

TEST_F(VoiceKeysTest, WithTheMicrophoneOffThePressDoesNothing) {
    options::set("microphone", false, false);
    press_key();
    EXPECT_FALSE(mic->started);
    EXPECT_TRUE(cues().empty());
}

// The talk key let go inside a screen opened over the world, also in the same frame as the key
// that closes it: the release reaches the world at once and ends the talking as any release does.
TEST_F(VoiceKeysTest, ATalkKeyLetGoInsideAScreenOverTheWorldEndsTheTalkingThere) {
    using test_support::press;
    using test_support::release;
    const struct {
        const char* screen;
        SDL_Keycode opener;
        Events let_go;
    } cases[] = {
        {"the volume mixer", SDLK_F7, {release(SDLK_F7), release(SDLK_g)}},
        {"the exit question", SDLK_ESCAPE, {release(SDLK_ESCAPE), release(SDLK_g)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        talk();
        world({press(c.opener)});
        ASSERT_EQ(gameplay().substates.size(), 1u);
        held->keys.clear();
        world(c.let_go);
        EXPECT_FALSE(recorder->recording);
        EXPECT_FALSE(mic->started);
        EXPECT_EQ(cues().back(), std::make_pair(file("ui/voxoff.ogg"), 100.0));
        std::lock_guard lock(game().lock);
        gameplay().substates.clear();
    }
}

// Where no release reaches the world (a sub-state that takes every key, a screen above it on the
// stack), the first frame in which it has the keys again ends the talking: the microphone
// stops, what it still holds is dropped, and no cue sounds for a release that was not heard.
TEST_F(VoiceKeysTest, ATalkKeyLetGoWhereTheWorldDidNotSeeItStopsTheMicrophoneSilently) {
    std::vector<std::string> sub_log;
    const std::vector<std::pair<std::string, std::function<void()>>> covers = {
        {"a sub-state that takes every key",
         [&] {
             auto sub = std::make_shared<test_support::RecordingState>(game(), "sub", sub_log);
             sub->result = ScreenResult(true);
             gameplay().add_substate(sub);
             world();
             held->keys.clear();
             world({test_support::release(SDLK_g)});
             std::lock_guard lock(game().lock);
             gameplay().pop_last_substate();
         }},
        {"a screen above", [&] {
             frames(2);
             held->keys.clear();
             frames(1);
         }},
    };
    for (const auto& [name, cover] : covers) {
        SCOPED_TRACE(name);
        talk();
        const std::size_t cues_before = cues().size();
        cover();
        {
            std::lock_guard l(mic->mutex);
            // Less than a frame, which the capture thread leaves waiting.
            mic->waiting = 500;
        }
        ASSERT_TRUE(recorder->recording) << "nothing ends the talking before the world has the keys";
        world();
        EXPECT_FALSE(recorder->recording);
        EXPECT_FALSE(mic->started);
        EXPECT_EQ(mic->waiting, 0);
        EXPECT_EQ(cues().size(), cues_before);
    }
    frames(5, 20);
    recorder->close();
    EXPECT_EQ(sent->count(), 0);
}

// A screen pushed over the game (a ticket screen) hides the talk key's release from it, so
// the talking ends as the screen comes, not when it goes.
TEST_F(VoiceKeysTest, AScreenPushedOverTheGameEndsTheTalkingAtOnce) {
    talk();
    const std::size_t cues_before = cues().size();
    {
        std::lock_guard lock(game().lock);
        game().stack.push_back(handler->gameplay);
        game().append(std::make_shared<State>(game()));
    }
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(mic->started);
    EXPECT_EQ(cues().size(), cues_before);
    {
        std::lock_guard lock(game().lock);
        game().pop();
        std::erase(game().stack, StackEntry(handler->gameplay));
    }
    frames(5, 20);
    recorder->close();
    EXPECT_EQ(sent->count(), 0);
}

}  // namespace
