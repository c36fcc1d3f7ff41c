/*
 * Every method holds the one mutex throughout, so a batch is queued whole before a close or
 * refused after it.
 */
#include "url_queue.hpp"

namespace tamsel {

bool UrlQueue::push(const std::vector<std::string>& urls) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    urls_.insert(urls_.end(), urls.begin(), urls.end());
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
    // URLs already accepted go too, so a later pop gives none.
    urls_.clear();
}

}  // namespace tamsel
