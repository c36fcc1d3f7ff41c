#include "tamsel_core/runtime.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tamsel_core {
namespace {

namespace asio = boost::asio;

[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

void name_this_thread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// An io_context whose pending handlers can be destroyed before the context itself goes.
class Context : public asio::io_context {
  public:
    Context() : asio::io_context(2) {}
    using asio::io_context::shutdown;
};

}  // namespace

struct Runtime::State {
    std::mutex mutex;
    std::condition_variable stop_requested;
    bool stopping = false;
    // Set by the engine thread once its workers have ended and nothing queued is left.
    bool finished = false;
    std::condition_variable ended;
    std::optional<Context> context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread engine;

    bool on_own_thread() const;
};

namespace {

// The runtime whose thread this is, for as long as the thread runs. A thread id would not do:
// the id of a thread that has ended is given to the next thread started, which would then be
// taken for one of the runtime's own.
thread_local const Runtime::State* t_runtime = nullptr;

// Marks the calling thread as the runtime's until the scope ends.
class OwnThread {
  public:
    explicit OwnThread(const Runtime::State* state) { t_runtime = state; }
    ~OwnThread() { t_runtime = nullptr; }
    OwnThread(const OwnThread&) = delete;
    OwnThread& operator=(const OwnThread&) = delete;
};

}  // namespace

bool Runtime::State::on_own_thread() const {
    return t_runtime == this;
}

namespace {

// The body of "tamsel-core". It holds the state until it ends, so a stop begun on one of the
// runtime's own threads can finish after the Runtime object is gone.
void run_engine_thread(std::shared_ptr<Runtime::State> state, std::promise<void> started) {
    name_this_thread("tamsel-core");
    const OwnThread own(state.get());
    std::vector<std::thread> workers;
    try {
        state->context.emplace();
        state->work.emplace(state->context->get_executor());
        for (int i = 0; i < 2; ++i) {
            workers.emplace_back([state] {
                name_this_thread("tamsel-core-rt");
                const OwnThread own(state.get());
                state->context->run();
            });
        }
    } catch (...) {
        if (state->context) state->context->stop();
        for (auto& w : workers) w.join();
        started.set_exception(std::current_exception());
        return;
    }
    started.set_value();

    {
        std::unique_lock lock(state->mutex);
        state->stop_requested.wait(lock, [&] { return state->stopping; });
        state->work.reset();
    }
    state->context->stop();
    for (auto& w : workers) w.join();
    // Destroying what is still queued may drop the last handle on objects that stop the runtime
    // themselves; they find it stopping already.
    state->context->shutdown();
    {
        std::lock_guard lock(state->mutex);
        state->finished = true;
    }
    state->ended.notify_all();
}

}  // namespace

Runtime::Runtime() : state_(std::make_shared<State>()) {
    std::promise<void> started;
    auto ready = started.get_future();
    try {
        state_->engine = std::thread(run_engine_thread, state_, std::move(started));
    } catch (...) {
        fatal("spawn tamsel-core thread");
    }
    try {
        ready.get();
    } catch (...) {
        state_->engine.join();
        fatal("runtime handle");
    }
}

Runtime::~Runtime() {
    stop();
}

asio::io_context& Runtime::context() const {
    return *state_->context;
}

bool Runtime::post(std::function<void()> task) {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    asio::post(*state_->context, std::move(task));
    return true;
}

void Runtime::stop() {
    bool first;
    {
        std::lock_guard lock(state_->mutex);
        first = !state_->stopping;
        state_->stopping = true;
    }
    if (first) state_->stop_requested.notify_all();
    if (state_->on_own_thread()) {
        if (first) state_->engine.detach();
        return;
    }
    if (first) {
        state_->engine.join();
        return;
    }
    // A stop that another thread began: this caller too returns only once the threads ended.
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->finished; });
}

}  // namespace tamsel_core
