#pragma once
// When a frame should ask the window system for new events. On X11 each ask (SDL_PumpEvents)
// costs several system calls and a pass through SDL's and Xlib's locks, and an idle frame
// finds nothing: most of what an idle frame cost went there. Whatever the X server sends
// makes its connection readable; a thread of this class sleeps on the connection and raises
// a flag, so the frame asks at once and no key or window event waits, while a quiet frame
// pays one load of the flag. Everything else that only a pump runs (SDL's deferred focus
// changes, its screen-saver inhibit, input-method replies over D-Bus, events Xlib read while
// waiting for a reply) is served by asking every frame for a while after any activity and,
// when all is quiet, still every `kQuietAskMs`.
#include "platform/wakeup.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

struct SDL_Window;

// The timing rule alone, apart from any window system.
class PumpSchedule {
public:
    // Asked this often even when the connection stays quiet.
    static constexpr std::uint64_t kQuietAskMs = 500;
    // Asked every frame for this long after events came or the window was drawn.
    static constexpr std::uint64_t kActiveMs = 1000;

    // Whether to ask whatever the connection says: the first time, while active, and once
    // the quiet interval has passed.
    bool due_anyway(std::uint64_t now_ms) const;
    void asked(std::uint64_t now_ms, bool got_events);
    void active(std::uint64_t now_ms);

private:
    bool asked_once_ = false;
    std::uint64_t last_ask_ms_ = 0;
    std::uint64_t active_until_ms_ = 0;
};

class EventPump {
public:
    // Watches the X connection of `window`. Elsewhere (SDL's dummy driver, Wayland) it
    // watches nothing and every frame asks, as it always did.
    explicit EventPump(SDL_Window* window);
    // Watches `connection` (not owned); `queued` tells that events were already read from it
    // into a queue of the client library. Tests give a socket of their own.
    EventPump(int connection, std::function<bool()> queued);
    ~EventPump();
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

    // The clock the frame's tick has just read (SDL's own would be one more cold library
    // call in every frame).
    static std::uint64_t now_ms() {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    bool watching() const { return static_cast<bool>(watcher_); }
    bool due(std::uint64_t now_ms) const;
    // After an ask, which read whatever the connection held.
    void asked(std::uint64_t now_ms, bool got_events);
    // The window sent something to the display server.
    void drew(std::uint64_t now_ms) { schedule_.active(now_ms); }

private:
    // Sleeps on the connection; once it is readable, raises `readable` and leaves the
    // connection alone until the frame has asked (a readable socket would wake it at once).
    class Watcher {
    public:
        explicit Watcher(int connection);
        ~Watcher();
        std::atomic<bool> readable{false};
        wakeup::Wakeup fetched;  // the frame asked; also wakes the thread to end

    private:
        void run();
        int connection_;
        std::atomic<bool> stopping_{false};
        std::thread thread_;
    };

    std::unique_ptr<Watcher> watcher_;
    std::function<bool()> queued_;
    PumpSchedule schedule_;
};
