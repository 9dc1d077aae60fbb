#include "release_thread.h"

#include <utility>

ReleaseThread::~ReleaseThread() { stop(); }

void ReleaseThread::stop() {
    std::lock_guard lock(start_mutex_);
    if (!thread_.joinable()) return;
    queue_.put(Stop{});
    thread_.join();
    thread_ = std::thread();
}

void ReleaseThread::release(std::shared_ptr<void> held) {
    if (!held) return;
    // Under the mutex, so that nothing lands on the queue behind a stop.
    std::lock_guard lock(start_mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    waiting_.fetch_add(1);
    queue_.put(std::move(held));
}

void ReleaseThread::finish() {
    if (waiting_.load() == 0) return;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> released = done->get_future();
    {
        // Under the mutex, as a release is: a stop under way ends first, and a thread that has
        // ended let go of everything handed over, so there is nothing left to wait for. A
        // promise queued behind the stop would be fulfilled by no one.
        std::lock_guard lock(start_mutex_);
        if (!thread_.joinable()) return;
        queue_.put(std::move(done));
    }
    released.wait();
}

void ReleaseThread::run() {
    for (;;) {
        Item item = queue_.get();
        if (std::holds_alternative<Stop>(item)) return;
        if (auto* done = std::get_if<std::shared_ptr<std::promise<void>>>(&item)) {
            (*done)->set_value();
            continue;
        }
        std::get<std::shared_ptr<void>>(item).reset();
        waiting_.fetch_sub(1);
    }
}
