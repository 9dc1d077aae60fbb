#pragma once
// The one hand-over between threads: the game queue, the network command queue and the
// voice codecs' queues are all this queue.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

template <typename T>
class BlockingQueue {
public:
    void put(T item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }

    // Waits until an item is there.
    T get() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        return take_front();
    }

    std::optional<T> try_get() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        return take_front();
    }

    template <typename Rep, typename Period>
    std::optional<T> get_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
        return take_front();
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    T take_front() {
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    mutable std::mutex mutex_;  // guards items_
    std::condition_variable ready_;
    std::deque<T> items_;
};
