/*
 * Checks the signals that coroutines wait on: reply slots that carry one value, NotifyOne and
 * NotifyAll wake-ups, and the frame queue. The SyncTest cases run on an io_context driven by the
 * test's own thread, so a test can bring its waiters to a known point, send or notify, and then
 * look at the result. The later tests use a Runtime together with further threads, and look for
 * lost wake-ups, replies or frames. Futures from co_spawn carry the results back to the test.
 */
#include "tamsel_core/sync.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "tamsel_core/runtime.hpp"

namespace sync_test {

namespace {

namespace asio = boost::asio;
namespace sync = tamsel_core::sync;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Whether the wait completes before the time is up; the losing wait is cancelled.
asio::awaitable<bool> within(asio::awaitable<void> wait, std::chrono::milliseconds d) {
    // The operator finishes with the first side to complete and cancels the other. The index of
    // the result tells which one it was: 0 is the wait, 1 the timer.
    auto first = co_await (std::move(wait) || sleep_for(d));
    co_return first.index() == 0;
}

// Coroutines on a context that only this test thread runs, so that "every waiter has reached
// its wait" is simply "nothing is left to run".
class SyncTest : public ::testing::Test {
  protected:
    template <class T>
    std::future<T> start(asio::awaitable<T> task) {
        // The coroutine doesn't run here; it starts when run_ready or finish next drives io.
        return asio::co_spawn(io, std::move(task), asio::use_future);
    }

    void run_ready() {
        // An io_context that has run out of work is stopped, and poll() would return at once
        // without this. poll() runs what is ready and doesn't wait for timers.
        io.restart();
        io.poll();
    }

    template <class T>
    T finish(std::future<T> done) {
        io.restart();
        while (done.wait_for(0s) != std::future_status::ready) {
            // A result of 0 means that nothing ran within five seconds or no work is left. Going
            // on to get() would then block the one thread that could complete the future, so the
            // test run ends here.
            if (io.run_one_for(5s) == 0) {
                ADD_FAILURE() << "nothing more to run";
                std::abort();
            }
        }
        return done.get();
    }

    asio::io_context io;
};

using Slot = tamsel_proto::Result<int, sync::SlotEnd>;

// The receiver is taken by reference and must outlive the coroutine.
asio::awaitable<std::optional<Slot>> wait_slot(sync::ReplyReceiver<int>& rx,
                                               std::chrono::milliseconds d) {
    co_return co_await rx.wait_for(d);
}

TEST_F(SyncTest, AReplySlotGivesTheValueSentWhileItWaits) {
    auto [tx, rx] = sync::reply_slot<int>();
    auto waiting = start(wait_slot(rx, 20s));
    // Brings the receiver to its wait first, so the value reaches a waiting coroutine and isn't
    // just stored in the slot.
    run_ready();
    EXPECT_TRUE(tx.send(7));
    auto got = finish(std::move(waiting));
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, 7);
}

TEST_F(SyncTest, AReplySlotTellsClosedFromTimedOut) {
    {
        auto [tx, rx] = sync::reply_slot<int>();
        auto waiting = start(wait_slot(rx, 20s));
        run_ready();
        { auto gone = std::move(tx); }
        // The sender was destroyed unused while the receiver waited, which must end the wait long
        // before its 20 seconds are up.
        auto got = finish(std::move(waiting));
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error(), sync::SlotEnd::closed);
    }
    {
        auto [tx, rx] = sync::reply_slot<int>();
        auto got = *finish(start(wait_slot(rx, 20ms)));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), sync::SlotEnd::timed_out);
        EXPECT_TRUE(tx.send(1)) << "the receiver still exists after a timeout";
    }
}

// With the receiver gone, send() returns false and must also let go of the value. The weak pointer
// shows that no copy is left in the slot.
TEST_F(SyncTest, AReplySlotDropsAValueNobodyReceives) {
    auto [tx, rx] = sync::reply_slot<std::shared_ptr<int>>();
    { auto gone = std::move(rx); }
    auto value = std::make_shared<int>(1);
    std::weak_ptr<int> watch = value;
    EXPECT_FALSE(tx.send(std::move(value)));
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(tx.send(std::make_shared<int>(2))) << "a slot is used once";
}

// Two calls with nobody waiting leave one wake-up, not two: the first wait takes it and the second
// runs out of time. That cancelled wait must also leave the list of waiters, or the third call
// would go to it and be lost.
TEST_F(SyncTest, NotifyOneKeepsOneWakeUpWhenNobodyWaits) {
    sync::NotifyOne signal;
    signal.notify_one();
    signal.notify_one();
    EXPECT_TRUE(finish(start(within(signal.wait(), 5s))));
    EXPECT_FALSE(finish(start(within(signal.wait(), 30ms))));
    signal.notify_one();
    EXPECT_TRUE(finish(start(within(signal.wait(), 5s))))
        << "a cancelled wait took the wake-up with it";
}

