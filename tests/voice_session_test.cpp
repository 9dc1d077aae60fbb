// Voice chat through the whole game: the game screen entered on a connection to a scripted
// server, a microphone of the test's own, push-to-talk through the key path, another player's
// voice played at their place and over the radio, and connections that come and go.
#include "audio/al_handles.h"
#include "audio_manager.h"
#include "consts.h"
#include "event_handeler.h"
#include "gameplay.h"
#include "map.h"
#include "menu.h"
#include "networking.h"
#include "objects/player.h"
#include "options.h"
#include "support/game_driver.h"
#include "support/game_server.h"
#include "voice_chat.h"

#include <opus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::eventually;
using test_support::GameServer;
using test_support::press;
using test_support::release;

constexpr int kBobChannel = 21;

// What the microphones of a game hear: a 440 Hz tone, as many samples as the test lets
// arrive. Counts the devices opened and let go.
struct ToneMic {
    std::mutex mutex;  // guards waiting and next_sample
    int waiting = 0;
    long long next_sample = 0;
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};

    void feed(int samples) {
        std::lock_guard lock(mutex);
        waiting += samples;
    }
};

class ToneCapture : public CaptureInput {
public:
    ToneCapture(std::shared_ptr<ToneMic> mic, std::string name) : mic_(std::move(mic)), name_(std::move(name)) {
        ++mic_->opened;
    }
    ~ToneCapture() override { ++mic_->closed; }
    std::string name() const override { return name_; }
    void start() override {}
    void stop() override {}
    int available_samples() const override {
        std::lock_guard lock(mic_->mutex);
        return mic_->waiting;
    }
    void read_samples(std::int16_t* samples, int count) override {
        std::lock_guard lock(mic_->mutex);
        for (int i = 0; i < count; ++i, ++mic_->next_sample)
            samples[i] = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 440 * mic_->next_sample / voice::kRate));
        mic_->waiting -= count;
    }

private:
    std::shared_ptr<ToneMic> mic_;
    std::string name_;
};

int decoded_samples(const std::string& packet) {
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(voice::kRate, 1, &error);
    std::vector<opus_int16> pcm(voice::kMaxDecodedSamples);
    const int samples = opus_decode(decoder, reinterpret_cast<const unsigned char*>(packet.data()),
                                    static_cast<opus_int32>(packet.size()), pcm.data(), voice::kMaxDecodedSamples, 0);
    opus_decoder_destroy(decoder);
    return samples;
}

class VoiceSessionTest : public test_support::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        game().capture_opener = [mic = mic](const std::string& name) -> std::unique_ptr<CaptureInput> {
            return std::make_unique<ToneCapture>(mic, name);
        };
    }

    // A new connection whose server has welcomed the user: the game screen is entered.
    std::shared_ptr<Client> join() {
        auto client = test_support::connect_polling_client(game(), server);
        server.send("connected", {{"username", "tester"}});
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(game().lock);
            return game().top() == client->event_handeler->gameplay;
        })) << "the game screen never came";
        return client;
    }

    EntityPtr spawn_speaker(Client& client, const std::string& name, int channel) {
        server.send("spawn_entity", {{"name", name}, {"x", 3}, {"y", 0}, {"z", 0}, {"voice_channel", channel},
                                     {"player", true}, {"beacon", false}});
        EntityPtr found;
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(game().lock);
            found = client.event_handeler->gameplay->map->entities.find(name);
            return found != nullptr;
        }));
        return found;
    }

    // Voice packets the server received from the client, in order.
    std::vector<std::string> voice_sent() const {
        std::vector<std::string> packets;
        for (const auto& message : server.messages())
            if (message.channel == consts::CHANNEL_VOICECHAT) packets.push_back(message.bytes);
        return packets;
    }

    std::size_t server_got(const std::string& event) const {
        std::size_t count = 0;
        for (const auto& name : server.events()) count += name == event;
        return count;
    }

    // G held while `count` frames of tone reach the microphone, then let go; the server has
    // them all when this returns.
    void talk(int count) {
        const std::size_t before = voice_sent().size();
        frame({press(SDLK_g)});
        mic->feed(count * voice::kFrameSamples);
        EXPECT_TRUE(eventually([&] { return voice_sent().size() >= before + count; }));
        frame({release(SDLK_g)});
        frames(3, 20);  // past the finish step, 40 ms after the release
    }

    // The server sends `packets` on the speaker's channel; returns once the client has
    // dispatched them all and the speaker's decoder has run every job.
    void relay(const std::vector<std::string>& packets, test_support::DispatchLog& dispatched, Entity& speaker) {
        const auto voice_dispatched = [&] {
            std::size_t count = 0;
            for (const auto& [event, channel] : dispatched.entries()) count += channel == kBobChannel;
            return count;
        };
        const std::size_t before = voice_dispatched();
        for (const auto& packet : packets) server.send_raw(kBobChannel, packet);
        ASSERT_TRUE(eventually([&] { return voice_dispatched() == before + packets.size(); }));
        ASSERT_TRUE(eventually([&] { return speaker.vc_compression->pending_jobs() == 0; }));
    }

    // Back in the main menu with the connection's client stopped.
    bool back_in_main_menu() {
        return eventually([&] {
            frame();
            std::lock_guard lock(game().lock);
            auto menu = std::dynamic_pointer_cast<Menu>(game().top());
            return menu && menu->title == "Main menu." && !game().network;
        });
    }

    std::shared_ptr<ToneMic> mic = std::make_shared<ToneMic>();
    GameServer server;
};

