#include "cache.hpp"

#include <pthread.h>

#include <chrono>

#include "inner.hpp"
#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel_core::client {

void CacheThread::start(Duration interval, std::function<bool()> step) {
    std::lock_guard lock(mutex_);
    auto state = state_;
    try {
        thread_ = std::thread([state, interval, step = std::move(step)] {
            for (;;) {
                {
                    std::unique_lock wait(state->mutex);
                    if (state->wake.wait_for(wait, interval, [&] { return state->stopping; }))
                        return;
                }
                if (!step()) return;
            }
        });
        // Named here rather than by the thread itself, so that it carries its name once start
        // returns.
        pthread_setname_np(thread_.native_handle(), "tamsel-cache");
    } catch (const std::system_error&) {
    }
}

void CacheThread::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

void spawn_cache_writer(const Client& client) {
    const auto& inner = client.inner();
    if (!inner->cache_writer) return;
    // Between its ticks the thread keeps the engine alive no longer than anyone else does.
    std::weak_ptr<Inner> weak = inner;
    // A write that takes long (a large workspace, a slow disk) is followed by a pause of at
    // least ten times its length, so that writing stays within a tenth of the time.
    // The pace follows the real time a write took, whatever clock the engine was given.
    struct Pace {
        std::chrono::steady_clock::time_point last_end{};
        std::chrono::steady_clock::duration last_cost{};
    };
    inner->cache_thread.start(inner->options.cache_interval, [weak, pace = Pace{}]() mutable {
        auto strong = weak.lock();
        if (!strong) return false;
        if (strong->shutdown.load(std::memory_order_relaxed)) return false;
        if (!strong->dirty.load(std::memory_order_acquire)) return true;
        auto start = std::chrono::steady_clock::now();
        if (start - pace.last_end < 10 * pace.last_cost) return true;
        save_cache(Client(std::move(strong)));
        pace.last_end = std::chrono::steady_clock::now();
        pace.last_cost = pace.last_end - start;
        return true;
    });
}

namespace {

void log_failure(const cache::Error& error) {
    log::warn("tamsel_core::client", "writing the cache failed", {{"err", error.text}});
}

void log_set_aside(const Inner& inner, const cache::Saved& saved) {
    if (!saved.fresh_file) return;
    log::warn("tamsel_core::client", "the cache was set aside and made anew",
              {{"err", saved.set_aside_for},
               {"path", cache::unusable_path(inner.cache_writer->path()).string()}});
}

// Written before the snapshot, so that a snapshot that fails to write never holds back the
// unsent messages. Until a write succeeds they are in memory only, and every save tries again.
void write_outbox(Inner& inner, cache::Outbox outbox) {
    auto saved = inner.cache_writer->save_outbox(outbox);
    if (!saved) return log_failure(saved.error());
    inner.saved_outbox = std::move(outbox);
    log_set_aside(inner, *saved);
    // The new file holds no snapshot yet.
    if (saved->fresh_file) inner.dirty.store(true, std::memory_order_release);
}

}  // namespace

void save_outbox_now(const Client& client) {
    Inner& inner = *client.inner();
    if (!inner.cache_writer) return;
    if (inner.cache_off.load(std::memory_order_acquire) || inner.cache_writer->is_off()) return;
    std::lock_guard lock(inner.cache_mutex);
    cache::Outbox outbox = outbox_for_cache(client);
    if (outbox != inner.saved_outbox) write_outbox(inner, std::move(outbox));
}

void save_cache(const Client& client) {
    Inner& inner = *client.inner();
    if (!inner.cache_writer) return;
    if (inner.cache_off.load(std::memory_order_acquire) || inner.cache_writer->is_off()) return;
    // The snapshot is written again once the cached windows are in; it stays marked till then.
    if (inner.windows_pending.load(std::memory_order_acquire)) return save_outbox_now(client);
    std::lock_guard lock(inner.cache_mutex);
    // Cleared before the copy, so that a change made while the write runs leads to another.
    inner.dirty.store(false, std::memory_order_release);
    cache::Outbox outbox = outbox_for_cache(client);
    auto taken = inner.snapshot_encoder.take(*inner.store.read());
    const auto& bytes = inner.snapshot_encoder.encode(std::move(taken));
    if (outbox != inner.saved_outbox) write_outbox(inner, outbox);
    auto saved = inner.cache_writer->save_encoded(bytes);
    if (!saved) return log_failure(saved.error());
    log_set_aside(inner, *saved);
    // An unusable file was replaced, and the unsent messages went with it.
    if (saved->fresh_file) write_outbox(inner, std::move(outbox));
}

}  // namespace tamsel_core::client
