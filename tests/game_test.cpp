/*
 * Tests the Game loop: the screen stack and its enter and exit order, frames that update only the
 * top entry, delayed calls, the cross-thread queue and clocks. They also cover the saving of
 * settings when the program ends, the window's text of recent speech, settings toggles and the
 * audio output watch. The GameTest fixture drives the loop one frame at a time, with given events
 * and milliseconds, and RecordingState entries write their enter, exit and update calls to a
 * shared log. AL_ALEXT_PROTOTYPES is defined before any include so that the OpenAL extension
 * headers declare functions such as alIsAuxiliaryEffectSlot.
 */
#define AL_ALEXT_PROTOTYPES
#include "game.h"

#include "audio_manager.h"
#include "options.h"
#include "platform/event_pump.h"
#include "platform/termination.h"
#include "platform/window.h"
#include "speech.h"
#include "support/audio_env.h"
#include "support/game_driver.h"
#include "support/game_server.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>

using test_support::GameTest;
using test_support::press;
using test_support::RecordingState;

namespace {

class GameStackTest : public GameTest {
protected:
    std::vector<std::string> log;
    // Every state made here writes to the same log, so the order of calls across states can be
    // checked.
    std::shared_ptr<RecordingState> make(const std::string& name) {
        return std::make_shared<RecordingState>(game(), name, log);
    }
};

}  // namespace

// In the expected log, A gets no new enter when B is popped off it, and replace exits only the top
// entry before entering the new one, leaving A under C.
TEST_F(GameStackTest, PushPopReplaceEnterAndExitInOrder) {
    auto a = make("A"), b = make("B"), c = make("C");
    game().append(a);
    game().append(b);
    EXPECT_EQ(game().pop(), b);
    game().append(b);
    game().replace(c);
    EXPECT_EQ(log, (std::vector<std::string>{"A enter", "B enter", "B exit", "B enter", "B exit", "C enter"}));
    ASSERT_EQ(game().stack.size(), 2u);
    EXPECT_EQ(game().stack.back(), c);

    log.clear();
    game().exit();  // drops everything without exiting it
    EXPECT_TRUE(game().stack.empty());
    EXPECT_TRUE(log.empty());
    // Popping an empty stack returns nullptr instead of failing, and cancel still speaks with
    // nothing on the stack.
    EXPECT_EQ(game().pop(), nullptr);
    game().cancel();
    EXPECT_EQ(last_spoken(), "Canceled.");
}

TEST_F(GameStackTest, PlainCallableRunsOncePerFrameWithoutBeingCalledByAppend) {
    int calls = 0;
    // make_entry turns a plain callable into a stack entry; appending must not call it, and each
    // frame calls it once.
    game().append(make_entry(game(), [&calls] { ++calls; }));
    EXPECT_EQ(calls, 0);
    frames(3);
    EXPECT_EQ(calls, 3);
}

TEST_F(GameStackTest, OnlyTheTopEntryRunsWithTheFramesEvents) {
    auto a = make("A"), b = make("B");
    game().append(a);
    game().append(b);
    // The log is cleared after both enters, so only the frame's own calls are checked: A, below
    // the top, gets no update and no events.
    log.clear();
    frame({press(SDLK_DOWN)});
    EXPECT_EQ(log, (std::vector<std::string>{"B update"}));
    ASSERT_EQ(b->last_events.size(), 1u);
    EXPECT_EQ(b->last_events[0].key(), SDLK_DOWN);
}

// Every group that the frame's world update moves reaches the mixer with the frame's one
// update batch, not with a library-wide update of its own.
TEST_F(GameTest, TheFrameWorldUpdateIsOneAudioBatch) {
    // The sound must be playing, so that a position change has a source to reach in the mixer.
    auto group = game().audio_mngr->create_soundgroup();
    ASSERT_TRUE(group->play("menu/move.ogg", true));
    std::optional<bool> deferred_after_move;
    game().append(make_entry(game(), [&] {
        group->set_position({3, 4, 0});
        // This is read inside the frame, after the move, while the batch is still open; afterwards
        // the second check sees it closed.
        deferred_after_move = alGetBoolean(AL_DEFERRED_UPDATES_SOFT) == AL_TRUE;
    }));
    frame();
    EXPECT_EQ(deferred_after_move, true);
    EXPECT_EQ(alGetBoolean(AL_DEFERRED_UPDATES_SOFT), AL_FALSE);
}

