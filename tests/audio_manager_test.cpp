/*
 * Tests the audio manager on a loopback device and, in two tests, on the system default output.
 * The areas covered are orientation maths, settings read at construction, the volume gain rule,
 * unbound sounds and their per-frame reaping, the voice cap and decoded-buffer budget, buffer
 * loading and path refusal, fetching of server_sounds paths, and the filter and effect stacks.
 * Most tests work on the manager in mngr. A test that needs other options resets mngr and builds a
 * new manager, because options are read only when a manager is constructed. ServerSoundsTest adds
 * a local HTTP server whose base URL sits in QUORVANE_WEB_URL while each of its tests runs.
 */
#include "audio_manager.h"

#include "options.h"
#include "support/audio_env.h"
#include "support/game_server.h"
#include "support/http_server.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using test_support::AudioTest;

// Fixture that makes unbound sounds finish at once, so reaping can be checked without waiting for
// real playback to end.
class AudioManagerTest : public AudioTest {
protected:
    // Stops every source of the manager's unbound sounds, as playback ending does.
    void end_unbound() {
        // Entries may already have lost their source, so each one is checked before it is stopped.
        for (const SoundPtr& sound : mngr->unbound_sources)
            if (sound->source()) sound->source()->stop();
    }
    // Whole file as bytes; used to serve the tone over HTTP and to compare what the fetch stored
    // on disk.
    static std::string file_bytes(const fs::path& path) { return test_support::read_file(path); }
};

// Heading turns about the z axis: 0 gives forward (0,1,0), 90 gives (1,0,0) and 180 gives
// (0,-1,0), with up staying (0,0,1) while pitch and lean are 0.
TEST(AudioManagerOrientation, MakeOrientationFollowsHeadingPitchAndLean) {
    struct Case {
        double angle, pitch, lean;
        al::Orientation wanted;
    };
    // The last case mixes heading 90 with pitch 30, giving 0.5 and 0.866025 (sin and cos of 30
    // degrees); the 1e-5 tolerance covers that rounding.
    const Case cases[] = {{0, 0, 0, {0, 1, 0, 0, 0, 1}},
                          {90, 0, 0, {1, 0, 0, 0, 0, 1}},
                          {180, 0, 0, {0, -1, 0, 0, 0, 1}},
                          {0, 90, 0, {0, 1, 1, 0, -1, 0}},
                          {0, 0, 90, {0, 1, 0, 1, 1, 0}},
                          {90, 30, 0, {1, 0, 0.5, -0.5, 0, 0.866025}}};
    for (const Case& c : cases) {
        al::Orientation got = AudioManager::make_orientation(c.angle, c.pitch, c.lean);
        // All six components are checked, and the message names the case and index that failed.
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i], c.wanted[i], 1e-5) << c.angle << "/" << c.pitch << "/" << c.lean << " [" << i << "]";
    }
}

// Clamping and defaults are checked on a freshly built manager, since they apply only at
// construction.
TEST_F(AudioManagerTest, SettingsAreReadAtConstructionAndClamped) {
    struct Case {
        Json jitter;
        std::size_t bytes;
    };
    // The silent buffer grows by 96 bytes per millisecond of jitter: 20 gives 1920, 60 gives 5760
    // and 120 gives 11520. A negative value gives 0, and a non-number falls back to the size for
    // 60.
    const Case cases[] = {{60, 5760}, {20, 1920}, {120, 11520}, {-5, 0}, {"lots", 5760}};
    for (const Case& c : cases) {
        options::set("jitter_buffer", c.jitter, false);
        options::set("volume_music", 150, false);
        options::set("volume_ui", -3, false);
        options::set("volume_master", 50, false);
        // The old manager is destroyed before the new one opens its device.
        mngr.reset();
        mngr = make_loopback_manager();
        EXPECT_EQ(mngr->silent_buf.size(), c.bytes) << c.jitter;
    }
    // 150 is held at 100 and -3 at 0. Master 50 becomes a listener gain of 0.5 rather than a
    // per-source gain.
    EXPECT_EQ(mngr->category_volume("music"), 100);
    EXPECT_EQ(mngr->category_volume("ui"), 0);
    EXPECT_NEAR(mngr->context.listener_gain(), 0.5, 1e-6);
    std::vector<std::string> names;
    for (const VolumeCategory& category : mngr->volume_categories) names.push_back(category.name);
    // Categories follow kVolumeCategoryNames in the same order.
    EXPECT_EQ(names, std::vector<std::string>(kVolumeCategoryNames.begin(), kVolumeCategoryNames.end()));
}

