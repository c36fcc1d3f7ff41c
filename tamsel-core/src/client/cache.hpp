#pragma once

// The "tamsel-cache" thread, which writes a fresh snapshot when the store has changed, and the
// one write it and shutdown share.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tamsel_core/options.hpp"

namespace tamsel_core::client {

class Client;

// A thread that runs a step at a fixed interval until the step returns false or the thread is
// stopped. Stopping wakes it at once and waits for a step under way.
class CacheThread {
  public:
    CacheThread() = default;
    ~CacheThread() { stop(); }
    CacheThread(const CacheThread&) = delete;
    CacheThread& operator=(const CacheThread&) = delete;

    // Aborts nothing when the thread cannot be started: the engine then runs without it.
    void start(Duration interval, std::function<bool()> step);
    // From the thread itself (its step dropped the last handle on the engine) it only lets the
    // thread end after the step.
    void stop();

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
    };
    std::mutex mutex_;  // around thread_
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

// Starts the thread when the engine has a cache path.
void spawn_cache_writer(const Client& client);

// Writes the unsent messages at once unless the cache is off or holds them already, so that
// a message shown as pending survives a crash; failures are logged.
void save_outbox_now(const Client& client);

// Writes the store's snapshot unless the cache is off; failures are logged.
void save_cache(const Client& client);

}  // namespace tamsel_core::client
