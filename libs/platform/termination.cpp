/*
 * Records a termination request in one atomic flag. The flag is set by handlers for SIGTERM,
 * SIGINT and SIGHUP, or by request(), and the program polls it through requested(). reset() clears
 * it.
 */
#include "platform/termination.h"

#include <atomic>
#include <csignal>

namespace termination {
namespace {

std::atomic<bool> requested_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

// The handler only does a relaxed store to a lock-free atomic, which is allowed inside a signal
// handler.
extern "C" void on_signal(int) { requested_flag.store(true, std::memory_order_relaxed); }

}  // namespace

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal_number, &action, nullptr);
    ignore_broken_pipes();
}

// With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending the
// process.
void ignore_broken_pipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

bool requested() { return requested_flag.load(std::memory_order_relaxed); }
void request() { requested_flag.store(true, std::memory_order_relaxed); }
void reset() { requested_flag.store(false, std::memory_order_relaxed); }

}  // namespace termination
