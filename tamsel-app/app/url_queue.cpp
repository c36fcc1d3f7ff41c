/*
 * Hands URLs over under one mutex: push appends and then signals, pop takes the oldest, and close
 * empties the queue for good.
 */
#include "app/url_queue.hpp"

namespace tamsel {

bool UrlQueue::push(const std::vector<std::string>& urls) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        bool queued = false;
        for (const auto& url : urls) {
            if (url.size() > kMaxUrlBytes) continue;
            urls_.push_back(url);
            queued = true;
        }
        // Copied under the lock but called after its release, so the callback may itself call pop;
        // std::mutex is not recursive.
        if (queued) wake = wake_;
    }
    if (wake) wake();
    return true;
}

std::optional<std::string> UrlQueue::pop() {
    std::lock_guard lock(mutex_);
    if (urls_.empty()) return std::nullopt;
    std::string url = std::move(urls_.front());
    urls_.pop_front();
    return url;
}

void UrlQueue::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    urls_.clear();
    wake_ = nullptr;
}

void UrlQueue::on_push(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace tamsel
