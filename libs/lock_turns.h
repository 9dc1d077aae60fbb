#pragma once
// Turns at the game lock. The frame holds the lock for its whole step and, when its work
// outlasts the frame's time, takes it again a few microseconds after releasing it; a mutex
// does not queue its waiters, so another thread that wants the lock could wait through frame
// after frame. Here the other thread says that it waits, and the frame lets it have one turn
// before taking the lock again; the other thread in turn does not slip in ahead of a frame
// that is already waiting. While it waits, the other thread keeps its own duties going (the
// network thread services the transport).
//
// The lock itself stays the game's `std::recursive_mutex`: code that only needs it for a
// moment (tests, the game-queue step) locks it directly, as before.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class LockTurns {
public:
    // How long the frame lets announced waiters go first at most: a waiter that cannot get
    // the lock (someone else holds it) or has stopped running never stalls the frame longer.
    static constexpr std::chrono::milliseconds kWaiterTurnBound{50};
    // How often a waiting thread runs its duties while the lock stays busy.
    static constexpr std::chrono::milliseconds kDutyInterval{1};

    explicit LockTurns(std::recursive_mutex& lock) : lock_(lock) {}
    LockTurns(const LockTurns&) = delete;
    LockTurns& operator=(const LockTurns&) = delete;

    // The frame's side, so that the frame holds its turn with a lock_guard: every thread
    // that announced it waits gets the lock first, then the frame takes it.
    void lock();
    // Releases the lock and wakes the threads that wait for it.
    void unlock();

    // Another thread's side: takes the lock into `held` (which must not own it yet, and the
    // thread must not hold the lock otherwise), running `duty` about every kDutyInterval
    // while it is busy. Gives up, false, as soon as `give_up` returns true: an owner that
    // holds the lock may be waiting for this thread to end.
    bool take(std::unique_lock<std::recursive_mutex>& held, const std::function<void()>& duty,
              const std::function<bool()>& give_up);

private:
    std::recursive_mutex& lock_;
    std::mutex mutex_;  // guards the three fields below
    std::condition_variable changed_;
    int waiting_ = 0;             // threads inside `take` that have not got the lock yet
    bool frame_waiting_ = false;  // the frame has had its waiters' turn and waits for the lock
    std::uint64_t releases_ = 0;  // counts the frame's releases, to wake waiters
};
