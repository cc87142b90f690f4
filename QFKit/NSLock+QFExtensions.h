// QFLock: a plain mutual-exclusion lock that can also be probed without blocking.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

/// Not recursive. Any thread may probe; only the holder unlocks.
class QFLock {
public:
    void lock() {
        mutex_.lock();
        owner_ = std::this_thread::get_id();
    }
    bool tryLock() {
        if (!mutex_.try_lock()) return false;
        owner_ = std::this_thread::get_id();
        return true;
    }
    void unlock() {
        owner_ = std::thread::id();
        mutex_.unlock();
    }
    /// Whether someone holds the lock at this moment (the calling thread included); the answer may be stale as
    /// soon as it is given. isLocked
    bool isLocked() {
        if (owner_.load() == std::this_thread::get_id()) return true;
        if (!mutex_.try_lock()) return true;
        mutex_.unlock();
        return false;
    }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};
