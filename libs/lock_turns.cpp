/*
 * Passes the game's recursive mutex between the frame, through lock and unlock, and other threads,
 * through take, with a private mutex, a condition variable and three counters. The frame first
 * waits, for at most kWaiterTurnBound, until no thread is announced in take, then marks itself as
 * waiting so new takers hold back. Each unlock bumps releases_ to wake the threads waiting in
 * take.
 */
#include "lock_turns.h"

void LockTurns::lock() {
    std::unique_lock guard(mutex_);
    changed_.wait_for(guard, kWaiterTurnBound, [this] { return waiting_ == 0; });
    frame_waiting_ = true;
    guard.unlock();
    try {
        lock_.lock();
    } catch (...) {
        guard.lock();
        frame_waiting_ = false;
        throw;
    }
    guard.lock();
    frame_waiting_ = false;
}

void LockTurns::unlock() {
    lock_.unlock();
    {
        std::lock_guard guard(mutex_);
        ++releases_;
    }
    changed_.notify_all();
}

bool LockTurns::take(std::unique_lock<std::recursive_mutex>& held, const std::function<void()>& duty,
                     const std::function<bool()>& give_up) {
    std::unique_lock guard(mutex_);
    if (!frame_waiting_ && held.try_lock()) return true;
    ++waiting_;
    bool got = false;
    while (!got && !give_up()) {
        guard.unlock();
        if (duty) duty();
        guard.lock();
        const std::uint64_t seen = releases_;
        got = !frame_waiting_ && held.try_lock();
        if (!got) changed_.wait_for(guard, kDutyInterval, [&] { return releases_ != seen; });
    }
    --waiting_;
    guard.unlock();
    // The frame may be letting this thread go first.
    changed_.notify_all();
    return got;
}
