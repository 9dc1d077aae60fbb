#include "platform/wakeup.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace wakeup {

Wakeup::Wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() { close(fd_); }

void Wakeup::signal() {
    const std::uint64_t one = 1;
    // The counter only saturates after 2^64-2 signals nobody waited for; a failed write
    // (EAGAIN then) still leaves the descriptor readable, which is all a waiter needs.
    [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
}

Woken Wakeup::wait(int socket, int timeout_ms) {
    pollfd watched[2] = {{fd_, POLLIN, 0}, {socket, POLLIN, 0}};
    const nfds_t count = socket >= 0 ? 2 : 1;
    int ready;
    do {
        ready = poll(watched, count, timeout_ms < 0 ? -1 : timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return Woken::timeout;
    if (watched[0].revents & POLLIN) {
        std::uint64_t counter;
        [[maybe_unused]] ssize_t got = read(fd_, &counter, sizeof counter);
        return Woken::signal;
    }
    return Woken::socket;
}

}  // namespace wakeup