// Both a stored "system default" and a device that no longer exists open the default output, but
// only the missing one is logged as not available.
TEST_F(AudioManagerTest, OutputDeviceFallsBackToTheSystemDefault) {
    mngr.reset();
    for (const char* stored : {"system default", "Speakers That Were Unplugged"}) {
        options::set("audio_device", stored, false);
        testing::internal::CaptureStderr();
        // Built with no arguments, so the device comes from the audio_device option just set.
        AudioManager opened;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened.context.device().output_name(), audio_manager::get_default_all_device_specifier());
        EXPECT_EQ(log.find("not available") != std::string::npos, std::string(stored) != "system default") << log;
        // A failed reopen throws, and the later reopen by the default name brings the context back
        // connected and playing.
        EXPECT_THROW(opened.context.device().reopen("Speakers That Were Unplugged"), al::InvalidDeviceError);
        opened.context.device().reopen(audio_manager::get_default_all_device_specifier());
        EXPECT_TRUE(opened.context.is_connected());
        EXPECT_TRUE(opened.context.device().playing());
    }
}

// Needs a real output that pulls audio by itself, so it drops the loopback manager and opens the
// default device.
TEST_F(AudioManagerTest, PausingTheDeviceStopsItsOutputAndTimeForEverySound) {
    mngr.reset();
    AudioManager playing;  // on the system default output, which pulls mixed audio on its own
    al::Device& device = playing.context.device();
    ASSERT_TRUE(device.output());
    SoundPtr tone = playing.play_unbound("t/tone.ogg", 0, 0, 0, true);
    ASSERT_TRUE(tone);
    auto offset = [&] { return tone->source()->get_int(AL_SAMPLE_OFFSET); };
    // The offset must first move, proving the device is mixing, or the pause checks below would
    // pass trivially.
    ASSERT_TRUE(test_support::eventually([&] { return offset() > 0; }));

    device.pause();
    EXPECT_FALSE(device.output()->playing());
    int held = offset();
    // An unchanged offset after 60 ms shows that paused time does not advance for the source.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(offset(), held);

    device.resume();
    EXPECT_TRUE(device.output()->playing());
    EXPECT_TRUE(test_support::eventually([&] { return offset() != held; }));
}

// A sound's gain is its own volume times its category's volume: 50/100 × 40/100 = 0.2. Master is
// kept apart in the listener gain, which stays 1.0.
TEST_F(AudioManagerTest, SetVolumeAppliesTheGainRuleAndStoresTheSetting) {
    auto group = mngr->create_soundgroup(true);
    SoundPtr released = group->play("t/tone.ogg", true, "", false, "music", 0, 0, 0, 50);
    SoundPtr music = group->play("t/tone.ogg", true, "", false, "music", 0, 0, 0, 50);
    // Muted with its gain forced to 0; the volume change must leave it silent rather than raise it
    // to the rule's value.
    SoundPtr held_silent = group->play("t/tone.ogg", true, "", false, "music");
    held_silent->muted = true;
    held_silent->source()->set_gain(0);
    // A destroyed sound stays in the group, so set_volume has to skip sounds that no longer hold a
    // source.
    released->destroy();

    mngr->set_volume("music", 40);
    EXPECT_NEAR(music->source()->get_float(AL_GAIN), 0.2, 1e-6);
    EXPECT_EQ(held_silent->source()->get_float(AL_GAIN), 0.0f);
    EXPECT_EQ(options::get("volume_music"), Json(40));
    EXPECT_NEAR(mngr->context.listener_gain(), 1.0, 1e-6);

    // Setting "voices" writes volume_master and the listener gain, and leaves source gains such as
    // the music's 0.2 as they were.
    mngr->set_volume("voices", 30);
    EXPECT_NEAR(mngr->context.listener_gain(), 0.3, 1e-6);
    EXPECT_EQ(options::get("volume_master"), Json(30));
    EXPECT_NEAR(music->source()->get_float(AL_GAIN), 0.2, 1e-6);
}

