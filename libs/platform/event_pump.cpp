// Kept apart from window.cpp: Xlib's headers name a type Window.
#include "platform/event_pump.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <optional>

bool PumpSchedule::due_anyway(std::uint64_t now_ms) const {
    if (!asked_once_ || now_ms < active_until_ms_) return true;
    // A clock that went back counts as time passed.
    return now_ms < last_ask_ms_ || now_ms - last_ask_ms_ >= kQuietAskMs;
}

void PumpSchedule::asked(std::uint64_t now_ms, bool got_events) {
    asked_once_ = true;
    last_ask_ms_ = now_ms;
    if (got_events) active(now_ms);
}

void PumpSchedule::active(std::uint64_t now_ms) { active_until_ms_ = now_ms + kActiveMs; }

// ---- the watcher ------------------------------------------------------------------------------

EventPump::Watcher::Watcher(int connection) : connection_(connection) {
    thread_ = std::thread([this] { run(); });
}

EventPump::Watcher::~Watcher() {
    stopping_ = true;
    fetched.signal();
    thread_.join();
}

void EventPump::Watcher::run() {
    bool armed = true;
    while (!stopping_) {
        // Only polled, never read: reading stays with the window system's library.
        const wakeup::Woken woken = fetched.wait(armed ? connection_ : -1, -1);
        if (woken == wakeup::Woken::socket) {
            readable = true;
            armed = false;
        } else if (woken == wakeup::Woken::signal) {
            armed = true;
        }
    }
}

// ---- the pump ---------------------------------------------------------------------------------

namespace {

struct XConnection {
    int descriptor = -1;
    std::function<bool()> queued;
};

#if defined(SDL_VIDEO_DRIVER_X11)
std::optional<XConnection> x11_connection(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    Display* display = info.info.x11.display;
    if (!display) return std::nullopt;
    // Both read fields of the display that only the main thread changes.
    return XConnection{ConnectionNumber(display), [display] { return QLength(display) > 0; }};
}
#else
std::optional<XConnection> x11_connection(SDL_Window*) { return std::nullopt; }
#endif

}  // namespace

EventPump::EventPump(SDL_Window* window) {
    if (auto connection = x11_connection(window)) {
        watcher_ = std::make_unique<Watcher>(connection->descriptor);
        queued_ = std::move(connection->queued);
    }
}

EventPump::EventPump(int connection, std::function<bool()> queued)
    : watcher_(std::make_unique<Watcher>(connection)), queued_(std::move(queued)) {}

EventPump::~EventPump() = default;

bool EventPump::due(std::uint64_t now_ms) const {
    if (!watcher_ || watcher_->readable || schedule_.due_anyway(now_ms)) return true;
    return queued_ && queued_();
}

void EventPump::asked(std::uint64_t now_ms, bool got_events) {
    schedule_.asked(now_ms, got_events);
    // The ask read what the connection held: watch it again.
    if (watcher_ && watcher_->readable.exchange(false)) watcher_->fetched.signal();
}
