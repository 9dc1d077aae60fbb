/*
 * Checks Entity behaviour in the small world that WorldTest builds. The tests cover how facing
 * angles are normalised and passed to on_turn, the turn sound, the allowed health range, and pain
 * sounds chosen from a folder named after the entity. They also cover the voice and radio sources
 * that the player flag creates and releases. Sources are counted with al::Context::live_sources,
 * and a release only shows in that count after the audio manager's finish_releases has run.
 * Failure paths are driven by lowering the context's voice limit and reading stderr.
 */
#include "objects/entity.h"

#include "audio_manager.h"
#include "objects/world_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

using EntityTest = test_support::WorldTest;

// Each row is the raw angles passed in and the stored result expected. A heading of 370 wraps to
// 10, and -0.5 wraps to 359.5. A pitch of 91 folds to -90 and -91 folds to 90, while 90.5 is kept
// as given. A lean of 181 becomes 0 and 271 becomes 90.
TEST_F(EntityTest, FaceWrapsTheHeadingAndFoldsPitchAndLean) {
    const struct {
        double h, v, b;
        double hfacing, vfacing, bfacing;
    } cases[] = {
        {370, 0, 0, 10, 0, 0},     {-10, 0, 0, 350, 0, 0}, {-0.5, 0, 0, 359.5, 0, 0}, {0, 90, 0, 0, 90, 0},
        {0, 91, 0, 0, -90, 0},     {0, -90, 0, 0, -90, 0}, {0, -91, 0, 0, 90, 0},     {0, 90.5, 0, 0, 90.5, 0},
        {0, 0, 181, 0, 0, 0},      {0, 0, 271, 0, 0, 90},
    };
    auto bob = entity("bob", 0, 0, 0);
    std::vector<double> turned;
    // The callback must receive the normalised angles on every call, not the raw arguments, so it
    // is compared against the expected columns.
    bob->on_turn = [&](double h, double v, double b) { turned = {h, v, b}; };
    for (const auto& c : cases) {
        bob->face(c.h, c.v, c.b);
        EXPECT_EQ(bob->hfacing, c.hfacing) << c.h;
        EXPECT_EQ(bob->vfacing, c.vfacing) << c.v;
        EXPECT_EQ(bob->bfacing, c.bfacing) << c.b;
        EXPECT_EQ(turned, (std::vector<double>{c.hfacing, c.vfacing, c.bfacing}));
    }
}

// Passing true as the fourth argument asks for a turn sound in the "players" category, and a later
// call without that argument must not add a second one.
TEST_F(EntityTest, FaceWithSoundPlaysTheTurnBeforeTurning) {
    auto bob = entity("bob", 0, 0, 0);
    bob->face(90, 0, 0, true);
    ASSERT_EQ(count_of(*bob, "foley/turn/end.ogg"), 1);
    EXPECT_EQ(played(*bob)[0].cat, "players");
    bob->face(90, 0);
    EXPECT_EQ(count_of(*bob, "foley/turn/end.ogg"), 1);
}

TEST_F(EntityTest, HealthTakesOnlyValuesFromZeroToHundred) {
    // The constructor accepts 150, which is outside the range that set_hp enforces, so the
    // refusals below can be seen to leave it untouched.
    auto bob = std::make_shared<Entity>(game(), map.get(), 0, 0, 0, 150, "bob");
    EXPECT_EQ(bob->hp(), 150);
    for (double refused : {101.0, -1.0}) bob->set_hp(refused);
    EXPECT_EQ(bob->hp(), 150);
    // Both ends of the range are accepted, and so is a fractional value; each one must read back
    // exactly.
    for (double taken : {100.0, 0.0, 50.5}) {
        bob->set_hp(taken);
        EXPECT_EQ(bob->hp(), taken);
    }
}

// Only subclasses can die; calling death on a plain Entity must throw std::logic_error.
TEST_F(EntityTest, APlainEntityCannotDie) { EXPECT_THROW(entity("bob", 0, 0, 0)->death(), std::logic_error); }

