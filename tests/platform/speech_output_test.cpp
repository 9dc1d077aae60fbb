#include "platform/speech_output.h"

#include "support/speech_service.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::printed_speech;
using Lines = std::vector<std::string>;

// Within `limit`, whether the output took up the service again.
bool speaks_again_within(SpeechOutput& speaker, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (speaker.printing()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SpeechOutputTest : public testing::Test {
protected:
    void SetUp() override { testing::internal::CaptureStderr(); }
    // The log of the whole test.
    std::string log() { return testing::internal::GetCapturedStderr(); }

    test_support::TempDir dir;
    const std::string socket_path = (dir.path() / "speechd.sock").string();
};

// The service ends under a connected client and comes back: nothing ends the process (a write
// to the closed socket fails as an error), texts are printed meanwhile, the returning service
// is used again within 10 s, and each change is logged once.
TEST_F(SpeechOutputTest, ServiceThatGoesAwayIsUsedAgainWhenBack) {
    test_support::SpeechService service(socket_path);
    SpeechOutput speaker(service.path());
    speaker.output("Welcome", true);
    EXPECT_TRUE(service.wait_for_text("Welcome"));

    service.stop();
    EXPECT_EQ(printed_speech([&] {
                  speaker.output("Gone one", true);
                  speaker.output("Gone two", false);
              }),
              (Lines{"Gone one", "Gone two"}));
    EXPECT_TRUE(speaker.printing());

    service.start();
    ASSERT_TRUE(speaks_again_within(speaker, 10s));
    EXPECT_EQ(printed_speech([&] { speaker.output("Back", true); }), Lines{});
    EXPECT_TRUE(service.wait_for_text("Back"));
    EXPECT_EQ(service.texts(), (Lines{"Welcome", "Back"}));

    const std::string logged = log();
    EXPECT_EQ(occurrences(logged, "The speech service stopped answering"), 1u) << logged;
    EXPECT_EQ(occurrences(logged, "The speech service answers again"), 1u) << logged;
}

// A service restarted between two texts is usually back already: the text that found the old
// connection closed is spoken on the new one rather than printed.
TEST_F(SpeechOutputTest, RestartBetweenTwoTextsLosesNeither) {
    test_support::SpeechService service(socket_path);
    SpeechOutput speaker(service.path());
    speaker.output("Before", true);
    ASSERT_TRUE(service.wait_for_text("Before"));
    service.stop();
    service.start();
    EXPECT_EQ(printed_speech([&] { speaker.output("After", true); }), Lines{});
    EXPECT_TRUE(service.wait_for_text("After"));
    log();
}

// A service started after the client is found and used; until then texts are printed.
TEST_F(SpeechOutputTest, ServiceStartedAfterTheClientIsUsed) {
    SpeechOutput speaker(socket_path);
    EXPECT_EQ(printed_speech([&] { speaker.output("Nobody listens", true); }), Lines{"Nobody listens"});

    test_support::SpeechService service(socket_path);
    ASSERT_TRUE(speaks_again_within(speaker, 10s));
    speaker.output("Heard", true);
    EXPECT_TRUE(service.wait_for_text("Heard"));

    const std::string logged = log();
    EXPECT_EQ(occurrences(logged, "No speech service could be opened"), 1u) << logged;
    EXPECT_EQ(occurrences(logged, "The speech service answers again"), 1u) << logged;
}

// A service that keeps its socket but stops answering holds one text for a bounded time at most
// and then counts as gone; once it answers again it is used again.
TEST_F(SpeechOutputTest, HungServiceHoldsATextForABoundedTime) {
    test_support::SpeechService service(socket_path);
    SpeechOutput speaker(service.path());
    speaker.output("Fine", true);
    ASSERT_TRUE(service.wait_for_text("Fine"));

    service.set_answering(false);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(printed_speech([&] { speaker.output("Stuck", true); }), Lines{"Stuck"});
    // The bound is a few exchange limits; the margin is for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 8 * SpeechOutput::kReplyWait);
    EXPECT_EQ(printed_speech([&] { speaker.output("Still stuck", true); }), Lines{"Still stuck"});

    service.set_answering(true);
    ASSERT_TRUE(speaks_again_within(speaker, 10s));
    speaker.output("Answers", true);
    EXPECT_TRUE(service.wait_for_text("Answers"));
    log();
}

// The voice settings act on the output's own connection: the service's modules are listed,
// a choice reaches it, a value out of range never does, and a restarted service is given the
// choices again.
TEST_F(SpeechOutputTest, VoiceSettingsReachTheServiceAndSurviveItsRestart) {
    test_support::SpeechService service(socket_path);
    SpeechOutput speaker(service.path());
    speaker.output("Welcome", true);
    ASSERT_TRUE(service.wait_for_text("Welcome"));

    EXPECT_EQ(speaker.list_output_modules(), (Lines{"espeak-ng", "festival"}));
    EXPECT_TRUE(speaker.set_output_module("festival"));
    EXPECT_TRUE(speaker.set_rate(-20));
    EXPECT_FALSE(speaker.set_pitch(101));
    EXPECT_FALSE(speaker.set_volume(std::numeric_limits<std::int64_t>::min()));
    auto sent = [&](const std::string& command) {
        auto commands = service.commands();
        return std::count(commands.begin(), commands.end(), command);
    };
    EXPECT_EQ(sent("SET SELF OUTPUT_MODULE festival"), 1);
    EXPECT_EQ(sent("SET SELF RATE -20"), 1);
    for (const auto& command : service.commands()) EXPECT_EQ(command.find("PITCH"), std::string::npos) << command;

    service.stop();
    service.start();
    (void)printed_speech([&] { speaker.output("Back", true); });
    ASSERT_TRUE(speaks_again_within(speaker, 10s));
    EXPECT_EQ(sent("SET SELF OUTPUT_MODULE festival"), 2);
    EXPECT_EQ(sent("SET SELF RATE -20"), 2);
    EXPECT_NE(log().find("A speech pitch of 101 is refused"), std::string::npos);
}

// With no service the settings list nothing, log that once, and keep range-checking.
TEST_F(SpeechOutputTest, VoiceSettingsWithoutAServiceListNothingAndLogOnce) {
    SpeechOutput speaker(socket_path);
    EXPECT_TRUE(speaker.list_output_modules().empty());
    EXPECT_TRUE(speaker.set_rate(100));
    EXPECT_TRUE(speaker.set_output_module("espeak-ng"));
    EXPECT_FALSE(speaker.set_volume(-101));
    EXPECT_EQ(occurrences(log(), "No speech service answers"), 1u);
}

}  // namespace