// A source that was started and has played out everything queued on it.
bool played_out(const al::Source& source) {
    return eventually([&] { return source.state() == AL_STOPPED && source.processed() == source.queued(); });
}

TEST_F(VoiceSessionTest, TwoSpeakersThroughAServer) {
    auto client = join();
    Gameplay& screen = *client->event_handeler->gameplay;

    talk(5);
    const std::vector<std::string> sent = voice_sent();
    ASSERT_EQ(sent.size(), 5u);
    for (const auto& packet : sent) EXPECT_EQ(decoded_samples(packet), voice::kFrameSamples);

    const EntityPtr bob = spawn_speaker(*client, "bob", kBobChannel);
    ASSERT_TRUE(bob && bob->vc_compression);
    frame();
    const int radio_silence = bob->radio_source->queued();
    test_support::DispatchLog dispatched(*client);

    const int before = bob->vc_source->queued();
    relay(sent, dispatched, *bob);
    EXPECT_GT(bob->vc_source->queued(), before);
    EXPECT_TRUE(played_out(*bob->vc_source)) << "bob's voice never played";
    EXPECT_EQ(bob->radio_source->queued(), radio_silence);

    // The radio needs both bob's radio and the user's own.
    struct Radios {
        bool bob, user, heard;
    };
    for (const Radios radios : {Radios{true, false, false}, Radios{false, true, false}, Radios{true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "bob " << radios.bob << ", user " << radios.user);
        server.send("has_radio", {{"channel", kBobChannel}, {"enable", radios.bob}});
        server.send("has_radio_self", {{"enable", radios.user}});
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(game().lock);
            return bob->has_radio == radios.bob && screen.player->has_radio == radios.user;
        }));
        relay(sent, dispatched, *bob);
        EXPECT_TRUE(played_out(*bob->vc_source));
        if (radios.heard) {
            EXPECT_GT(bob->radio_source->queued(), radio_silence);
            EXPECT_TRUE(played_out(*bob->radio_source)) << "the radio never played";
        } else {
            EXPECT_EQ(bob->radio_source->queued(), radio_silence);
            EXPECT_EQ(bob->radio_source->state(), AL_INITIAL);
        }
    }
}

