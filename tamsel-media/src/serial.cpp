#include "serial.hpp"

#include "tamsel_media/runtime.hpp"

namespace tamsel_media {

void Serial::push(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (scheduled_) return;
        scheduled_ = true;
    }
    runtime::post([self = shared_from_this()] { self->run_one(); });
}

void Serial::run_one() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
    task = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
            scheduled_ = false;
            return;
        }
    }
    // One task per turn, so that one busy queue does not hold a worker for all its backlog.
    runtime::post([self = shared_from_this()] { self->run_one(); });
}

}  // namespace tamsel_media