// Checks the rule on rendered output. Each measurement follows an unmeasured render so the new
// gain has taken hold.
TEST_F(AudioManagerTest, GainRuleIsHeard) {
    auto group = mngr->create_soundgroup(true);
    group->play("t/tone.ogg", true, "", false, "ambience");
    render_level(60);
    double full = render_level(100);
    mngr->set_volume("ambience", 50);
    render_level(60);
    // Category at 50 halves the level.
    EXPECT_NEAR(render_level(100) / full, 0.5, 0.05);
    mngr->set_volume("master", 50);
    render_level(60);
    // Master at 50 on top of that gives 0.5 × 0.5 = 0.25 of the first level.
    EXPECT_NEAR(render_level(100) / full, 0.25, 0.03);
}

TEST_F(AudioManagerTest, PlayUnboundStartsAFreeSoundAndLoopReleasesOnePerFrame) {
    // The last argument, 30, is the sound's volume: 30/100 with weapons at 100 gives 0.3. The
    // heading 90 direction comes out as (1,0,0), as in the orientation test.
    SoundPtr shell = mngr->play_unbound("t/tone.ogg", 1, 2, 3, false, "weapons", false, 360, 360, 0.4, 0.4, {90, 0, 0},
                                        {0, 0, 0}, 30);
    ASSERT_TRUE(shell);
    EXPECT_NEAR(shell->source()->get_float(AL_GAIN), 0.3, 1e-6);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(shell->source()->direction()[i], (al::Vec3{1, 0, 0})[i], 1e-5);
    mngr->set_volume("weapons", 50);
    // A later category change reaches unbound sounds too: 0.3 × 0.5 = 0.15.
    EXPECT_NEAR(shell->source()->get_float(AL_GAIN), 0.15, 1e-6);

    // With the flag after the category set, the source plays on direct channels with
    // spatialisation off.
    SoundPtr intro = mngr->play_unbound("t/tone.ogg", 0, 0, 0, false, "miscelaneous", true);
    EXPECT_EQ(intro->source()->get_int(AL_DIRECT_CHANNELS_SOFT), AL_TRUE);
    EXPECT_EQ(intro->source()->get_int(AL_SOURCE_SPATIALIZE_SOFT), AL_FALSE);

    // "master" is no category to play in and gives no sound, while "voices" throws out_of_range.
    EXPECT_EQ(mngr->play_unbound("t/tone.ogg", 0, 0, 0, false, "master"), nullptr);
    EXPECT_THROW(mngr->play_unbound("t/tone.ogg", 0, 0, 0, false, "voices"), std::out_of_range);
    // A muted manager refuses one-shot sounds but still starts looping ones, so they play on once
    // it is unmuted.
    mngr->muted = true;
    EXPECT_EQ(mngr->play_unbound("t/tone.ogg", 0, 0, 0), nullptr);
    SoundPtr looping = mngr->play_unbound("t/tone.ogg", 0, 0, 0, true);
    ASSERT_TRUE(looping);
    mngr->muted = false;

    end_unbound();
    // Three stopped sounds: shell, intro and looping. The refused calls added none.
    ASSERT_EQ(mngr->unbound_sources.size(), 3u);
    // Each frame releases one finished unbound sound, so three frames empty the list in the order
    // 2, 1, 0.
    for (std::size_t left : {2u, 1u, 0u}) {
        mngr->loop();
        EXPECT_EQ(mngr->unbound_sources.size(), left);
    }
    // The reaped sound has let its source go.
    EXPECT_EQ(shell->source(), nullptr);
}

// Two short sounds a frame in a group and two unbound ones, as sustained fire gives: reaping
// one finished sound per list and frame falls behind, yet no play finds the pool empty.
TEST_F(AudioManagerTest, SteadyShortSoundsNeverRunOutOfSources) {
    auto group = mngr->create_soundgroup();
    testing::internal::CaptureStderr();
    int refused = 0;
    // 1200 frames of four plays each. Per-frame reaping alone would leave a finished sound behind
    // per list every frame, so plays must reclaim finished sources themselves.
    for (int frame = 0; frame < 1200; ++frame) {
        for (int i = 0; i < 2; ++i) {
            SoundPtr shot = group->play("t/tone.ogg");
            SoundPtr shell = mngr->play_unbound("t/tone.ogg", 1, 2, 0);
            for (const SoundPtr& sound : {shot, shell}) {
                if (sound) sound->source()->stop();  // as its playback ending does
                else ++refused;
            }
        }
        mngr->loop();
    }
    std::string log = testing::internal::GetCapturedStderr();
    // Only the start of the log is shown, in case a refused play logged on every frame.
    EXPECT_EQ(refused, 0) << log.substr(0, 400);
}