// Whatever covers the game when its connection ends, the game's exit runs: the world, the
// microphone and every voice thread go, and the main menu stands alone.
TEST_F(VoiceSessionTest, ADisconnectUnderTicketScreensEndsTheGame) {
    const int threads = voice_chat_compression::live_threads();
    auto client = join();
    const std::shared_ptr<Gameplay> screen = client->event_handeler->gameplay;
    const EntityPtr bob = spawn_speaker(*client, "bob", kBobChannel);
    ASSERT_TRUE(bob && bob->vc_compression);
    for (int i = 0; i < 2; ++i) server.send("tickets_menu", {{"tickets", Json::array()}});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(game().lock);
        return game().stack.size() == 3;
    }));

    server.disconnect();
    ASSERT_TRUE(back_in_main_menu());
    EXPECT_EQ(game().stack.size(), 1u);
    EXPECT_TRUE(bob->destroyed) << "the old world goes on";
    EXPECT_EQ(mic->closed.load(), mic->opened.load()) << "the microphone outlived its game";
    EXPECT_EQ(voice_chat_compression::live_threads(), threads);
    EXPECT_EQ(screen->map->entities.find("bob"), nullptr);
}

// Alt+F4 empties the stack inside the frame; the program's end still ends the game as its exit
// does, before the program goes.
TEST_F(VoiceSessionTest, TheProgramsEndReleasesTheMicrophoneAndTheVoiceThreads) {
    const int threads = voice_chat_compression::live_threads();
    auto client = join();
    const EntityPtr bob = spawn_speaker(*client, "bob", kBobChannel);
    ASSERT_TRUE(bob && bob->vc_compression);
    EXPECT_EQ(frame({press(SDLK_F4, "", KMOD_LALT)}), FrameEnd::running);
    EXPECT_EQ(frame(), FrameEnd::program_ended);
    EXPECT_EQ(mic->closed.load(), mic->opened.load()) << "the microphone outlived the program";
    EXPECT_EQ(voice_chat_compression::live_threads(), threads);
    EXPECT_TRUE(bob->destroyed);
}

// A state over the world that counts its exits: every exit of the game screen exits it, before
// the world and the connection end.
class ExitProbe : public State {
public:
    ExitProbe(Game& game, std::atomic<int>& exits) : State(game), exits_(exits) {}
    void exit() override {
        ++exits_;
        State::exit();
    }

private:
    std::atomic<int>& exits_;
};

// A server that closes the connection as soon as the logout arrives: its disconnect reaches the
// frame after Alt+F4, before that frame finds the stack empty. The program ends all the same.
TEST_F(VoiceSessionTest, AltF4WithTheServerClosingAtOnceEndsTheProgram) {
    const int threads = voice_chat_compression::live_threads();
    auto client = join();
    const EntityPtr bob = spawn_speaker(*client, "bob", kBobChannel);
    ASSERT_TRUE(bob && bob->vc_compression);
    options::set("unsaved_until_exit", 5, false);
    EXPECT_EQ(frame({press(SDLK_F4, "", KMOD_LALT)}), FrameEnd::running);
    ASSERT_TRUE(server.wait_for("logout"));
    server.disconnect();
    ASSERT_TRUE(eventually([&] { return !game().queue.empty(); })) << "the disconnect never came";

    EXPECT_EQ(frame(), FrameEnd::program_ended);
    EXPECT_TRUE(game().stack.empty());
    const auto said = spoken();
    EXPECT_EQ(std::count(said.begin(), said.end(), "Main menu."), 0);
    EXPECT_EQ(mic->closed.load(), mic->opened.load()) << "the microphone outlived the program";
    EXPECT_EQ(voice_chat_compression::live_threads(), threads);
    EXPECT_TRUE(bob->destroyed);
    options::reset_for_tests();
    options::load();
    EXPECT_EQ(options::get("unsaved_until_exit"), 5);
}

// A "connected" that arrives once the program is ending does not put the game back: it is not
// entered again (no second microphone), and the program's end exits it once.
TEST_F(VoiceSessionTest, AConnectedAfterAltF4BringsNoScreenBack) {
    auto client = join();
    std::atomic<int> exits{0};
    {
        std::lock_guard lock(game().lock);
        client->event_handeler->gameplay->add_substate(std::make_shared<ExitProbe>(game(), exits));
    }
    test_support::DispatchLog dispatched(*client);
    EXPECT_EQ(frame({press(SDLK_F4, "", KMOD_LALT)}), FrameEnd::running);
    server.send("connected", {{"username", "tester"}});
    ASSERT_TRUE(dispatched.wait_count(1));
    {
        std::lock_guard lock(game().lock);
        EXPECT_TRUE(game().stack.empty());
    }
    EXPECT_EQ(frame(), FrameEnd::program_ended);
    EXPECT_EQ(mic->opened.load(), 1);
    EXPECT_EQ(mic->closed.load(), 1);
    EXPECT_EQ(exits.load(), 1);
}

