#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tamsel_core::sync {

// A reader-writer mutex that lets no new reader in while a writer waits, unlike glibc's
// std::shared_mutex, which lets readers overtake a waiting writer for as long as they keep
// coming. Readers that were already waiting when a writer finished go in before the next
// writer, so neither side starves. Not recursive: a thread that holds it in shared mode must
// not lock it again in either mode, or it waits behind a writer that waits for it.
class FairSharedMutex {
  public:
    FairSharedMutex() = default;
    FairSharedMutex(const FairSharedMutex&) = delete;
    FairSharedMutex& operator=(const FairSharedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

  private:
    std::mutex mutex_;
    std::condition_variable readers_turn_;
    std::condition_variable writers_turn_;
    std::size_t readers_ = 0;
    std::size_t writers_waiting_ = 0;
    bool writer_ = false;
    // Counts finished write phases; a reader waiting since an earlier phase may go in next.
    std::uint64_t writes_done_ = 0;
};

// A value behind a FairSharedMutex.
template <class T>
class RwLock {
  public:
    class ReadGuard {
      public:
        const T& operator*() const { return *value_; }
        const T* operator->() const { return value_; }

      private:
        friend class RwLock;
        ReadGuard(FairSharedMutex& m, const T& value) : lock_(m), value_(&value) {}
        std::shared_lock<FairSharedMutex> lock_;
        const T* value_;
    };

    class WriteGuard {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class RwLock;
        WriteGuard(FairSharedMutex& m, T& value) : lock_(m), value_(&value) {}
        std::unique_lock<FairSharedMutex> lock_;
        T* value_;
    };

    template <class... Args>
    explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

    ReadGuard read() const { return ReadGuard(mutex_, value_); }
    WriteGuard write() { return WriteGuard(mutex_, value_); }

  private:
    mutable FairSharedMutex mutex_;
    T value_;
};

}  // namespace tamsel_core::sync
