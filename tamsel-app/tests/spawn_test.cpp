// Awaited calls and engine changes on their way back to the UI thread.

#include <pthread.h>

#include <string>
#include <thread>

#include <QThread>
#include <boost/asio/awaitable.hpp>

#include "app_fixture.hpp"
#include "ui/change_queue.hpp"
#include "ui/spawn.hpp"

namespace app_testing {
namespace spawn_test {

using tamsel_core::client::Change;
namespace ui = tamsel::ui;

// The body runs when a runner resumes the coroutine, not when this is called, so the recorded
// thread is the runner's. Both pointers must stay valid until then.
boost::asio::awaitable<int> answer(std::thread::id* ran_on, std::string* thread_name = nullptr) {
    *ran_on = std::this_thread::get_id();
    if (thread_name) {
        // Linux limits a thread's name to 16 bytes with its NUL, so this buffer holds any of them.
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        *thread_name = name;
    }
    co_return 42;
}

TEST(Spawn, TheResultComesBackToTheUiThread) {
    QObject context;
    std::thread::id ran_on;
    std::string thread_name;
    std::optional<int> got;
    bool on_ui_thread = false;
    // The coroutine runs on the network thread, and its value is handed to the callback on the
    // thread of the context object. The true result means only that the runner took the work,
    // which is why the value is awaited separately.
    ASSERT_TRUE(ui::spawn(&context, ui::on_network(), answer(&ran_on, &thread_name), [&](int v) {
        got = v;
        on_ui_thread = QThread::currentThread() == context.thread();
    }));
    ASSERT_TRUE(settle([&] { return got.has_value(); }));
    EXPECT_EQ(*got, 42);
    EXPECT_TRUE(on_ui_thread);
    // Reading this is in order now: the network thread wrote it before the result was sent back.
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(thread_name, "tamsel-net");
}

TEST(Spawn, TheResultIsDroppedWhenTheContextIsGone) {
    auto context = std::make_unique<QObject>();
    std::thread::id ran_on;
    bool called = false;
    std::optional<int> later;
    ui::spawn(context.get(), ui::on_network(), answer(&ran_on), [&](int) { called = true; });
    // No events are handled between the spawn and this reset, so however fast the network thread
    // is, its result can't be delivered while the context still exists.
    context.reset();
    // A second call, spawned after, comes back; the first one would have come before it.
    QObject alive;
    ui::spawn(&alive, ui::on_network(), answer(&ran_on), [&](int v) { later = v; });
    ASSERT_TRUE(settle([&] { return later.has_value(); }));
    EXPECT_FALSE(called);
}

TEST(Spawn, ARunnerThatRefusesDropsTheCall) {
    QObject context;
    std::thread::id ran_on{};
    // The runner lets go of the coroutine without resuming it. Its body never starts, so the
    // thread id keeps its default value, and the caller learns of the refusal from the false
    // result.
    const ui::Runner refusing = [](boost::asio::awaitable<void>) { return false; };
    EXPECT_FALSE(ui::spawn(&context, refusing, answer(&ran_on), [](int) {}));
    EXPECT_EQ(ran_on, std::thread::id{});
}

// Changes are gathered as a set until the UI thread gets round to them, so a burst from the engine
// costs one update.
TEST(ChangeQueue, GathersABurstIntoOneDrainWithEachChangeOnce) {
    QObject context;
    std::vector<ui::ChangeSet> drains;
    auto queue = ui::ChangeQueue::make(&context, [&](ui::ChangeSet s) { drains.push_back(s); });
    const auto listener = queue->listener();
    std::thread engine([&] {
        for (int i = 0; i < 100; ++i) {
            (*listener)(Change::people());
            (*listener)(Change::status());
        }
    });
    // The UI thread is blocked in this join and handles no events, so all 200 changes are in
    // before the first drain can run. That makes the count of one certain and not a matter of
    // timing.
    engine.join();
    ASSERT_TRUE(settle([&] { return !drains.empty(); }));
    // One more round of events would bring out a second drain if the burst had queued one.
    QCoreApplication::processEvents();
    ASSERT_EQ(drains.size(), 1u);
    EXPECT_EQ(drains[0], (ui::ChangeSet{Change::people(), Change::status()}));

    (*listener)(Change::home());
    // A drain must leave the queue ready to schedule the next one; otherwise this later change
    // would never arrive.
    ASSERT_TRUE(settle([&] { return drains.size() == 2u; }));
    EXPECT_EQ(drains[1], (ui::ChangeSet{Change::home()}));
}

TEST(ChangeQueue, AListenerOutlivingItsQueueDoesNothing) {
    QObject context;
    int drains = 0;
    auto queue = ui::ChangeQueue::make(&context, [&](const ui::ChangeSet&) { ++drains; });
    const auto listener = queue->listener();
    // The listener is held separately and may still be called by the engine after the queue is
    // gone, so it has to notice that and drop the change.
    queue.reset();
    (*listener)(Change::people());
    // Gives a wrongly posted drain the chance to run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(drains, 0);
}

}  // namespace spawn_test
}  // namespace app_testing
