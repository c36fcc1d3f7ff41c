/*
 * Puts the engine's worker runtime through its life: two tasks running at once, a stop that frees
 * suspended coroutines, a stop called from a worker, and one called from a thread that happens to
 * carry a dead worker's id. Each test makes its own runtime, hands work to its context and watches
 * it through futures, latches or a weak pointer. The waits for tasks to finish are bounded, so a
 * stuck task shows as a failed assertion. The last test depends on a strict order of releases,
 * which keeps one worker busy while the other is joined.
 */
#include "tamsel_core/runtime.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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
#include "tamsel_testing/wait.hpp"

namespace runtime_test {

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Linux limits a thread name to 15 characters and the terminator, so the buffer is ample. It
// starts zeroed, so a failed call gives an empty name.
std::string thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(RuntimeTest, RunsTasksOnTwoWorkersNamedTamselCoreRt) {
    tamsel_core::Runtime runtime;
    // With a single worker the first task would block here for good and the wait on its future
    // would run out.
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
        // The future has to be taken before the task is moved into the handler.
        done.push_back(task.get_future());
        // Posted inside a plain handler: where Asio's packaged_task support is included, a
        // packaged task given as the handler is taken for a completion token, and its future
        // is asked for a second time.
        asio::post(runtime.context(), [task = std::move(task)]() mutable { task(); });
    }
    for (auto& d : done) ASSERT_EQ(d.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(ids.size(), 2u);
    // Equal names collapse in the set, so one element means both workers bear this name.
    EXPECT_EQ(names, std::set<std::string>{"tamsel-core-rt"});
}

// The pointer is taken by value and so lives in the coroutine's frame. The notification never
// comes, so the reset is not reached and only destroying the frame lets the pointer go.
asio::awaitable<void> wait_forever(std::shared_ptr<int> held, tamsel_core::sync::NotifyOne& never) {
    co_await never.wait();
    held.reset();
}

TEST(RuntimeTest, StopReleasesWhatWaitingTasksHold) {
    tamsel_core::sync::NotifyOne never;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    tamsel_core::Runtime runtime;
    // Moving the pointer in leaves the test with no strong reference, so the weak one follows the
    // coroutine alone.
    asio::co_spawn(runtime.context(), wait_forever(std::move(held), never), asio::detached);
    runtime.stop();
    EXPECT_TRUE(watch.expired());
    runtime.stop();
}

TEST(RuntimeTest, CanBeStoppedFromOneOfItsOwnTasks) {
    auto runtime = std::make_unique<tamsel_core::Runtime>();
    std::promise<void> stopped;
    asio::post(runtime->context(), [&] {
        // A worker cannot join itself, so this stop has to return without waiting for its own
        // thread.
        runtime->stop();
        stopped.set_value();
    });
    ASSERT_EQ(stopped.get_future().wait_for(20s), std::future_status::ready);
    // Ends the runtime while the promise still exists; by order of declaration the promise would
    // be destroyed first.
    runtime.reset();
}

// A thread started once the runtime's stop has joined one of its workers often gets that
// worker's id. Such a thread is no runtime thread: its stop must wait for the end like anyone's.
struct Candidate {
    // The thread reports its id and then blocks until it is given a stop value, so each candidate
    // needs exactly one or its join never ends.
    std::promise<std::thread::id> id;
    std::promise<bool> stop;
    std::thread thread;
};

TEST(RuntimeTest, AStopFromAThreadWithAReusedIdWaitsForTheEnd) {
    for (int round = 0; round < 20; ++round) {
        auto runtime = std::make_unique<tamsel_core::Runtime>();
        // Keeps both workers occupied, so one of them cannot run both tasks.
        std::latch both_busy(2);
        std::promise<void> release[2];
        std::shared_future<void> released[2] = {release[0].get_future().share(),
                                                release[1].get_future().share()};
        // The kernel's thread id comes along because /proc knows a thread by that number and not
        // by its std::thread::id.
        std::promise<std::pair<std::thread::id, long>> ran[2];
        std::atomic<bool> second_done{false};
        for (int k = 0; k < 2; ++k) {
            asio::post(runtime->context(), [&, k, go = released[k]] {
                ran[k].set_value({std::this_thread::get_id(), ::syscall(SYS_gettid)});
                both_busy.arrive_and_wait();
                go.wait();
                if (k == 1) second_done = true;
            });
        }
        const auto first = ran[0].get_future().get();
        ran[1].get_future().wait();
        std::thread stopper([&] { runtime->stop(); });
        release[0].set_value();
        const auto task_dir =
            std::filesystem::path("/proc/self/task") / std::to_string(first.second);
        // The entry disappears when the thread ends, but its id is free for reuse only after the
        // join, hence several candidates and rounds.
        ASSERT_TRUE(tamsel_testing::wait_until([&] { return !std::filesystem::exists(task_dir); }));

        std::vector<std::unique_ptr<Candidate>> candidates;
        Candidate* reused = nullptr;
        std::atomic<bool> calling{false};
        bool saw_the_end = false;
        // Candidates stay alive while more are started, so each has a different id.
        for (int i = 0; i < 8 && !reused; ++i) {
            auto c = std::make_unique<Candidate>();
            auto id = c->id.get_future();
            c->thread = std::thread([&, c = c.get()] {
                c->id.set_value(std::this_thread::get_id());
                if (!c->stop.get_future().get()) return;
                calling = true;
                // If the runtime judged by id alone, it would take this thread for its own worker
                // and return while the second task still ran.
                runtime->stop();
                saw_the_end = second_done.load();
            });
            if (id.get() == first.first) reused = c.get();
            candidates.push_back(std::move(c));
        }
        for (auto& c : candidates) {
            if (c.get() != reused) c->stop.set_value(false);
        }
        if (reused) {
            reused->stop.set_value(true);
            ASSERT_TRUE(tamsel_testing::wait_until([&] { return calling.load(); }));
        }
        // The second worker can finish only from here on, after the reused thread has announced
        // its stop.
        release[1].set_value();
        for (auto& c : candidates) c->thread.join();
        stopper.join();
        if (reused) {
            EXPECT_TRUE(saw_the_end) << "the stop returned while a worker still ran";
            return;
        }
    }
    // Reuse of an id is up to the system, so twenty rounds without it prove nothing either way.
    GTEST_SKIP() << "no thread got the id of a joined worker";
}

}  // namespace

}  // namespace runtime_test