TEST_F(GameTest, IdsStartAtOneAndGrow) {
    // call_after and new_id take their ids from one counter that starts at 1.
    EXPECT_EQ(game().call_after(10, [] {}), 1);
    EXPECT_EQ(game().new_id(), 2);
    EXPECT_EQ(game().call_after(10, [] {}), 3);
}

TEST_F(GameTest, DelayedCallRunsInTheFirstFrameWhoseTimeReachesIt) {
    game().delta = 20;
    int runs = 0;
    int frame_of_run = 0;
    int frame_number = 0;
    game().append(make_entry(game(), [&] {
        // The call is armed only in frame 1. The entry keeps running in later frames but arms
        // nothing more, so exactly one run is expected.
        if (frame_number == 1) game().call_after(300, [&] {
                ++runs;
                frame_of_run = frame_number;
            });
    }));
    for (frame_number = 1; frame_number <= 20; ++frame_number) frame({}, 20);
    // Armed in frame 1; every later frame adds 20 ms at its start: 300 ms by frame 16.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(frame_of_run, 16);
    EXPECT_TRUE(game().delayed_functions.empty());
}

// A zero delay armed by the top entry runs in that same frame, while one armed from inside a
// delayed call is left for the next frame.
TEST_F(GameTest, ZeroDelayRunsInTheSameFrameButOneArmedByADelayedCallWaits) {
    std::vector<std::string> order;
    bool armed = false;
    game().append(make_entry(game(), [&] {
        if (armed) return;
        armed = true;
        game().call_after(0, [&] {
            order.push_back("first");
            game().call_after(0, [&] { order.push_back("second"); });
        });
    }));
    frame();
    EXPECT_EQ(order, (std::vector<std::string>{"first"}));
    frame();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(GameTest, CancelledAndEmptyDelayedCallsAreDropped) {
    game().append(std::make_shared<State>(game()));
    bool ran = false;
    int id = game().call_after(10, [&ran] { ran = true; });
    // A null callable is accepted here but must never be kept or run; the list has to be empty
    // after three frames.
    game().call_after(10, nullptr);
    // Cancelling the same id twice, or an id that was never given, must neither throw nor touch
    // other calls.
    game().cancel_before(id);
    game().cancel_before(id);
    game().cancel_before(999);
    frames(3);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(game().delayed_functions.empty());
}

TEST_F(GameTest, QueueGivesOneItemPerFrame) {
    game().append(std::make_shared<State>(game()));
    std::vector<int> ran;
    // The queue is first in, first out, and a frame takes at most one item, so the second item
    // waits a frame.
    game().put(std::function<void()>([&ran] { ran.push_back(1); }));
    game().put(std::function<void()>([&ran] { ran.push_back(2); }));
    frame();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    frame();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(GameTest, StopValueEndsTheFrameBeforeTheLockAndTheNextFrameRuns) {
    int updates = 0;
    game().append(make_entry(game(), [&updates] { ++updates; }));
    auto clock = game().new_clock();
    // The producer is joined before the frame, so the stop value is certainly queued when the
    // frame starts.
    std::thread producer([this] { game().put(GameQueueStop{}); });
    producer.join();
    // The stop ends the frame early: it returns running, the entry is not updated and the clock
    // gains nothing. The frame after runs as usual.
    EXPECT_EQ(frame(), FrameEnd::running);
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(clock->elapsed(), 0);
    frame();
    EXPECT_EQ(updates, 1);
    EXPECT_GT(clock->elapsed(), 0);
}

TEST_F(GameTest, FieldPairSetsTheNamedFieldAndBadPairsAreIgnored) {
    game().append(std::make_shared<State>(game()));
    game().put(GameQueueField{"ignore_others_water", true});
    // An unknown field name and a value of the wrong type are both dropped without an error, so
    // framerate keeps its 60.
    game().put(GameQueueField{"no_such_field", 1});
    game().put(GameQueueField{"framerate", "fast"});
    // Three frames are needed because the queue gives one item per frame.
    frames(3);
    EXPECT_TRUE(game().ignore_others_water);
    EXPECT_EQ(game().framerate, 60);
}

TEST_F(GameTest, ClocksAdvanceByFrameTimeUntilNobodyHoldsThem) {
    game().append(std::make_shared<State>(game()));
    game().delta = 20;
    auto clock = game().new_clock();
    std::size_t before = game().live_clock_count();
    // Three frames of 20 ms add 60 ms; once the last holder lets go, the next frame drops the
    // clock from the live count.
    frames(3, 20);
    EXPECT_EQ(clock->elapsed(), 60);
    clock.reset();
    frame();
    EXPECT_EQ(game().live_clock_count(), before - 1);
}

TEST_F(GameTest, EmptyStackFrameSavesSettingsAndKeyBindingsAndEnds) {
    game().append(std::make_shared<State>(game()));
    frame();
    options::set("unsaved_until_exit", 7, false);
    game().exit();
    // A frame with an empty stack ends the program and writes both the key bindings file and the
    // settings; the reload shows the value reached disk.
    EXPECT_EQ(frame(), FrameEnd::program_ended);
    EXPECT_TRUE(std::filesystem::exists(options::config_dirs().user_config_dir + "/keyconfig.json"));
    options::reset_for_tests();
    options::load();
    EXPECT_EQ(options::get("unsaved_until_exit"), 7);
}

TEST_F(GameTest, FailureLeavingAFrameIsLoggedAndTheProgramStillSaves) {
    // The throwing entry ends the loop with status 1 and its message on stderr, and the settings
    // are still saved.
    game().append(make_entry(game(), []() -> ScreenResult { throw std::runtime_error("screen broke"); }));
    options::set("unsaved_until_exit", 8, false);
    testing::internal::CaptureStderr();
    int status = game().loop();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(log.find("screen broke"), std::string::npos);
    options::reset_for_tests();
    options::load();
    EXPECT_EQ(options::get("unsaved_until_exit"), 8);
}

TEST_F(GameTest, TerminationRequestEndsCleanlyAndSaves) {
    game().append(std::make_shared<State>(game()));
    options::set("unsaved_until_exit", 9, false);
    // A request made before the loop starts ends it with status 0; reset keeps the request from
    // reaching later tests.
    termination::request();
    const int status = game().loop();
    termination::reset();
    EXPECT_EQ(status, 0);
    options::reset_for_tests();
    options::load();
    EXPECT_EQ(options::get("unsaved_until_exit"), 9);
}

#ifdef __linux__
TEST_F(GameTest, KeyPressedWithCtrlInterruptsSpeech) {
    game().append(std::make_shared<State>(game()));
    speech::speak("long text");
    frame({press(SDLK_a, "", KMOD_LCTRL)});
    // The empty string after the text marks the interruption; a plain key at 633 speaks nothing
    // and leaves the count at two.
    EXPECT_EQ(spoken(), (std::vector<std::string>{"long text", ""}));
    frame({press(SDLK_a, "a")});
    EXPECT_EQ(spoken().size(), 2u);
}
#endif

TEST_F(GameTest, SuspendShorterThanOneStepRunsNoFrame) {
    std::vector<std::string> log;
    auto below = std::make_shared<RecordingState>(game(), "below", log);
    game().append(below);
    // A suspension shorter than one frame step returns true without running a frame: the state
    // below gets no update and stays on top.
    EXPECT_TRUE(game().suspend(0.01));
    EXPECT_EQ(log, (std::vector<std::string>{"below enter"}));
    EXPECT_EQ(game().top(), below);
}

TEST_F(GameTest, WindowTextIsTheLastThreeSpokenTexts) {
    EXPECT_TRUE(game().make_text().empty());
    for (const char* text : {"one", "two", "three", "four", "five"}) speech::speak(text);
    // Only the last three texts are kept for the window, oldest first.
    EXPECT_EQ(game().make_text(), (std::vector<std::string>{"three", "four", "five"}));
}

namespace {

// A game with its window (SDL's dummy video driver).
class WindowedGameTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // The fixture's game is replaced by one that has a window, and a fixed frame step of 60
        // frames per second is set.
        game_ = std::make_unique<Game>(std::make_unique<Window>("test"));
        game_->clock.fixed_frame_ms = 1000.0 / 60;
    }
    void TearDown() override {
        // The base teardown runs first, while the video subsystem is still initialised.
        GameTest::TearDown();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    Window& window() { return *game().screen; }
    // Frames until the window's first events (shown, exposed) are handled and it is drawn.
    void settle() {
        // At least one frame always runs, because of i > 0; after that it stops once no events are
        // left and the window is drawn, with at most 10 frames.
        for (int i = 0; i < 10 && !(i > 0 && game().events.empty() && window().up_to_date()); ++i) frame();
        ASSERT_TRUE(window().up_to_date());
    }
    const std::vector<std::string>& shown() { return window().shown_lines(); }
};

}  // namespace

TEST_F(WindowedGameTest, WindowShowsEveryChangeOfTheHistoryByTheNextFrame) {
    settle();
    EXPECT_TRUE(shown().empty());

    struct Step {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> shown;
    } steps[] = {
        {"spoken", [] { speech::speak("one"); }, {"one"}},
        {"spoken with an id", [] { speech::speak("Loading 10%", {.id = "progress"}); }, {"one", "Loading 10%"}},
        {"its id spoken again",
         [] { speech::speak("Loading 20%", {.id = "progress"}); },
         {"one", "Loading 20%"}},
        {"spoken on another thread", [] { std::thread([] { speech::speak("two"); }).join(); },
         {"one", "Loading 20%", "two"}},
        {"an id that leaves the last three", [] { speech::speak("", {.store_in_history = false, .id = "progress"}); },
         {"one", "two"}},
        {"history emptied", [] { speech::clear_history_for_tests(); }, {}},
    };
    // Each change must show by the very next frame and stay the same two frames later. The steps
    // show that a repeated id replaces its line in place, and that an empty text with that id
    // takes the line away.
    for (const Step& step : steps) {
        step.change();
        frame();
        EXPECT_EQ(shown(), step.shown) << step.name;
        frames(2);
        EXPECT_EQ(shown(), step.shown) << step.name << ", frames later";
    }
}

TEST_F(WindowedGameTest, AnExposedWindowIsDrawnAgainWithTheSameText) {
    speech::speak("one");
    settle();
    // invalidate marks the window as stale, as an expose event does; one frame must redraw it with
    // the same lines.
    window().invalidate();
    EXPECT_FALSE(window().up_to_date());
    frame();
    EXPECT_TRUE(window().up_to_date());
    EXPECT_EQ(shown(), std::vector<std::string>{"one"});
}

// A frame that leaves the window system alone still takes what the program queued in SDL
// itself (the text prompt's repeated keys); data on the window system's connection is asked
// for in the same frame.
TEST_F(WindowedGameTest, QueuedEventsArriveOnFramesThatDoNotAskTheWindowSystem) {
    int ends[2];
    // The pump watches one end of a non-blocking socket pair in place of the window system's
    // connection; nothing is ever written to the other end.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    auto pump = std::make_unique<EventPump>(ends[0], std::function<bool()>{});
    EventPump& watched = *pump;
    window().set_event_pump_for_tests(std::move(pump));
    settle();  // draws; the window is active for a while after
    // Sleeping past the active interval makes the pump quiet. quiet records whether the next frame
    // skips asking, and the assertion message names which case ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(PumpSchedule::kActiveMs + 50));
    frame();  // the quiet interval is over: asks once more
    const bool quiet = !watched.due(EventPump::now_ms());

    std::vector<std::string> log;
    auto top = std::make_shared<RecordingState>(game(), "top", log);
    game().append(top);
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.keysym.sym = SDLK_a;
    // SDL_PushEvent puts the key straight into SDL's own queue, without the window system; the
    // frame must deliver it in either case.
    ASSERT_EQ(SDL_PushEvent(&down), 1);
    frame();
    ASSERT_EQ(top->last_events.size(), 1u) << (quiet ? "a frame that did not ask" : "a frame that asked anyway");
    EXPECT_EQ(top->last_events[0].key(), SDLK_a);

    // The pump is taken out of the window before its descriptors are closed.
    window().set_event_pump_for_tests(nullptr);
    close(ends[0]);
    close(ends[1]);
}

// ---- settings toggles ----------------------------------------------------------------------------

struct ToggleCase {
    const char* name;
    // The value is written before the item is built; read_default is passed to toggle_item, and
    // on_before is the state the label must show first.
    std::optional<Json> stored;  // nullopt: never stored
    Json read_default;
    bool on_before;
};

class ToggleTest : public GameTest, public testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, ItemSpeaksAndStoresTheFlippedState) {
    const ToggleCase& c = GetParam();
    if (c.stored) options::set("switch", *c.stored);
    // The label reads "Switch. on" or "Switch. off". The action flips the state, speaks the new
    // one and stores it as a bool.
    MenuItem item = game().toggle_item("Switch", "switch", c.read_default);
    EXPECT_EQ(label_text(item.label), std::string("Switch. ") + (c.on_before ? "on" : "off"));
    item.action();
    EXPECT_EQ(last_spoken(), c.on_before ? "off" : "on");
    EXPECT_EQ(options::get("switch"), !c.on_before);
    EXPECT_EQ(label_text(item.label), std::string("Switch. ") + (c.on_before ? "off" : "on"));
}

