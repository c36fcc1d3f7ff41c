/*
 * A shared mutex that makes new readers queue behind waiting writers, so a stream of readers
 * cannot hold a writer off. The flag and counts change only under mutex_, and waiters are woken
 * after it is released.
 */
#include "tamsel_core/rw_lock.hpp"

namespace tamsel_core::sync {

void FairSharedMutex::lock() {
    std::unique_lock lock(mutex_);
    ++writers_waiting_;
    writers_turn_.wait(lock, [&] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
}

bool FairSharedMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (writer_ || readers_ > 0) return false;
    writer_ = true;
    return true;
}

void FairSharedMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
        ++writes_done_;
    }
    readers_turn_.notify_all();
    writers_turn_.notify_one();
}

void FairSharedMutex::lock_shared() {
    std::unique_lock lock(mutex_);
    if (writer_ || writers_waiting_ > 0) {
        const std::uint64_t phase = writes_done_;
        // With writes_done_ at 5 on arrival, a queued reader may enter once it reads 6 and no
        // writer holds the lock, even if more writers wait; without the phase, steady writers
        // would keep it out.
        readers_turn_.wait(
            lock, [&] { return !writer_ && (writers_waiting_ == 0 || writes_done_ != phase); });
    }
    ++readers_;
}

bool FairSharedMutex::try_lock_shared() {
    std::lock_guard lock(mutex_);
    if (writer_ || writers_waiting_ > 0) return false;
    ++readers_;
    return true;
}

void FairSharedMutex::unlock_shared() {
    bool writer_next = false;
    {
        std::lock_guard lock(mutex_);
        writer_next = --readers_ == 0 && writers_waiting_ > 0;
    }
    if (writer_next) writers_turn_.notify_one();
}

}  // namespace tamsel_core::sync
