#pragma once
// A wake-up that one thread signals and another waits on together with a socket, so a
// worker can sleep until there is either work in its queue or data on the wire, instead of
// waking on a fixed slice. Linux: an eventfd and poll().
#include <chrono>

namespace wakeup {

enum class Woken { signal, socket, timeout };

class Wakeup {
public:
    // Throws std::system_error when the system refuses the descriptor.
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Safe from any thread; signals coming before a wait are not lost.
    void signal();

    // Waits until signalled, until `socket` (ignored when negative) has data to read, or until
    // `timeout_ms` has passed (negative: no limit). Consumes the signal. A signal counts first
    // when both are ready.
    Woken wait(int socket, int timeout_ms);

private:
    int fd_ = -1;
};

}  // namespace wakeup
