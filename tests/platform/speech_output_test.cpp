#include "platform/speech_output.h"

#include "support/speech_service.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

}  // namespace
