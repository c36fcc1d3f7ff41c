#pragma once

// The one way the UI thread awaits an engine call: the call runs on a runtime off the UI thread,
// and its result comes back to the UI thread, queued, for `done` — unless the context object is
// gone by then, in which case the result is dropped without a word.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>
#include <boost/asio/awaitable.hpp>

#include "tamsel_core/client/client.hpp"

namespace tamsel::ui {

// Where an awaited call runs; false when it could not start there (the engine has stopped), and
// then the call is dropped.
using Runner = std::function<bool(boost::asio::awaitable<void>)>;

// The engine's runtime.
Runner on_engine(const tamsel_core::client::Client& client);
// The application's network runtime.
Runner on_network();

namespace detail {

// Runs `f` on the UI thread later, when `context` still exists then.
void post(QPointer<QObject> context, std::function<void()> f);

template <class T, class Done>
boost::asio::awaitable<void> await_then(QPointer<QObject> context, boost::asio::awaitable<T> work,
                                        std::shared_ptr<Done> done) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        post(std::move(context), [done] { (*done)(); });
    } else {
        auto result = std::make_shared<T>(co_await std::move(work));
        post(std::move(context), [done, result] { (*done)(std::move(*result)); });
    }
}

}  // namespace detail

template <class T, class Done>
bool spawn(QObject* context, const Runner& where, boost::asio::awaitable<T> work, Done done) {
    return where(detail::await_then<T, Done>(QPointer<QObject>(context), std::move(work),
                                             std::make_shared<Done>(std::move(done))));
}

// On the engine's runtime.
template <class T, class Done>
bool spawn(QObject* context, const tamsel_core::client::Client& client,
           boost::asio::awaitable<T> work, Done done) {
    return spawn(context, on_engine(client), std::move(work), std::move(done));
}

}  // namespace tamsel::ui
