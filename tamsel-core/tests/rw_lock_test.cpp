/*
 * Checks the fair reader-writer lock and the guarded value built on it, using real threads. A
 * shared lock held by the test forces a writer to wait, which fixes the order in which later
 * threads may enter. The last test instead lets writers and readers race and looks for pairs that
 * do not match.
 */
#include "tamsel_core/rw_lock.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rw_lock_test {

namespace {

using tamsel_core::sync::FairSharedMutex;
using tamsel_core::sync::RwLock;

TEST(FairSharedMutexTest, ANewReaderWaitsWhileAWriterWaits) {
    FairSharedMutex mutex;
    std::vector<char> order;
    std::mutex order_mutex;
    auto note = [&](char who) {
        std::lock_guard lock(order_mutex);
        order.push_back(who);
    };

    mutex.lock_shared();
    std::thread writer([&] {
        mutex.lock();
        note('W');
        mutex.unlock();
    });
    // A waiting writer is what turns new readers away.
    while (mutex.try_lock_shared()) mutex.unlock_shared();

    // Starts only after a try has failed, so the writer is already waiting while the test still
    // holds its shared lock.
    std::thread reader([&] {
        mutex.lock_shared();
        note('R');
        mutex.unlock_shared();
    });
    mutex.unlock_shared();
    writer.join();
    reader.join();
    EXPECT_EQ(order, (std::vector<char>{'W', 'R'}));
}

TEST(FairSharedMutexTest, ReadersShareAndWritersExclude) {
    FairSharedMutex mutex;
    mutex.lock_shared();
    EXPECT_TRUE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock());
    // Two shared holds were taken, so two releases are needed before a writer gets in.
    mutex.unlock_shared();
    mutex.unlock_shared();
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock_shared());
    mutex.unlock();
}

struct Pair {
    long a = 0;
    long b = 0;
};

TEST(FairSharedMutexTest, ReadersNeverSeeAHalfDoneWrite) {
    RwLock<Pair> value;
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // The guard lasts for the whole iteration, so both increments belong to one write.
                auto v = value.write();
                ++v->a;
                ++v->b;
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!done) {
                auto v = value.read();
                if (v->a != v->b) ++torn;
            }
        });
    }
    threads[0].join();
    threads[1].join();
    // Readers loop until this is set, so the writers are joined first.
    done = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(value.read()->a, 4000);
}

}  // namespace

}  // namespace rw_lock_test
