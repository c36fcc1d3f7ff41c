#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "model.hpp"

namespace tamsel_devserver {

// What one connection still has to send, in order: frames, and at most one close at the end.
// Anyone may push without waiting for the network; the connection's writer takes the items.
class Outbound {
  public:
    struct Close {
        std::uint16_t code = 1000;
    };
    using Item = std::variant<Bytes, Close>;

    // A connection that does not read is closed once this much waits for it.
    static constexpr std::size_t kMaxQueued = 64 * 1024 * 1024;

    // False when the connection is closing or closed.
    bool push(Bytes frame) {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return false;
            queued_ += frame.size();
            if (queued_ > kMaxQueued) {
                items_.clear();
                items_.emplace_back(Close{1008});
                closing_ = true;
            } else {
                items_.emplace_back(std::move(frame));
            }
        }
        changed_.notify_all();
        return true;
    }

    void close(std::uint16_t code) {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return;
            closing_ = true;
            items_.emplace_back(Close{code});
        }
        changed_.notify_all();
    }

    // Ends the writer without a close message: the connection is gone.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            stopped_ = true;
            items_.clear();
        }
        changed_.notify_all();
    }

    // The next item; none once stopped.
    std::optional<Item> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !items_.empty(); });
        if (stopped_) return std::nullopt;
        Item item = std::move(items_.front());
        items_.pop_front();
        if (const auto* bytes = std::get_if<Bytes>(&item)) queued_ -= bytes->size();
        return item;
    }

    bool closing() const {
        std::lock_guard lock(mutex_);
        return closing_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> items_;
    std::size_t queued_ = 0;
    bool closing_ = false;
    bool stopped_ = false;
};

}  // namespace tamsel_devserver
