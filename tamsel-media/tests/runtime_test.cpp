/*
 * Posts two tasks that meet at a latch, then polls until both have recorded their thread's id and
 * name for comparison.
 */
#include "tamsel_media/runtime.hpp"

#include <pthread.h>

#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tamsel_testing/wait.hpp"

namespace runtime_test {
namespace {

TEST(MediaRuntime, RunsTasksOnTwoThreadsNamedTamselMedia) {
    // Each task returns only once the other runs at the same time, on the other thread.
    auto both = std::make_shared<std::latch>(2);
    auto mutex = std::make_shared<std::mutex>();
    auto ids = std::make_shared<std::set<std::thread::id>>();
    auto names = std::make_shared<std::set<std::string>>();
    for (int i = 0; i < 2; ++i) {
        // Captures the pointers by value, so a task still blocked after a failed wait keeps its
        // state alive.
        tamsel_media::runtime::post([=] {
            both->arrive_and_wait();
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(*mutex);
            ids->insert(std::this_thread::get_id());
            names->insert(name);
        });
    }
    ASSERT_TRUE(tamsel_testing::wait_until([&] {
        std::lock_guard lock(*mutex);
        // Id and name go in under one lock, so two ids mean both names are present.
        return ids->size() == 2;
    }));
    std::lock_guard lock(*mutex);
    // Equal names collapse into one element.
    EXPECT_EQ(*names, std::set<std::string>{"tamsel-media"});
}

}  // namespace
}  // namespace runtime_test
