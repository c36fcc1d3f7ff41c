/*
 * Runs coroutines on one background thread: the first call of runtime builds the context and
 * starts its worker, and launch spawns tasks onto it.
 */
#include "app/net.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace tamsel::net {

struct Runtime::State {
    boost::asio::io_context context{1};
    // Keeps run() from returning while no task is queued, which would end the worker. Built from
    // the context, so it must stay declared after it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
    std::thread worker;
};

boost::asio::io_context& Runtime::context() {
    return state_->context;
}

void Runtime::launch(boost::asio::awaitable<void> task) {
    // Nobody receives the outcome: an exception that escapes the task is discarded, so tasks must
    // handle their own failures.
    boost::asio::co_spawn(state_->context, std::move(task), boost::asio::detached);
}

Runtime& runtime() {
    // Never destroyed: a task may still run while the process ends.
    static Runtime* const made = [] {
        try {
            auto* state = new Runtime::State;
            state->worker = std::thread([state] {
                ::pthread_setname_np(::pthread_self(), "tamsel-net");
                state->context.run();
            });
            state->worker.detach();
            return new Runtime(state);
        } catch (const std::exception&) {
            std::fputs("network runtime\n", stderr);
            std::abort();
        }
    }();
    return *made;
}

}  // namespace tamsel::net
