/*
 * Wraps the two runtimes as Runner callables and queues finished results back onto the UI thread.
 */
#include "ui/spawn.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "app/net.hpp"

namespace tamsel::ui {

Runner on_engine(const tamsel_core::client::Client& client) {
    // The client is captured by copy, since the runner may outlive the reference.
    return [client](boost::asio::awaitable<void> task) { return client.launch(std::move(task)); };
}

Runner on_network() {
    return [](boost::asio::awaitable<void> task) {
        net::runtime().launch(std::move(task));
        return true;
    };
}

namespace detail {

void post(QPointer<QObject> context, std::function<void()> f) {
    auto* application = QCoreApplication::instance();
    if (!application) return;
    // The application is the receiver, so `context` is tested on its thread, right before `f`
    // runs.
    QMetaObject::invokeMethod(
        application,
        [context = std::move(context), f = std::move(f)] {
            if (context) f();
        },
        Qt::QueuedConnection);
}

}  // namespace detail
}  // namespace tamsel::ui