TEST_F(EntityTest, PainComesFromTheEntitysFolderAndAnUnsafeNameStaysSilent) {
    auto zomby = entity("zomby", 0, 0, 0);
    // Six hits must each leave one playing sound, and every one of them must be a file from
    // data/entities/zomby.
    for (int i = 0; i < 6; ++i) zomby->on_hit();
    const auto sounds = played(*zomby);
    ASSERT_EQ(sounds.size(), 6u);
    for (const auto& sound : sounds) EXPECT_TRUE(from_folder(sound.buffer, "entities/zomby")) << "not a pain of zomby";

    // The name contains parent-folder steps, so on_hit must play nothing and write exactly one
    // stderr line containing "refused".
    auto climber = entity("../../etc", 0, 0, 0);
    testing::internal::CaptureStderr();
    climber->on_hit();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(played(*climber).empty());
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

// With the flag off, no voice source exists. Turning it on must create exactly two sources. The
// voice source sits at the entity's position (3,4,0). The radio source sits at the origin relative
// to the listener with gain 0.7, and its send 1 feeds the distortion slot.
TEST_F(EntityTest, ThePlayerFlagMakesTheVoiceSourcesAndTheRadioChain) {
    auto bob = entity("bob", 3, 4, 0);
    bob->set_player(false);
    EXPECT_FALSE(bob->vc_source);
    const int before = al::Context::live_sources();
    bob->set_player(true);
    ASSERT_TRUE(bob->player());
    ASSERT_TRUE(bob->has_voice());
    EXPECT_EQ(al::Context::live_sources(), before + 2);
    EXPECT_EQ(bob->vc_source->position(), (al::Vec3{3, 4, 0}));
    EXPECT_EQ(bob->radio_source->position(), (al::Vec3{0, 0, 0}));
    EXPECT_EQ(bob->radio_source->get_int(AL_SOURCE_RELATIVE), AL_TRUE);
    EXPECT_NEAR(bob->radio_source->gain(), 0.7, 1e-9);
    ASSERT_TRUE(bob->distortion_slot);
    ASSERT_TRUE(bob->equalizer_slot);
    EXPECT_EQ(bob->radio_source->send_slot(1), bob->distortion_slot);
    // Chaining the distortion slot into the equalizer is only checked where the context supports
    // chained slots.
    if (al::Context::can_chain_slots()) {
        EXPECT_EQ(bob->distortion_slot->target(), bob->equalizer_slot);
    }

    // Setting the flag a second time must not add sources. Clearing it drops the voice at once,
    // but the source count only falls after finish_releases.
    bob->set_player(true);
    EXPECT_EQ(al::Context::live_sources(), before + 2) << "a second assignment made more sources";
    bob->set_player(false);
    EXPECT_FALSE(bob->has_voice());
    // The sources go with the voice decoder, once the engine has joined it.
    game().audio_mngr->finish_releases();
    EXPECT_EQ(al::Context::live_sources(), before);
}

// Eight looping beacon sounds hold sources, and the voice limit is set to one above the live
// count. The voice source therefore fits but the radio source does not, and the half-built voice
// must be rolled back entirely, flag included.
TEST_F(EntityTest, APlayerFlagThatRunsOutOfSourcesHalfWayLeavesNothingBehind) {
    auto bob = entity("bob", 0, 0, 0);
    // The world's sounds hold the sources, and voices still have room under a limit of their own.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(bob->play_sound("ui/beacon.ogg", true));
    auto& context = game().audio_mngr->context;
    const int limit = context.voice_limit();
    const int before = al::Context::live_sources();
    context.set_voice_limit(before + 1);  // room for the voice source, none for the radio
    testing::internal::CaptureStderr();
    bob->set_player(true);
    testing::internal::GetCapturedStderr();
    // The limit is put back so that the later steps in this test are unaffected by it.
    context.set_voice_limit(limit);

    EXPECT_FALSE(bob->player());
    EXPECT_FALSE(bob->vc_source);
    EXPECT_FALSE(bob->radio_source);
    EXPECT_EQ(al::Context::live_sources(), before);
    // Nothing later reaches for the sources that are not there.
    bob->loop();
    bob->move(1, 1, 0);
    bob->water_check();
    bob->destroy();
}

TEST_F(EntityTest, APlayerWithoutRoomForItsVoiceStaysAPlayerAndIsToldInOneShortLine) {
    // A voice given first ends any earlier run of refusals, whose line was written then.
    entity("ann", 0, 0, 0)->set_player(true);
    auto& context = game().audio_mngr->context;
    const int limit = context.voice_limit();
    // A limit of 1 leaves no room for the two sources a voice needs.
    context.set_voice_limit(1);  // no room for a voice's two sources
    // A 5000-character name checks that the refusal line is cut to under 400 bytes.
    const std::string long_name(5000, 'n');
    auto bob = entity(long_name, 0, 0, 0);
    auto carol = entity("carol", 1, 1, 0);
    testing::internal::CaptureStderr();
    bob->set_player(true);
    carol->set_player(true);
    const std::string log = testing::internal::GetCapturedStderr();
    context.set_voice_limit(limit);

    EXPECT_TRUE(bob->player()) << "a refusal for want of room took the player flag";
    EXPECT_TRUE(carol->player());
    EXPECT_FALSE(bob->has_voice());
    // Two refusals in a row must produce a single log line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line for a run of refusals: " << log.substr(0, 300);
    EXPECT_LT(log.size(), 400u) << "the server's name went into the log uncut";
    // Nothing reaches for the sources that are not there yet.
    bob->loop();
    bob->move(1, 1, 0);
    bob->water_check();
    bob->destroy();
}

// The beacon is marked force_to_destroy so that destroy stops it. After finish_releases the count
// must fall by three: the beacon's source plus the voice's two. Calling destroy again, and loop
// after it, must be tolerated.
TEST_F(EntityTest, DestroyStopsTheBeaconAndReleasesTheVoice) {
    tiles(-10, 10, -10, 10, 0, 0, "grass");
    auto bob = entity("bob", 0, 0, 0);
    bob->set_player(true);
    bob->beacon = bob->play_sound("ui/beacon.ogg", true);
    ASSERT_TRUE(bob->beacon);
    bob->beacon->force_to_destroy = true;
    const int with_voice = al::Context::live_sources();
    bob->destroy();
    EXPECT_FALSE(bob->beacon->source());
    EXPECT_FALSE(bob->has_voice());
    game().audio_mngr->finish_releases();
    EXPECT_EQ(al::Context::live_sources(), with_voice - 3);
    bob->destroy();
    bob->loop();
}

}  // namespace
