/*
 * Runs posted tasks on one io_context served by two detached threads, which start with the first
 * use of context() or post(); tasks may overlap and finish out of order, so whoever needs an order
 * queues them, as Serial does.
 */
#include "tamsel_media/runtime.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "tamsel_media/runtime_context.hpp"

namespace tamsel_media::runtime {
namespace {

namespace asio = boost::asio;

struct State {
    asio::io_context context{2};
    // Without this guard run() would return as soon as no work is left, and both threads would
    // end.
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
};

State& state() {
    // Never destroyed: a task may still run while the process ends.
    static State* const made = [] {
        try {
            auto* s = new State;
            for (int i = 0; i < 2; ++i) {
                std::thread([s] {
                    ::pthread_setname_np(::pthread_self(), "tamsel-media");
                    s->context.run();
                }).detach();
            }
            return s;
        } catch (const std::exception&) {
            std::fputs("media runtime\n", stderr);
            std::abort();
        }
    }();
    return *made;
}

}  // namespace

asio::io_context& context() {
    return state().context;
}

void post(std::function<void()> task) {
    asio::post(state().context, std::move(task));
}

}  // namespace tamsel_media::runtime
