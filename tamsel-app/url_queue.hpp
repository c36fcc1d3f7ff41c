#pragma once

// URLs that the desktop asks the program to open, kept in arrival order until the program is
// ready for them. One producer, one consumer.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsel {

class UrlQueue {
  public:
    // False, dropping the URLs, once the consumer has gone.
    bool push(const std::vector<std::string>& urls);
    std::optional<std::string> pop();
    // The consumer is gone: later pushes are dropped.
    void close();

  private:
    std::mutex mutex_;
    std::deque<std::string> urls_;
    bool closed_ = false;
};

}  // namespace tamsel
