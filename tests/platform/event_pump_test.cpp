/*
 * Tests when the frame loop asks the window system for events. The schedule alone asks on the
 * first frame, on every frame while an ask found events or the window drew recently, and otherwise
 * only once the quiet interval has passed. The pump adds a watch of the display connection, on a
 * thread of its own, that makes it due as soon as data arrives, and a callback reporting events
 * the library has already queued. Without a connection it asks every frame.
 */
#include "platform/event_pump.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

constexpr std::uint64_t kQuiet = PumpSchedule::kQuietAskMs;
constexpr std::uint64_t kActive = PumpSchedule::kActiveMs;

// Both ends of a local stream socket: `server` plays the display server's side.
class SocketPair {
public:
    SocketPair() {
        int ends[2];
        // Non-blocking ends let drain stop once the buffer is empty instead of waiting for more.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        client = ends[0];
        server = ends[1];
    }
    ~SocketPair() {
        close(client);
        close(server);
    }
    void send_byte() const { ASSERT_EQ(write(server, "x", 1), 1); }
    // What the window system's library does when asked: reads everything there is.
    void drain() const {
        char buffer[64];
        while (read(client, buffer, sizeof buffer) > 0) {
        }
    }
    int client = -1;
    int server = -1;
};

// The watcher raises its flag on a thread of its own: wait for it, within a generous bound.
bool becomes_due(const EventPump& pump, std::uint64_t now_ms) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        // Polled every millisecond; now_ms is the schedule's own clock, separate from this
        // wall-clock wait.
        if (pump.due(now_ms)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(PumpSchedule, AsksFirstWhileActiveAndWhenTheQuietIntervalEnds) {
    struct Case {
        const char* name;
        bool asked_with_events;  // the ask at time 1000
        bool drew_at_1000;
        std::uint64_t now;
        bool due;
    } cases[] = {
        {"just asked", false, false, 1001, false},
        {"quiet, before the interval", false, false, 1000 + kQuiet - 1, false},
        {"quiet, interval over", false, false, 1000 + kQuiet, true},
        {"events came: every frame", true, false, 1001, true},
        {"events came: active until", true, false, 1000 + kActive - 1, true},
        {"window drew", false, true, 1001, true},
        {"clock went back", false, false, 999, true},
    };
    for (const Case& c : cases) {
        PumpSchedule schedule;
        EXPECT_TRUE(schedule.due_anyway(5)) << "the first frame always asks";
        schedule.asked(1000, c.asked_with_events);
        if (c.drew_at_1000) schedule.active(1000);
        EXPECT_EQ(schedule.due_anyway(c.now), c.due) << c.name;
    }
}

TEST(PumpSchedule, AnAskWithoutEventsDoesNotEndTheActivity) {
    PumpSchedule schedule;
    schedule.asked(1000, true);
    // A quiet ask at 1500 does not cut short the activity begun by events at 1000; it lasts until
    // 1000 + kActive.
    schedule.asked(1500, false);
    EXPECT_TRUE(schedule.due_anyway(1000 + kActive - 1));
    // At 1000 + kActive the active period is over, and this quiet ask starts the quiet interval,
    // so one ms later nothing is due.
    schedule.asked(1000 + kActive, false);
    EXPECT_FALSE(schedule.due_anyway(1000 + kActive + 1));
}

TEST(EventPump, AQuietConnectionIsNotAskedAndDataOnItIsAtOnce) {
    SocketPair connection;
    EventPump pump(connection.client, {});
    ASSERT_TRUE(pump.watching());
    EXPECT_TRUE(pump.due(1000));
    pump.asked(1000, false);
    EXPECT_FALSE(pump.due(1001));

    for (std::uint64_t now : {1002, 1003}) {
        connection.send_byte();
        EXPECT_TRUE(becomes_due(pump, now)) << "data waits on the connection";
        connection.drain();
        pump.asked(now, false);
        // The loop runs twice to show the watch starts again after each ask, so the second byte is
        // noticed too.
        EXPECT_FALSE(pump.due(now)) << "the ask read it; the watch starts again";
    }
}

TEST(EventPump, EventsAlreadyReadIntoTheLibrarysQueueAreAsked) {
    SocketPair connection;
    bool queued = false;
    EventPump pump(connection.client, [&queued] { return queued; });
    pump.asked(1000, false);
    EXPECT_FALSE(pump.due(1001));
    queued = true;
    // Even with a silent socket, queued events make the pump due before the quiet interval ends.
    EXPECT_TRUE(pump.due(1001));
}

TEST(EventPump, WithoutAConnectionEveryFrameAsks) {
    EventPump pump(nullptr);
    EXPECT_FALSE(pump.watching());
    pump.asked(1000, false);
    // With nothing to watch, the quiet interval is not waited out: the very next frame is due.
    EXPECT_TRUE(pump.due(1001));
}
