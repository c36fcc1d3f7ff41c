#include "tamsel_core/runtime.hpp"

#include <pthread.h>

#include <future>
#include <latch>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "tamsel_core/sync.hpp"

namespace runtime_test {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(RuntimeTest, RunsTasksOnTwoWorkersNamedTamselCoreRt) {
    tamsel_core::Runtime runtime;
    std::latch both_running(2);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::set<std::string> names;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 2; ++i) {
        std::packaged_task<void()> task([&] {
            // Returns only when the other task runs at the same time, on the other worker.
            both_running.arrive_and_wait();
            std::lock_guard lock(mutex);
            ids.insert(std::this_thread::get_id());
            names.insert(thread_name());
        });
        done.push_back(task.get_future());
        // Posted inside a plain handler: where Asio's packaged_task support is included, a
        // packaged task given as the handler is taken for a completion token, and its future
        // is asked for a second time.
        asio::post(runtime.context(), [task = std::move(task)]() mutable { task(); });
    }
    for (auto& d : done) ASSERT_EQ(d.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(names, std::set<std::string>{"tamsel-core-rt"});
}

asio::awaitable<void> wait_forever(std::shared_ptr<int> held, tamsel_core::sync::NotifyOne& never) {
    co_await never.wait();
    held.reset();
}

TEST(RuntimeTest, StopReleasesWhatWaitingTasksHold) {
    tamsel_core::sync::NotifyOne never;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    tamsel_core::Runtime runtime;
    asio::co_spawn(runtime.context(), wait_forever(std::move(held), never), asio::detached);
    runtime.stop();
    EXPECT_TRUE(watch.expired());
    runtime.stop();
}

TEST(RuntimeTest, CanBeStoppedFromOneOfItsOwnTasks) {
    auto runtime = std::make_unique<tamsel_core::Runtime>();
    std::promise<void> stopped;
    asio::post(runtime->context(), [&] {
        runtime->stop();
        stopped.set_value();
    });
    ASSERT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
    runtime.reset();
}

}  // namespace

}  // namespace runtime_test
