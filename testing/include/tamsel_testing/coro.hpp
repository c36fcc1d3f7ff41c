#pragma once

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tamsel_testing {

namespace coro_detail {

template <class T>
boost::asio::awaitable<std::optional<T>> boxed(boost::asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

}  // namespace coro_detail

// Runs a coroutine on the context (whose threads run elsewhere) and waits for its result. A
// coroutine still running after `guard` fails the test and ends the process, since it may hold
// on to objects of the test.
template <class T>
T run_on(boost::asio::io_context& context, boost::asio::awaitable<T> task,
         std::chrono::seconds guard = std::chrono::seconds(20)) {
    auto done = boost::asio::co_spawn(context, coro_detail::boxed(std::move(task)),
                                      boost::asio::use_future);
    if (done.wait_for(guard) != std::future_status::ready) {
        ADD_FAILURE() << "coroutine did not finish";
        std::abort();
    }
    return std::move(*done.get());
}

// Starts a coroutine on the context; its result arrives through the future.
template <class T>
std::future<std::optional<T>> spawn_on(boost::asio::io_context& context,
                                       boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(context, coro_detail::boxed(std::move(task)),
                                 boost::asio::use_future);
}

inline void run_on(boost::asio::io_context& context, boost::asio::awaitable<void> task,
                   std::chrono::seconds guard = std::chrono::seconds(20)) {
    auto done = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
    if (done.wait_for(guard) != std::future_status::ready) {
        ADD_FAILURE() << "coroutine did not finish";
        std::abort();
    }
    done.get();
}

}  // namespace tamsel_testing
