#pragma once

// Engine changes on their way to the UI thread. Engine threads push; the push that finds the
// queue empty posts one drain, and the drain hands everything gathered meanwhile, each change
// once, to the receiver on the UI thread. Once the context object is gone nothing is drained.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <QObject>
#include <QPointer>

#include "tamsel_core/client/client.hpp"

namespace tamsel::ui {

using ChangeSet = std::unordered_set<tamsel_core::client::Change>;

class ChangeQueue : public std::enable_shared_from_this<ChangeQueue> {
  public:
    using Receiver = std::function<void(ChangeSet)>;

    // `receiver` runs on the UI thread while `context` lives.
    static std::shared_ptr<ChangeQueue> make(QObject* context, Receiver receiver);

    // Any thread.
    void push(const tamsel_core::client::Change& change);
    // A listener for Client::on_change that pushes here; it holds the queue weakly, so the
    // engine keeping its listeners does not keep the queue.
    tamsel_core::client::ChangeListener listener();
    // Adds listener() to the engine and takes it off again when the queue goes, for views
    // that come and go while the engine stays. The engine is held weakly.
    void listen(const tamsel_core::client::Client& client);

    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;
    ~ChangeQueue();

    ChangeQueue(QObject* context, Receiver receiver);

  private:
    void drain();

    std::weak_ptr<tamsel_core::client::Inner> engine_;
    tamsel_core::client::ChangeListener listening_;
    QPointer<QObject> context_;
    Receiver receiver_;
    std::mutex mutex_;
    ChangeSet pending_;
};

}  // namespace tamsel::ui
