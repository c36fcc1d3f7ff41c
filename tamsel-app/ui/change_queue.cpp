/*
 * Batches changes between threads: push fills a set under the mutex and posts a drain, which swaps
 * the set out and calls the receiver with the lock released. The queue must already be owned by a
 * shared_ptr when push or listener runs, because both take a pointer to it from
 * enable_shared_from_this.
 */
#include "ui/change_queue.hpp"

#include "ui/spawn.hpp"

namespace tamsel::ui {

std::shared_ptr<ChangeQueue> ChangeQueue::make(QObject* context, Receiver receiver) {
    return std::make_shared<ChangeQueue>(context, std::move(receiver));
}

ChangeQueue::ChangeQueue(QObject* context, Receiver receiver)
    : context_(context), receiver_(std::move(receiver)) {}

ChangeQueue::~ChangeQueue() {
    if (!listening_) return;
    if (const auto engine = engine_.lock()) tamsel_core::client::off_change(*engine, listening_);
}

void ChangeQueue::listen(const tamsel_core::client::Client& client) {
    listening_ = listener();
    engine_ = client.inner();
    client.on_change(listening_);
}

void ChangeQueue::push(const tamsel_core::client::Change& change) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        // Read before the insert: a set that already holds changes has a drain on its way that
        // will take this one too.
        first = pending_.empty();
        pending_.insert(change);
    }
    if (!first) return;
    // The task owns the queue, so dropping the last other reference cannot destroy it before the
    // drain.
    detail::post(context_, [queue = shared_from_this()] { queue->drain(); });
}

tamsel_core::client::ChangeListener ChangeQueue::listener() {
    return std::make_shared<const std::function<void(tamsel_core::client::Change)>>(
        [weak = weak_from_this()](tamsel_core::client::Change change) {
            if (auto queue = weak.lock()) queue->push(change);
        });
}

void ChangeQueue::drain() {
    ChangeSet changes;
    {
        std::lock_guard lock(mutex_);
        // Leaves the pending set empty, so a push made while the receiver runs posts a new drain.
        changes.swap(pending_);
    }
    if (context_ && !changes.empty()) receiver_(std::move(changes));
}

}  // namespace tamsel::ui
