/*
 * Runs posted jobs on up to size_ threads that share one queue, taken in the order posted. post
 * queues a job, starts another thread while fewer than size_ exist, and wakes a waiting one; run
 * takes a job under the state's mutex and calls it with the mutex released. stop sets a flag under
 * that mutex, after which post refuses jobs and run returns.
 */
#include "file_pool.hpp"

#include <pthread.h>

#include <system_error>

namespace tamsel_core::client {

bool FilePool::post(std::function<void()> job) {
    std::lock_guard threads_lock(threads_mutex_);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->jobs.push_back(std::move(job));
    }
    if (threads_.size() < size_) {
        try {
            threads_.emplace_back([state = state_] { run(state); });
            pthread_setname_np(threads_.back().native_handle(), "tamsel-files");
        } catch (const std::system_error&) {
            // The threads already running take the job; without any, nobody would.
            if (threads_.empty()) {
                std::lock_guard lock(state_->mutex);
                state_->jobs.pop_back();
                return false;
            }
        }
    }
    state_->wake.notify_one();
    return true;
}

void FilePool::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->stopping) return;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
}

void FilePool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->jobs);
    }
    state_->wake.notify_all();
    // Destroyed after the mutex is released, because a job's captures may run code of their own as
    // they go.
    dropped.clear();
    // Held through the joins, so that a second stop at the same time returns after them too.
    std::lock_guard threads_lock(threads_mutex_);
    for (auto& t : threads_) {
        // A thread cannot join itself, so a job that stops the pool has its own thread detached.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    threads_.clear();
}

}  // namespace tamsel_core::client