// A stored value decides by truthiness, whatever the read default: 1 and "yes" count as on, and 0,
// "" and null count as off. Only a key that was never stored falls back to read_default.
INSTANTIATE_TEST_SUITE_P(Values, ToggleTest,
                         testing::Values(ToggleCase{"never_stored", std::nullopt, false, false},
                                         ToggleCase{"never_stored_default_on", std::nullopt, true, true},
                                         ToggleCase{"stored_one", Json(1), false, true},
                                         ToggleCase{"stored_text", Json("yes"), false, true},
                                         ToggleCase{"stored_zero", Json(0), true, false},
                                         ToggleCase{"stored_empty_text", Json(""), true, false},
                                         ToggleCase{"stored_null", Json(nullptr), true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameTest, ToggleOfAStoreDefaultIgnoresTheReadDefault) {
    // toggle returns the new state, false here, and speaks the matching text.
    EXPECT_FALSE(game().toggle("beacons", "on", "off", false));  // the store's own default is on
    EXPECT_EQ(last_spoken(), "off");
}

// ---- the output-device watch --------------------------------------------------------------------

namespace {

// A steady tone, made in place: 440 Hz at half scale, mono, one second.
std::vector<std::int16_t> tone_samples() {
    // 48000 samples make one second at 48 kHz, and an amplitude of 16000 keeps every sample inside
    // the int16 range.
    std::vector<std::int16_t> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    return samples;
}

class DeviceWatchTest : public GameTest {
protected:
    // Frames run while a screen is on the stack.
    AudioManager& audio() {
        if (game().stack.empty()) game().append(std::make_shared<State>(game()));
        return *game().audio_mngr;
    }
    al::Device& device() { return audio().context.device(); }
    // The level of what the mixer makes now. The output is paused meanwhile, so that it takes
    // none of the frames rendered here.
    double heard() {
        // render pulls 4800 frames from the mixer directly, and the RMS of those frames is the
        // level returned.
        device().pause();
        double level = test_support::rms(device().render(4800));
        device().resume();
        return level;
    }
};

}  // namespace

TEST_F(DeviceWatchTest, ALostOutputMovesToTheDefaultAtTheNextWatchAndEverySoundGoesOn) {
    ASSERT_TRUE(audio().context.is_connected());
    ASSERT_TRUE(audio().hrtf.current_model());
    // The sound uses every kind of mixer object that a reconnect must keep: a looping buffer, a
    // source with a position, a lowpass direct filter and a reverb send.
    al::BufferPtr buffer = audio().context.gen_buffer();
    std::vector<std::int16_t> samples = tone_samples();
    buffer->fill(1, samples.data(), samples.size(), 48000);
    al::SourcePtr source = audio().context.gen_source();
    source->set_buffer(buffer);
    source->set_looping(true);
    source->set_position({0, 2, 0});
    al::FilterPtr muffle = audio().gen_filter("lowpass", {{"gainhf", 0.5}});
    al::SlotPtr reverb = audio().gen_effect("reverb");
    ASSERT_TRUE(muffle && reverb);
    source->set_direct_filter(muffle.get());
    source->set_send(0, reverb, nullptr);
    source->play();
    double before = heard();
    ASSERT_GT(before, 0.01);

    // mark_lost stands for the output device disappearing, and the context reports the loss at
    // once.
    device().output()->mark_lost();
    EXPECT_FALSE(audio().context.is_connected());
    testing::internal::CaptureStderr();
    // Two frames of 6000 ms are not yet enough for the watch to reconnect, but the third is;
    // stderr is captured for the message.
    frames(2, 6000);
    EXPECT_FALSE(audio().context.is_connected()) << "the watch runs once per 10000 ms of frame time";
    frame({}, 6000);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(audio().context.is_connected());
    EXPECT_TRUE(device().output()->playing());
    EXPECT_EQ(device().output_name(), audio_manager::get_default_all_device_specifier());
    EXPECT_NE(log.find("was lost; the audio now plays on"), std::string::npos) << log;

    // The ids from before the loss are still valid, so the objects were carried to the new output
    // and not made again.
    EXPECT_TRUE(alIsBuffer(buffer->id()));
    EXPECT_TRUE(alIsSource(source->id()));
    EXPECT_TRUE(alIsFilter(muffle->id()));
    EXPECT_TRUE(alIsAuxiliaryEffectSlot(reverb->id()));
    EXPECT_EQ(source->get_int(AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_TRUE(audio().hrtf.current_model());
    // The level must stay within half of what it was before, showing that the filter, the send and
    // the HRTF still apply.
    EXPECT_NEAR(heard(), before, before * 0.5);

    // A new HRTF choice resets the device under the playing output.
    std::string model = audio().hrtf.models().back();
    audio().hrtf.use(model);
    EXPECT_EQ(audio().hrtf.current_model(), model);
    EXPECT_NEAR(heard(), before, before * 0.5);
}

TEST_F(DeviceWatchTest, WithNoOutputToOpenTheGameStartsSilentAndTheWatchConnectsItLater) {
    // The test machine's one output is taken, as a sound card held by another program is.
    std::string error;
    // The default output is opened directly and held, so the game finds nothing it can open.
    auto taken = AudioOutput::open("", 48000, {}, error);
    ASSERT_TRUE(taken) << error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(audio().context.is_connected());
    // 18000 ms of frames pass, and the game stays unconnected throughout.
    frames(3, 6000);
    EXPECT_FALSE(audio().context.is_connected());
    std::string log = testing::internal::GetCapturedStderr();
    // Time goes on meanwhile: a sound started now ends, rather than waiting to be heard late.
    al::BufferPtr buffer = audio().context.gen_buffer();
    std::vector<std::int16_t> samples = tone_samples();
    // Only 4800 samples of the tone are loaded, a tenth of a second at 48 kHz, so the source must
    // reach stopped while there is no device.
    buffer->fill(1, samples.data(), 4800, 48000);
    al::SourcePtr click = audio().context.gen_source();
    click->set_buffer(buffer);
    click->play();
    EXPECT_TRUE(test_support::eventually([&] { return click->stopped(); }));
    EXPECT_NE(log.find("goes on without sound"), std::string::npos) << log;
    // The captured log must not claim a reconnect that did not happen.
    EXPECT_EQ(log.find("now plays on"), std::string::npos) << log;

    // Once the held output is released, two frames of 6000 ms are enough for the watch to connect
    // the game.
    taken.reset();
    testing::internal::CaptureStderr();
    frames(2, 6000);
    log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(audio().context.is_connected());
    EXPECT_TRUE(device().output()->playing());
    EXPECT_NE(log.find("the audio now plays on"), std::string::npos) << log;
}
