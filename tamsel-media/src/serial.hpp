#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tamsel_media {

// Runs its tasks on the media runtime one at a time, in the order they were pushed.
class Serial : public std::enable_shared_from_this<Serial> {
  public:
    static std::shared_ptr<Serial> make() { return std::make_shared<Serial>(); }
    void push(std::function<void()> task);

  private:
    void run_one();

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
};

}  // namespace tamsel_media