TEST_F(SyncTest, AWakeUpHandedToAWaitCancelledMeanwhileGoesToTheNextWait) {
    sync::NotifyOne signal;
    asio::cancellation_signal cancel;
    auto cancelled = asio::co_spawn(io, signal.wait(),
                                    asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    // The wait has to be registered before the notify. The wake-up is then handed to it but has
    // not run yet when the cancellation arrives.
    run_ready();
    signal.notify_one();
    cancel.emit(asio::cancellation_type::terminal);
    run_ready();
    // The cancelled wait ends with an error, so its wake-up wasn't used and has to be there for
    // the next wait.
    EXPECT_THROW(cancelled.get(), boost::system::system_error);
    EXPECT_TRUE(finish(start(within(signal.wait(), 5s))));
}

TEST_F(SyncTest, NotifyOneWakesOneWaiterPerCall) {
    sync::NotifyOne signal;
    int woken = 0;
    // The coroutines reach their captures through this lambda object, so it must live as long as
    // they run.
    auto waiter = [&]() -> asio::awaitable<void> {
        co_await signal.wait();
        ++woken;
    };
    std::vector<std::future<void>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(start(waiter()));
    run_ready();
    // Two calls in a row with three waiters wake two of them. The calls merge into one just when
    // nobody is waiting.
    signal.notify_one();
    signal.notify_one();
    run_ready();
    EXPECT_EQ(woken, 2);
    signal.notify_one();
    run_ready();
    EXPECT_EQ(woken, 3);
}

TEST_F(SyncTest, NotifyAllWakesThoseRegisteredAndKeepsNothing) {
    sync::NotifyAll signal;
    // Registration happens in listen(), not in wait(), so this listener is reached by the notify
    // although it waits only afterwards.
    auto early = signal.listen();
    int woken = 0;
    auto waiter = [&]() -> asio::awaitable<void> {
        co_await signal.listen().wait();
        ++woken;
    };
    for (int i = 0; i < 3; ++i) start(waiter());
    run_ready();
    signal.notify_all();
    run_ready();
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(finish(start(within(early.wait(), 5s))))
        << "registered before the notify, waited after it";
    // A listener registered after the notify finds nothing: unlike NotifyOne, no wake-up is
    // stored.
    EXPECT_FALSE(finish(start(within(signal.listen().wait(), 30ms))));
}

// next() gives an empty result once the queue is drained and its senders are gone, which ends the
// loop.
asio::awaitable<std::vector<sync::Frame>> drain(sync::FrameReceiver& rx) {
    std::vector<sync::Frame> got;
    while (auto frame = co_await rx.next()) got.push_back(std::move(*frame));
    co_return got;
}

TEST(FrameQueueTest, KeepsEachProducersOrderAndEndsWithTheLastSender) {
    tamsel_core::Runtime runtime;
    auto [tx, rx] = sync::frame_queue();
    auto received = asio::co_spawn(runtime.context(), drain(rx), asio::use_future);
    constexpr int kProducers = 4;
    constexpr int kFrames = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread owns a copy of the sender, and the queue stays open until the last copy is
        // destroyed.
        producers.emplace_back([p, sender = tx] {
            for (int i = 0; i < kFrames; ++i) {
                // A frame holds the producer and the count in two bytes, high byte first: frame
                // 499 is sent as 1 and 243, and 1 * 256 + 243 gives 499 again.
                sender.push({static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(i >> 8),
                             static_cast<std::uint8_t>(i)});
            }
        });
    }
    { auto last = std::move(tx); }
    for (auto& t : producers) t.join();
    ASSERT_EQ(received.wait_for(20s), std::future_status::ready);
    std::vector<int> next(kProducers, 0);
    for (const auto& frame : received.get()) {
        ASSERT_EQ(frame.size(), 3u);
        // Producers may be mixed with one another, but the counts of one producer must come in
        // order without a hole or a repeat.
        EXPECT_EQ((frame[1] << 8) | frame[2], next[frame[0]]++);
    }
    EXPECT_EQ(next, std::vector<int>(kProducers, kFrames));
}

TEST(FrameQueueTest, RefusesFramesOnceItsReceiverIsGone) {
    auto [tx, rx] = sync::frame_queue();
    EXPECT_TRUE(tx.push({1}));
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.push({2}));
}

}  // namespace

namespace {

// Waits for a signal and passes it on, the given number of times. Two of these with the signals
// swapped keep one wake-up going back and forth.
asio::awaitable<void> serve_balls(sync::NotifyOne& in, sync::NotifyOne& out, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        co_await in.wait();
        out.notify_one();
    }
}

// Slots are awaited in order, so later replies may arrive before anybody waits for them and must
// be kept. A reply that doesn't come adds nothing and makes the sum too small.
asio::awaitable<int> collect_replies(std::vector<sync::ReplyReceiver<int>>& slots) {
    int sum = 0;
    for (auto& slot : slots) {
        auto got = co_await slot.wait_for(20s);
        if (got) sum += *got;
    }
    co_return sum;
}

TEST(SyncThreadsTest, WakeUpsAndRepliesCrossThreadsWithoutLoss) {
    tamsel_core::Runtime runtime;
    constexpr int kRounds = 300;
    sync::NotifyOne ping;
    sync::NotifyOne pong;
    auto a = asio::co_spawn(runtime.context(), serve_balls(ping, pong, kRounds), asio::use_future);
    auto b = asio::co_spawn(runtime.context(), serve_balls(pong, ping, kRounds), asio::use_future);
    // This single wake-up drives all the rounds of both coroutines. If one were lost, both would
    // hang and the waits below would time out.
    ping.notify_one();
    EXPECT_EQ(a.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(b.wait_for(20s), std::future_status::ready);

    std::vector<sync::ReplySender<int>> senders;
    std::vector<sync::ReplyReceiver<int>> receivers;
    for (int i = 0; i < kRounds; ++i) {
        auto [tx, rx] = sync::reply_slot<int>();
        senders.push_back(std::move(tx));
        receivers.push_back(std::move(rx));
    }
    // The coroutine holds a reference to the receivers, so that list must not change or go away
    // before the sum is ready.
    auto sum = asio::co_spawn(runtime.context(), collect_replies(receivers), asio::use_future);
    std::thread sending([&] {
        for (auto& s : senders) s.send(1);
    });
    sending.join();
    ASSERT_EQ(sum.wait_for(20s), std::future_status::ready);
    // Each slot carries a 1, so the sum equals the number of replies that arrived: 300.
    EXPECT_EQ(sum.get(), kRounds);
}

}  // namespace

}  // namespace sync_test
