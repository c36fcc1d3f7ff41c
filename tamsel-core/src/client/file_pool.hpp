#pragma once

// The engine's blocking file work (reads, writes that wait for fdatasync) runs on threads of
// its own, so that frame dispatch, timers and the outbox on the runtime never wait on a disk.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsel_core::client {

class FilePool {
  public:
    // The threads, named "tamsel-files", start with the first job.
    explicit FilePool(unsigned threads = 2) : size_(threads) {}
    ~FilePool() { stop(); }
    FilePool(const FilePool&) = delete;
    FilePool& operator=(const FilePool&) = delete;

    // Queues the job unless the pool has stopped, and tells whether it did.
    bool post(std::function<void()> job);
    // Drops the jobs still queued (which releases what they hold), lets the running ones finish
    // and waits for the threads, unless called from one of them. Calling it again does nothing.
    void stop();

  private:
    // Shared with the threads, so that one left running by a stop from itself finds it.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    const unsigned size_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace tamsel_core::client
