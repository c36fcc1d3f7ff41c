#pragma once

// URLs that the desktop asks the program to open, kept in arrival order until the program is
// ready for them. One producer, one consumer.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

class UrlQueue {
  public:
    // A longer URL is no link the program makes or reads: it is dropped.
    static constexpr std::size_t kMaxUrlBytes = 8 * 1024;

    // False, dropping the URLs, once the consumer has gone. Tells the waiting consumer.
    bool push(const std::vector<std::string>& urls);
    std::optional<std::string> pop();
    // The consumer is gone: later pushes are dropped.
    void close();
    // Called after each push that queued something, outside the queue's lock.
    void on_push(std::function<void()> wake);

  private:
    std::mutex mutex_;
    std::deque<std::string> urls_;
    bool closed_ = false;
    std::function<void()> wake_;
};

}  // namespace tamsel