// At the program's end the game's exit runs alone: the connection's thread, still busy with
// messages to write and events to hand over, has ended before it.
TEST_F(VoiceSessionTest, NoServerEventIsHandledDuringTheGamesExitAtTheEnd) {
    auto client = join();
    std::atomic<int> exits{0};
    std::atomic<int> handled_during_exit{0};
    {
        std::lock_guard lock(game().lock);
        client->event_handeler->gameplay->add_substate(std::make_shared<ExitProbe>(game(), exits));
        client->on_dispatched = [&](const std::string&, int) {
            if (exits > 0) ++handled_during_exit;
        };
    }
    EXPECT_EQ(frame({press(SDLK_F4, "", KMOD_LALT)}), FrameEnd::running);
    for (int i = 0; i < 300; ++i)
        client->put(std::function<void()>([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }));
    for (int i = 0; i < 300; ++i) server.send("has_radio_self", {{"enable", i % 2 == 0}});

    EXPECT_EQ(frame(), FrameEnd::program_ended);
    EXPECT_EQ(exits.load(), 1);
    EXPECT_EQ(handled_during_exit.load(), 0);
}

TEST_F(VoiceSessionTest, TenReconnectsLeaveNothingBehind) {
    const int threads = voice_chat_compression::live_threads();
    const int sources = al::Context::live_sources();
    const int buffers = al::Context::live_buffers();
    const std::vector<std::string> packets = [&] {
        // Packets as another client sends them: this client's own, caught by the server.
        auto client = join();
        talk(3);
        server.disconnect();
        EXPECT_TRUE(back_in_main_menu());
        return voice_sent();
    }();
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_TRUE(server.wait_disconnected());

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::weak_ptr<Client> watched;
        {
            auto client = join();
            watched = client;
            const EntityPtr bob = spawn_speaker(*client, "bob", kBobChannel);
            ASSERT_TRUE(bob && bob->vc_compression);
            {
                test_support::DispatchLog dispatched(*client);
                relay(packets, dispatched, *bob);
            }
            talk(1);
            if (round % 2 == 0) {
                server.disconnect();
            } else {
                // The in-game quit: the logout goes out and the server ends the connection.
                const std::size_t logouts = server_got("logout");
                frame({press(SDLK_ESCAPE)});
                frame({press(SDLK_DOWN)});
                frame({press(SDLK_RETURN)});
                ASSERT_TRUE(eventually([&] { return server_got("logout") == logouts + 1; }));
                server.disconnect();
            }
            ASSERT_TRUE(back_in_main_menu());
            EXPECT_TRUE(client->stop_requested());
            // Still held here, the game screen has let go of the microphone and its threads.
            EXPECT_EQ(mic->closed.load(), mic->opened.load()) << "the microphone outlived its game";
            // The speakers' decoders are joined by the audio engine, off the game lock.
            game().audio_mngr->finish_releases();
            EXPECT_EQ(voice_chat_compression::live_threads(), threads);
        }
        ASSERT_TRUE(server.wait_disconnected());
        EXPECT_TRUE(eventually([&] {
            frame();
            return watched.expired();
        })) << "the connection's client outlived it";
    }

    EXPECT_EQ(mic->opened.load(), 11);
    EXPECT_EQ(mic->closed.load(), mic->opened.load());
    EXPECT_EQ(voice_chat_compression::live_threads(), threads);
    // An empty screen in place of the main menu; the frames let the menus' music fade out and
    // the finished cues go.
    game().replace(std::make_shared<State>(game()));
    EXPECT_TRUE(eventually([&] {
        frame();
        return al::Context::live_sources() == sources && al::Context::live_buffers() == buffers;
    })) << al::Context::live_sources() - sources << " sources and " << al::Context::live_buffers() - buffers
        << " buffers left";
}

}  // namespace