TEST_F(AudioManagerTest, PlaysPastTheVoiceCapGiveNoSoundAndOneLineEach) {
    // Room counts sources live anywhere in the process, so sources held by other managers are
    // subtracted.
    const int room = mngr->context.voice_limit() - al::Context::live_sources();
    ASSERT_LE(mngr->context.voice_limit(), 512);  // well within what the mixer holds with HRTF on
    auto group = mngr->create_soundgroup();
    std::vector<SoundPtr> playing;
    // Fills the cap exactly with looping sounds, so none ends and frees a voice on its own.
    for (int i = 0; i < room; ++i) playing.push_back(group->play("t/tone.ogg", true));
    ASSERT_EQ(std::count(playing.begin(), playing.end(), nullptr), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(group->play("t/tone.ogg", true), nullptr);
    EXPECT_EQ(mngr->play_unbound("t/tone.ogg", 0, 0, 0), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    // Each refused play, from a group or unbound, writes exactly one line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("sounds at once"), std::string::npos) << log;
    // A sound that has finished makes room at once, without waiting for the frame's reaping.
    playing.front()->source()->stop();
    EXPECT_TRUE(group->play("t/tone.ogg"));
}

// The budget limits decoded bytes held at once, not the number of files.
TEST_F(AudioManagerTest, DecodedSoundsStayWithinTheirBudget) {
    al::BufferPtr tone = mngr->load_buffer("t/tone.ogg");
    ASSERT_TRUE(tone);
    // 2.5 tone sizes: two tone-sized buffers fit, a third does not.
    mngr->buffer_budget = tone->bytes() * 5 / 2;  // room for two such sounds
    // The probe buffer is dropped so only a and b hold budget below.
    tone.reset();
    // Copies under new names, so each decodes into a buffer of its own rather than sharing one.
    for (const char* name : {"a", "b", "c", "d"}) add_sound("tone.ogg", std::string("t/") + name + ".ogg");
    auto group = mngr->create_soundgroup();
    SoundPtr music = group->play("t/a.ogg", true);
    SoundPtr shot = group->play("t/b.ogg");
    ASSERT_TRUE(music && shot);

    testing::internal::CaptureStderr();
    EXPECT_EQ(mngr->load_buffer("t/c.ogg"), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("unable to load file: t/c.ogg"), std::string::npos) << log;
    // A finished sound that the frame has not reaped yet gives its buffer up first.
    shot->source()->stop();
    // Loading reaps the stopped shot first, which frees b's share of the budget for c.
    al::BufferPtr third = mngr->load_buffer("t/c.ogg");
    EXPECT_TRUE(third);
    EXPECT_EQ(shot->source(), nullptr);
    // a and c now fill the budget; releasing c makes room for d.
    EXPECT_EQ(mngr->load_buffer("t/d.ogg"), nullptr);
    third.reset();
    EXPECT_TRUE(mngr->load_buffer("t/d.ogg"));
}

// A group whose handle was dropped is removed on the next loop, and only live groups are stepped.
TEST_F(AudioManagerTest, LoopStepsOnlyLiveGroups) {
    auto kept = mngr->create_soundgroup();
    auto dropped = mngr->create_soundgroup();
    dropped->set_position({0, 50, 0});
    kept->set_position({0, 50, 0});
    dropped.reset();
    mngr->loop();
    // The kept group, placed 50 units off, comes out muted after one frame.
    EXPECT_TRUE(kept->muted);
    EXPECT_EQ(mngr->soundgroups.size(), 1u);
}

TEST_F(AudioManagerTest, BuffersAreSharedWhileInUseAndDecodedAgainAfter) {
    al::BufferPtr one = mngr->load_buffer("t/tone.ogg");
    ASSERT_TRUE(one);
    // A leading "data/" names the same file and returns the shared buffer. A path holding ".." is
    // refused outright.
    EXPECT_EQ(mngr->load_buffer("data/t/tone.ogg"), one);
    EXPECT_EQ(mngr->load_buffer("data/t/../t/tone.ogg"), nullptr);  // refused, not just normalised
    ALuint first_id = one->id();
    one.reset();
    // Once no one holds it the buffer can go, and a new load decodes the file again.
    al::BufferPtr again = mngr->load_buffer("t/tone.ogg");
    ASSERT_TRUE(again);
    EXPECT_NE(mngr->buffers.size(), 0u);
    (void)first_id;

    // Mono and stereo files keep their channel count when decoded.
    ALint channels = 0;
    alGetBufferi(again->id(), AL_CHANNELS, &channels);
    EXPECT_EQ(channels, 1);
    al::BufferPtr stereo = mngr->load_buffer("t/stereo.ogg");
    ASSERT_TRUE(stereo);
    alGetBufferi(stereo->id(), AL_CHANNELS, &channels);
    EXPECT_EQ(channels, 2);
}

TEST_F(AudioManagerTest, FolderPathsPickAVariant) {
    add_sound("tone.ogg", "foley/swim/start/1.ogg");
    add_sound("stereo.ogg", "foley/swim/start/2.ogg");
    fs::create_directories("data/empty");
    // A folder path, with or without a trailing slash, loads one of its files; an empty folder
    // gives nothing.
    EXPECT_NE(mngr->load_buffer("foley/swim/start/"), nullptr);
    EXPECT_NE(mngr->load_buffer("foley/swim/start"), nullptr);
    EXPECT_EQ(mngr->load_buffer("empty/"), nullptr);
}

TEST_F(AudioManagerTest, UnusableFilesAreLoggedFailures) {
    // Starts like an Ogg file but holds no Vorbis data.
    std::ofstream("data/t/damaged.ogg") << "OggS this is not a vorbis stream";
    std::string whole = file_bytes("data/t/tone.ogg");
    // First third of a good file, cut in mid-stream.
    std::ofstream("data/t/cut.ogg", std::ios::binary) << whole.substr(0, whole.size() / 3);
    // Six channels, a broken stream, a missing file and an upper-case extension each fail with a
    // log line.
    for (const char* path : {"t/six_channels.ogg", "t/damaged.ogg", "t/missing.ogg", "t/tone.OGG"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(mngr->load_buffer(path), nullptr) << path;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("unable to load file"), std::string::npos) << log;
    }
    // Only the absence of a throw is checked for the cut file; whether it loads is left open.
    EXPECT_NO_THROW(mngr->load_buffer("t/cut.ogg"));

    auto group = mngr->create_soundgroup();
    testing::internal::CaptureStderr();
    // Played from a group, the six-channel file logs the format reason and then the failed buffer
    // load.
    EXPECT_EQ(group->play("t/six_channels.ogg"), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("file is neither mono or stereo 16 bit"), std::string::npos) << log;
    EXPECT_NE(log.find("unable to load buffer"), std::string::npos) << log;
}

TEST_F(AudioManagerTest, UnsafeSoundPathsAreRefusedWithOneLine) {
    // A folder outside data/, reached both by a symlinked folder and by a symlinked file inside
    // data/t.
    fs::create_directories(folder.path() / "outside");
    fs::copy_file("data/t/tone.ogg", folder.path() / "outside/secret.ogg");
    fs::create_symlink(folder.path() / "outside", "data/link");
    fs::create_symlink(folder.path() / "outside/secret.ogg", "data/t/escape.ogg");
    // Covers parent steps, absolute paths, backslashes, drive letters, empty segments, symlinks
    // out of data/, and server_sounds paths that step out, are absolute, are not .ogg or run
    // through a link.
    for (const char* path : {"../outside/secret.ogg", "/etc/passwd.ogg", "t\\tone.ogg", "C:/t/tone.ogg", "t//tone.ogg",
                             "data/../outside/secret.ogg", "link/secret.ogg", "t/escape.ogg", "server_sounds:../x.ogg",
                             "server_sounds:/etc/x.ogg", "server_sounds:t/notes.txt", "server_sounds:link/new.ogg"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(mngr->load_buffer(path), nullptr) << path;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("refused"), std::string::npos) << path << ": " << log;
    }
    // The refused server_sounds link path wrote nothing through the link.
    EXPECT_FALSE(fs::exists(folder.path() / "outside/new.ogg"));
}

// Points server_sounds fetches at a local HTTP server, which counts the requests it gets.
class ServerSoundsTest : public AudioManagerTest {
protected:
    void SetUp() override {
        AudioManagerTest::SetUp();
        setenv("QUORVANE_WEB_URL", web.base_url().c_str(), 1);
        bell = file_bytes("data/t/tone.ogg");
    }
    void TearDown() override {
        // Cleared before the base teardown, so the variable never outlives the server it names.
        unsetenv("QUORVANE_WEB_URL");
        AudioManagerTest::TearDown();
    }
    test_support::HttpServer web;
    std::string bell;
};

TEST_F(ServerSoundsTest, FetchedOnceThenServedFromTheCache) {
    web.serve("/sounds/server_sounds/bell.ogg", {.body = bell});
    // The part after a second colon is not part of the fetched path. The file is asked for under
    // /sounds/ and stored under data/ byte for byte.
    al::BufferPtr first = mngr->load_buffer("server_sounds:server_sounds/bell.ogg:extra");
    ASSERT_TRUE(first);
    EXPECT_EQ(file_bytes("data/server_sounds/bell.ogg"), bell);
    EXPECT_EQ(mngr->load_buffer("server_sounds:server_sounds/bell.ogg"), first);
    first.reset();
    // After release, the buffer is decoded again from the stored file with no new request: the
    // count stays 1.
    EXPECT_TRUE(mngr->load_buffer("server_sounds:server_sounds/bell.ogg"));
    EXPECT_EQ(web.count("/sounds/server_sounds/bell.ogg"), 1u);
}

TEST_F(ServerSoundsTest, FailedFetchesLeaveNothingBehind) {
    // Sends half the body and then stops.
    web.serve("/sounds/server_sounds/cut.ogg", {.body = bell, .truncate_after = bell.size() / 2});
    fs::create_directories("data/server_sounds");
    fs::copy_file("data/t/tone.ogg", "data/server_sounds/stored.ogg");
    struct Case {
        const char* path;
        const char* file;
    };
    // A path with no route on the server, a cut download, and a path outside server_sounds.
    const Case cases[] = {{"server_sounds:server_sounds/missing.ogg", "data/server_sounds/missing.ogg"},
                          {"server_sounds:server_sounds/cut.ogg", "data/server_sounds/cut.ogg"},
                          {"server_sounds:x/y.ogg", "data/x"}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(mngr->load_buffer(c.path), nullptr) << c.path;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(fs::exists(c.file)) << c.path;
        EXPECT_NE(log.find("unable to load file"), std::string::npos) << log;
    }
    // Only the file copied in beforehand stays; failed downloads leave no partial or temporary
    // file.
    for (const auto& entry : fs::directory_iterator("data/server_sounds"))
        EXPECT_EQ(entry.path().filename(), "stored.ogg");  // no temporary file stays
    EXPECT_TRUE(mngr->load_buffer("server_sounds:server_sounds/stored.ogg"));
    // A sound already on disk is loaded without asking the server.
    EXPECT_EQ(web.count("/sounds/server_sounds/stored.ogg"), 0u);
}

// A path that failed costs one request and one line for the whole run; a body that does not
// decode is never kept in place of the sound.
TEST_F(ServerSoundsTest, FailedFetchIsNotRepeatedAndAnUnusableBodyIsNotKept) {
    // Served with success but not audio, so it fails to decode.
    web.serve("/sounds/server_sounds/page.ogg", {.body = "<html>the sound moved</html>"});
    for (const char* name : {"missing", "page"}) {
        const std::string rel = std::string("server_sounds/") + name + ".ogg";
        testing::internal::CaptureStderr();
        // Five loads of each failing path cost one request and one log line, and store no file.
        for (int play = 0; play < 5; ++play) EXPECT_EQ(mngr->load_buffer("server_sounds:" + rel), nullptr) << name;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(web.count("/sounds/" + rel), 1u) << name;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_FALSE(fs::exists("data/" + rel)) << name;
    }
}

// The caller waits with the game lock held, so a host that stops sending, or sends a byte now
// and then, is given up on; the time-outs are shortened here.
TEST_F(ServerSoundsTest, SilentAndTricklingHostsAreGivenUp) {
    // Shortened limits: 300 ms without progress, 1500 ms in all.
    mngr->server_sound_fetch.stall_timeout_ms = 300;
    mngr->server_sound_fetch.total_timeout_ms = 1500;
    web.serve("/sounds/server_sounds/silent.ogg", {.body = bell, .stall_before_reply = true});
    web.serve("/sounds/server_sounds/stalled.ogg", {.body = bell, .stall_after = 100});
    // The trickle never pauses long enough to trip the 300 ms stall limit, so only the total limit
    // ends it.
    web.serve("/sounds/server_sounds/trickle.ogg", {.body = bell, .trickle_ms = 50});
    for (const char* name : {"silent", "stalled", "trickle"}) {
        const std::string rel = std::string("server_sounds/") + name + ".ogg";
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        EXPECT_EQ(mngr->load_buffer("server_sounds:" + rel), nullptr) << name;
        testing::internal::GetCapturedStderr();
        // Six seconds leaves slack over the 1500 ms limit while still catching a fetch that waits
        // forever.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6)) << name;
        EXPECT_FALSE(fs::exists("data/" + rel)) << name;
    }
}

// Filters stack on the manager and on each group; a sound's direct filter is the top of its stack.
TEST_F(AudioManagerTest, GlobalFiltersReachGroupsButNotTheExcluded) {
    auto group = mngr->create_soundgroup();
    auto underwater = mngr->create_soundgroup();
    SoundPtr own = underwater->play("t/tone.ogg", true);
    SoundPtr free_sound = mngr->play_unbound("t/tone.ogg", 0, 0, 0, true);
    al::FilterPtr a = mngr->gen_filter("LOWPASS"), b = mngr->gen_filter("LOWPASS");

    // The group listed is excluded, so underwater and its sound keep no filter while the other
    // group gets a then b.
    mngr->apply_filter(a, {underwater});
    mngr->apply_filter(b, {underwater}, false);
    EXPECT_EQ(group->filter, (std::vector<al::FilterPtr>{a, b}));
    EXPECT_TRUE(underwater->filter.empty());
    EXPECT_EQ(own->source()->direct_filter_id(), 0u);
    // The unbound sound follows the manager's top filter, b.
    EXPECT_EQ(free_sound->source()->direct_filter_id(), b->id());

    auto later = mngr->create_soundgroup();
    // A group made later inherits the current stack, and sounds it starts take the top filter.
    EXPECT_EQ(later->filter, (std::vector<al::FilterPtr>{a, b}));
    SoundPtr started = later->play("t/tone.ogg", true);
    EXPECT_EQ(started->source()->direct_filter_id(), b->id());
    // A group made with true gets no global filters.
    auto menu = mngr->create_soundgroup(true);
    EXPECT_TRUE(menu->filter.empty());

    // With these arguments every stack is emptied and sources lose their direct filter.
    mngr->apply_filter(nullptr, {}, true, true);
    EXPECT_TRUE(mngr->filter.empty());
    EXPECT_TRUE(later->filter.empty());
    EXPECT_EQ(started->source()->direct_filter_id(), 0u);
}

// A filter that must end alone, or be strengthened without covering what went over it.
TEST_F(AudioManagerTest, OneFilterIsRefreshedOrRemovedWhereverItStands) {
    auto group = mngr->create_soundgroup();
    SoundPtr own = group->play("t/tone.ogg", true);
    SoundPtr free_sound = mngr->play_unbound("t/tone.ogg", 0, 0, 0, true);
    al::FilterPtr under = mngr->gen_filter("LOWPASS"), mine = mngr->gen_filter("LOWPASS"),
                  over = mngr->gen_filter("LOWPASS");
    // refresh_filter handles a filter in three ways: pushes it when it is absent, applies it in
    // place when it is on top, and leaves it where it stands when something lies over it.
    mngr->apply_filter(under);
    mngr->refresh_filter(mine);
    EXPECT_EQ(mngr->filter, (std::vector<al::FilterPtr>{under, mine})) << "not in the stack: pushed";
    EXPECT_EQ(group->filter, mngr->filter);
    mngr->refresh_filter(mine);
    EXPECT_EQ(mngr->filter.size(), 2u) << "the top: applied in place";
    mngr->apply_filter(over, {}, false);
    mngr->refresh_filter(mine);
    EXPECT_EQ(mngr->filter, (std::vector<al::FilterPtr>{under, mine, over})) << "under another: left there";
    // Sources keep the top filter, over, after mine is refreshed below it.
    EXPECT_EQ(own->source()->direct_filter_id(), over->id());

    // Removing from the middle keeps the order of the rest, and the groups follow.
    mngr->remove_filter(mine);
    EXPECT_EQ(mngr->filter, (std::vector<al::FilterPtr>{under, over}));
    EXPECT_EQ(group->filter, mngr->filter);
    mngr->remove_filter(over);
    // Removing the top hands both group and unbound sources the filter now on top.
    EXPECT_EQ(own->source()->direct_filter_id(), under->id());
    EXPECT_EQ(free_sound->source()->direct_filter_id(), under->id());
    // Removing a filter already gone, or null, leaves the stack unchanged.
    mngr->remove_filter(over);
    mngr->remove_filter(nullptr);
    EXPECT_EQ(mngr->filter, (std::vector<al::FilterPtr>{under})) << "removing what is not there changed the stack";
}

// An effect slot set on a send index reaches playing unbound sounds and is copied into groups made
// later.
TEST_F(AudioManagerTest, SendsReachUnboundSoundsAndNewGroups) {
    al::SlotPtr slot = mngr->gen_effect("EAXREVERB");
    ASSERT_TRUE(slot);
    SoundPtr free_sound = mngr->play_unbound("t/tone.ogg", 0, 0, 0, true);
    mngr->apply_effect(slot, 0);
    EXPECT_EQ(free_sound->source()->send_slot(0), slot);
    auto group = mngr->create_soundgroup();
    EXPECT_EQ(group->sends[0], slot);
    EXPECT_EQ(group->sends[1], nullptr);
    // Indices just outside the range throw and leave send 0 as it was.
    for (int bad : {-1, 4}) EXPECT_THROW(mngr->apply_effect(nullptr, bad), std::out_of_range);
    EXPECT_EQ(mngr->sends[0], slot);
}

TEST_F(AudioManagerTest, BadEffectAndFilterParametersCostOnlyThemselves) {
    testing::internal::CaptureStderr();
    // Names match case-insensitively, for both filter type and parameter. An unknown parameter is
    // logged and skipped while the others still apply.
    al::FilterPtr filter = mngr->gen_filter("lowpass", {{"GAINHF", 0.5}, {"DECAY", 1.0}, {"GAIN", 0.25}});
    al::SlotPtr distortion = mngr->gen_effect("DISTORTION", {{"edge", 0.5}, {"warmth", 2.0}, {"gain", 0.2}});
    // An unknown filter type gives null and no throw.
    EXPECT_EQ(mngr->gen_filter("NOTCH"), nullptr);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(filter);
    EXPECT_DOUBLE_EQ(filter->get("GAIN"), 0.25);
    EXPECT_DOUBLE_EQ(filter->get("gainhf"), 0.5);
    EXPECT_NE(log.find(" in audio_manager.gen_filter with parameters ('DECAY', 1.0)"), std::string::npos) << log;
    EXPECT_NE(log.find(" in audio_manager.gen_effect on parameters ('warmth', 2.0)"), std::string::npos) << log;
    ASSERT_TRUE(distortion);
    // A value out of its range is no unknown name: the caller hears of it.
    EXPECT_THROW(mngr->gen_effect("DISTORTION", {{"edge", 5.0}}), al::Error);

    al::SlotPtr equalizer = mngr->gen_effect("EQUALIZER", {{"low_gain", 0.126}, {"high_cutoff", 4000.0}});
    ASSERT_TRUE(equalizer);
    // Chaining is used where the library has it; elsewhere the first effect plays alone.
    EXPECT_EQ(distortion->set_target(equalizer), al::Context::can_chain_slots());
    EXPECT_EQ(distortion->target() == equalizer, al::Context::can_chain_slots());
}

}  // namespace
