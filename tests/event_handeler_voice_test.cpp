// Voice packets and the radio events, handled as the dispatch does: under the game lock.
#include "event_handeler.h"

#include "game.h"
#include "gameplay.h"
#include "map.h"
#include "objects/player.h"
#include "options.h"
#include "support/handler_fixture.h"
#include "voice_chat.h"

#include <opus.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string one_packet() {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(voice::kRate, 1, OPUS_APPLICATION_VOIP, &error);
    std::int16_t frame[voice::kFrameSamples] = {};
    for (int i = 0; i < voice::kFrameSamples; ++i) frame[i] = static_cast<std::int16_t>((i % 100) * 200 - 10000);
    unsigned char out[4000];
    const int n = opus_encode(encoder, frame, voice::kFrameSamples, out, sizeof out);
    opus_encoder_destroy(encoder);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

class VoiceEventsTest : public test_support::HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        game().append(std::make_shared<State>(game()));
        call(&EventHandeler::connected, {{"username", "tester"}});
    }
    EntityPtr spawn(const std::string& name, int channel, bool player = true) {
        call(&EventHandeler::spawn_entity,
             {{"name", name}, {"x", 1}, {"y", 2}, {"z", 0}, {"voice_channel", channel}, {"player", player}});
        return gameplay().map->entities.find(name);
    }
    void voice(int channel) {
        std::lock_guard lock(game().lock);
        handler->process_voice_data(one_packet(), channel);
    }
    // Waits until the speaker's decoder has nothing left to do.
    static void settle(Entity& entity) {
        for (int i = 0; i < 10000 && entity.vc_compression && entity.vc_compression->pending_jobs() > 0; ++i)
            std::this_thread::sleep_for(1ms);
    }
};

TEST_F(VoiceEventsTest, TheRadioEventsAreInTheTable) {
    EXPECT_TRUE(EventHandeler::find("has_radio"));
    EXPECT_TRUE(EventHandeler::find("has_radio_self"));
}

TEST_F(VoiceEventsTest, APacketPlaysAtTheSpeakerAndOverTheRadioOnlyWithBothFlags) {
    const EntityPtr bob = spawn("bob", 21);
    ASSERT_TRUE(bob && bob->vc_compression);
    call(&EventHandeler::has_radio, {{"channel", 21}, {"enable", true}});
    EXPECT_TRUE(bob->has_radio);
    voice(21);
    settle(*bob);
    // The frame comes behind the jitter silence.
    EXPECT_EQ(bob->vc_source->queued(), 2);
    EXPECT_EQ(bob->radio_source->queued(), 0);

    call(&EventHandeler::has_radio_self, {{"enable", true}});
    EXPECT_TRUE(gameplay().player->has_radio);
    voice(21);
    settle(*bob);
    EXPECT_EQ(bob->radio_source->queued(), 2);
}

TEST_F(VoiceEventsTest, PacketsThatReachNoDecoderAreDroppedQuietly) {
    const EntityPtr bob = spawn("bob", 21);
    const EntityPtr rock = spawn("rock", 22, false);
    voice(23);  // never bound
    voice(22);  // bound, but no voice parts
    options::set("voice_chat", false, false);
    voice(21);
    settle(*bob);
    EXPECT_EQ(bob->vc_source->queued(), 0);
    EXPECT_EQ(bob->vc_compression->pending_jobs(), 0u);
}

TEST_F(VoiceEventsTest, RadioForAnUnboundChannelChangesNothingAndABadEventIsRefused) {
    call(&EventHandeler::has_radio, {{"channel", 30}, {"enable", true}});
    const EntityPtr bob = spawn("bob", 30);
    EXPECT_FALSE(bob->has_radio);
    std::lock_guard lock(game().lock);
    EXPECT_ANY_THROW(handler->has_radio(Json{{"channel", 30}}));
    EXPECT_FALSE(bob->has_radio);
}

TEST_F(VoiceEventsTest, RemovingASpeakerEndsAndJoinsItsDecoder) {
    const int before = voice_chat_compression::live_threads();
    const EntityPtr bob = spawn("bob", 21);
    EXPECT_EQ(voice_chat_compression::live_threads(), before + 1);
    voice(21);
    call(&EventHandeler::remove_entity, {{"name", "bob"}});
    game().audio_mngr->finish_releases();
    EXPECT_EQ(voice_chat_compression::live_threads(), before);
    EXPECT_FALSE(bob->vc_compression);
    EXPECT_FALSE(bob->vc_source);
}

TEST_F(VoiceEventsTest, ARespawnDoesNotWaitUnderTheLockForTheOldDecoder) {
    const int before = voice_chat_compression::live_threads();
    const EntityPtr old = spawn("bob", 21);
    // The old decoder is busy with a job that ends only when told, or after two seconds.
    std::promise<void> go_on;
    std::shared_future<void> told = go_on.get_future().share();
    std::atomic<bool> job_done{false};
    old->vc_compression->put(std::function<void()>([told, &job_done] {
        told.wait_for(30s);
        job_done = true;
    }));
    const EntityPtr respawned = spawn("bob", 21);
    EXPECT_FALSE(job_done) << "the respawn waited for the old decoder while it held the game lock";
    EXPECT_TRUE(old->destroyed);
    EXPECT_TRUE(respawned->vc_compression && respawned->vc_compression->running());
    EXPECT_EQ(gameplay().voice_entity(21), respawned);

    go_on.set_value();
    game().audio_mngr->finish_releases();
    EXPECT_TRUE(job_done);
    EXPECT_EQ(voice_chat_compression::live_threads(), before + 1) << "the old decoder was never joined";
}

TEST_F(VoiceEventsTest, APlayerWithoutItsVoiceGetsItAtAPacketOnceVoicesLeftAndNothingWaitsForJoins) {
    // Voices have 30 sources under this cap: the user's own voice and 14 players'.
    game().audio_mngr->context.set_voice_limit(40);
    std::vector<EntityPtr> voiced;
    for (int i = 0; i < 14; ++i) voiced.push_back(spawn("p" + std::to_string(i), 100 + i));
    testing::internal::CaptureStderr();
    const EntityPtr waiting = spawn("late", 21);
    ASSERT_TRUE(voiced.back()->has_voice());
    ASSERT_FALSE(waiting->has_voice());

    // A speaker leaves whose decoder is still busy with a job that ends only when told (or after
    // half a minute, so that a wait for its join shows as a failure rather than a hang).
    std::promise<void> go_on;
    std::shared_future<void> told = go_on.get_future().share();
    std::atomic<bool> job_done{false};
    voiced[0]->vc_compression->put(std::function<void()>([told, &job_done] {
        told.wait_for(30s);
        job_done = true;
    }));
    call(&EventHandeler::remove_entity, {{"name", "p0"}});
    // Under the game lock neither a newcomer nor a packet waits for that decoder to be joined.
    spawn("newcomer", 22);
    voice(21);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(job_done) << "a voice's room was looked for by waiting for a decoder under the game lock";

    // Meanwhile it walked out of hearing.
    call(&EventHandeler::move, {{"name", "late"}, {"x", 100}, {"y", 2}, {"z", 0}, {"play_sound", false}});

    go_on.set_value();
    game().audio_mngr->finish_releases();
    voice(21);
    ASSERT_TRUE(waiting->has_voice()) << "the player got no voice once there was room";
    EXPECT_TRUE(waiting->player());
    EXPECT_EQ(waiting->vc_source->gain(), 0.0) << "the voice came at full strength from out of hearing";
    settle(*waiting);
    EXPECT_EQ(waiting->vc_source->queued(), 2) << "the packet that found room was not played";
}

}  // namespace
