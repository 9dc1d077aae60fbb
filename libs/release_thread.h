#pragma once
// Lets go of things on a thread of its own: for owners whose release waits (a codec thread that
// must be joined before its sources go) and must not hold up the thread that drops them, which
// may hold the game lock. Whatever was handed over is released in order, and all of it before
// the destructor returns, so the owner of this thread outlives what it releases.
#include "blocking_queue.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

class ReleaseThread {
public:
    ReleaseThread() = default;
    ~ReleaseThread();
    ReleaseThread(const ReleaseThread&) = delete;
    ReleaseThread& operator=(const ReleaseThread&) = delete;

    // Drops `held` on the thread, which starts with the first call. Never waits. Safe from any
    // thread.
    void release(std::shared_ptr<void> held);
    // Waits until everything handed over before the call has been released; returns at once
    // when nothing is waiting. Safe from any thread, also while `stop` runs.
    void finish();
    // Releases everything handed over, then ends the thread: a world that is over leaves no
    // thread behind. The next `release` starts it again.
    void stop();

private:
    struct Stop {};
    using Item = std::variant<Stop, std::shared_ptr<void>, std::shared_ptr<std::promise<void>>>;

    void run();

    BlockingQueue<Item> queue_;
    std::atomic<int> waiting_{0};  // handed over and not yet released
    std::mutex start_mutex_;  // guards the start and end of thread_, and what goes on the queue
    std::thread thread_;
};
