/*
 * Tests Sound's hold on its OpenAL source: its defaults after construction, release by destroy,
 * the force a protected sound needs, and a source kept alive by another holder.
 */
#include "audio/sound.h"

#include "support/audio_env.h"

#include <AL/al.h>
#include <gtest/gtest.h>

namespace {

class SoundTest : public test_support::AudioTest {};

TEST_F(SoundTest, NewSoundHasDefaultsAndDestroyReleasesOnce) {
    auto source = mngr->context.gen_source();
    ALuint id = source->id();
    Sound sound(source, 70);
    // After this reset the Sound holds the only reference, so its destroy is what deletes the
    // OpenAL source.
    source.reset();
    EXPECT_EQ(sound.cat, "miscelaneous");
    EXPECT_FALSE(sound.dist);
    EXPECT_FALSE(sound.muted);
    EXPECT_FALSE(sound.force_to_destroy);

    sound.destroy();
    EXPECT_EQ(sound.source(), nullptr);
    EXPECT_FALSE(alIsSource(id));
    sound.destroy();  // a second call has nothing left to do
    EXPECT_EQ(sound.source(), nullptr);
}

TEST_F(SoundTest, ProtectedSoundNeedsForce) {
    auto group = mngr->create_soundgroup();
    SoundPtr beacon = group->play("t/tone.ogg", true);
    ASSERT_TRUE(beacon);
    beacon->force_to_destroy = true;

    beacon->destroy();
    ASSERT_NE(beacon->source(), nullptr);
    EXPECT_EQ(beacon->source()->state(), AL_PLAYING);

    beacon->destroy(true);
    EXPECT_EQ(beacon->source(), nullptr);
}

TEST_F(SoundTest, ReleasedSourceLivesWhileAFadeStillHoldsIt) {
    auto group = mngr->create_soundgroup();
    SoundPtr sound = group->play("t/tone.ogg", true);
    ASSERT_TRUE(sound);
    al::SourcePtr fade = sound->source();
    ALuint id = fade->id();

    // destroy stops the source and drops the Sound's reference; the id stays valid until fade, the
    // last holder, lets go.
    sound->destroy();
    EXPECT_EQ(sound->source(), nullptr);
    EXPECT_TRUE(alIsSource(id));
    EXPECT_EQ(fade->state(), AL_STOPPED);
    fade.reset();
    EXPECT_FALSE(alIsSource(id));
}

}  // namespace
