// Windows that would otherwise stay stuck or grow without bound: a buffer that outgrows its
// cap, a gap the server's catch-up leaves open, a first page the server refuses.

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "store_fixture.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"

namespace window_recovery_test {

namespace {

using namespace engine_testing;
using namespace store_testing;
using tamsel_testing::Bytes;
using tamsel_testing::MsgpackBuilder;

// No page ever arrives to empty the buffer here. The size is checked after each event because a
// later drop could hide a moment when it was over the cap.
TEST(PendingBuffers, AWindowThatNeverLoadedKeepsAtMostItsCap) {
    Store s = with_window(0);
    s.windows[kChan].loaded = false;
    for (unsigned n = 1; n <= 20'000; ++n) {
        s.apply(kChan, n, created(message(n % 1000, n)));
        ASSERT_LE(s.windows.at(kChan).pending.size(), kPendingCap) << n;
    }
}

// The window stands at 10, and 12 to 12 + kPendingCap are kPendingCap + 1 events, one more than
// the buffer holds. The last one empties it and clears loaded, so the window has to be fetched
// again; the Gap outcome reports that to the caller.
TEST(PendingBuffers, AGapHeldOpenPastTheCapDropsTheBufferAndTheLoad) {
    Store s = with_window(10, run(1, 10));
    ApplyOutcome last{};
    // 11 never comes.
    for (unsigned n = 12; n <= 12 + kPendingCap; ++n)
        last = s.apply(kChan, n, created(message(n, n)));
    const auto& w = s.windows.at(kChan);
    EXPECT_EQ(last, ApplyOutcome::Gap);
    EXPECT_TRUE(w.pending.empty());
    EXPECT_FALSE(w.loaded);

    // The user stream follows the same rule: it stands at 0, event 1 is missing, and one event too
    // many empties the buffer. user_seq stays at 0 because nothing could be applied.
    for (unsigned n = 2; n <= 2 + kPendingCap; ++n)
        s.apply_user(n, model::UserEvent(model::user_event::DraftCleared{
                            std::string("k").append(std::to_string(n))}));
    EXPECT_TRUE(s.user_pending.empty());
    EXPECT_EQ(s.user_seq, 0);
}

TEST(PendingBuffers, LargeMessagesPastTheBudgetDropTheBufferAsPastTheCap) {
    for (bool loaded : {false, true}) {
        Store s = with_window(10, run(1, 10));
        s.windows[kChan].loaded = loaded;
        std::size_t most = 0;
        // 11 never comes; two of these fit the budget, three do not.
        for (unsigned n = 12; n <= 15; ++n) {
            auto m = message(n, n);
            // 15 MiB of text each: 12 and 13 are held together, 14 goes over the budget and is
            // dropped along with them, and 15 is then buffered alone. That gives a peak of 2 and a
            // final size of 1.
            m.text.assign(std::size_t{15} << 20, 'x');
            s.apply(kChan, n, created(std::move(m)));
            most = std::max(most, s.windows.at(kChan).pending.size());
        }
        const auto& w = s.windows.at(kChan);
        EXPECT_EQ(most, 2u) << loaded;
        EXPECT_EQ(w.pending.size(), 1u) << loaded;
        EXPECT_FALSE(w.loaded) << loaded;
    }
}

// What the server sends.

Bytes wire_message(unsigned n, std::int64_t seq) {
    MsgpackBuilder b;
    // The map header states the number of pairs that follow, so a field added below needs a higher
    // count.
    b.map(7).str("id").bin(msg(n).bytes()).str("channel").bin(kChan.bytes()).str("seq").sint(seq);
    b.str("author")
        .bin(kOther.bytes())
        .str("text")
        .str(std::string("message ").append(std::to_string(n)));
    b.str("created_at").sint(1000 + seq).str("reply_count").uint(0);
    return b.take();
}

Bytes page(unsigned first, unsigned last, std::int64_t as_of_seq) {
    MsgpackBuilder b;
    // first must not be above last: the count is unsigned. page(5, 14, 14) announces 10 messages.
    b.map(4).str("messages").array(last - first + 1);
    for (unsigned n = first; n <= last; ++n) b.raw(wire_message(n, n));
    b.str("has_more_before").boolean(false).str("has_more_after").boolean(false);
    // The stream position is given apart from the messages, so a page can put the window further
    // on than its last message.
    b.str("as_of_seq").sint(as_of_seq);
    return frames::response("messages", b.bytes());
}

Bytes created_event(unsigned n) {
    MsgpackBuilder payload;
    payload.map(2).str("k").str("message_created").str("v").raw(wire_message(n, n));
    return frames::channel_event(kChan.bytes(), n, 1000 + n, payload.bytes());
}

Bytes user_synced_ok() {
    MsgpackBuilder b;
    b.map(2).str("status").str("ok").str("events").array(0);
    return frames::response("user_synced", b.bytes());
}

// The channel is reported as caught up, yet no events come with it, so a gap stays as it was.
Bytes synced_nothing() {
    MsgpackBuilder b;
    b.array(1).map(3).str("channel").bin(kChan.bytes()).str("status").str("ok");
    b.str("events").array(0);
    return frames::response("synced", b.bytes());
}

bool loaded_at(Engine& e, std::int64_t applied) {
    auto s = e.client->store();
    auto it = s->windows.find(kChan);
    return it != s->windows.end() && it->second.loaded && it->second.applied_seq == applied;
}

void seed_channel(Engine& e) {
    seed(e, [](Store& s) { s.channels.assign({state(kChan, model::ChannelKind::Public, 10)}); });
}

// The page leaves the window at 10, and 12 then has to wait for 11. The catch-up brings nothing,
// so the engine logs the gap and asks for a page again. That one stands at 14, past the gap, and
// 11 is no longer needed.
TEST(GapRecovery, AGapTheCatchUpLeavesOpenReloadsTheWindowFromTheServersPosition) {
    tamsel_testing::LogCapture logs("warn");
    Engine e;
    // The server's script raises the count while the test polls it, hence the atomic.
    std::atomic<int> pages{0};
    sign_in(e, [&](const Request& r) -> std::vector<Bytes> {
        if (r.op == "sync_user") return {frames::res_ok(r.id, user_synced_ok())};
        // The catch-up answers ok but does not have 11 either.
        if (r.op == "sync") return {frames::res_ok(r.id, synced_nothing())};
        // An empty list sends no reply at all.
        if (r.op != "list_messages") return {};
        // The first page ends at 10 and is followed by 12; the reload starts at 14.
        if (++pages == 1) return {frames::res_ok(r.id, page(1, 10, 10)), created_event(12)};
        return {frames::res_ok(r.id, page(5, 14, 14))};
    });
    seed_channel(e);
    e.client->open_channel(kChan);
    ASSERT_TRUE(wait_until([&] { return pages.load() >= 2; }));
    EXPECT_TRUE(wait_until([&] { return loaded_at(e, 14); }));
    EXPECT_TRUE(logs.contains({"gap not filled", "applied_seq=10", "next_seq=12"}));
}

TEST(FirstPage, ARefusedOneTellsTheViewAndCanBeAskedForAgain) {
    Engine e;
    std::atomic<int> pages{0};
    sign_in(e, [&](const Request& r) -> std::vector<Bytes> {
        if (r.op == "sync_user") return {frames::res_ok(r.id, user_synced_ok())};
        if (r.op != "list_messages") return {};
        if (++pages == 1) return {frames::res_err(r.id, frames::rpc_error("forbidden", "nope"))};
        return {frames::res_ok(r.id, page(1, 3, 3))};
    });
    seed_channel(e);
    e.client->open_channel(kChan);
    // The refusal must be announced as a change of the channel, or a view would go on waiting for
    // the page.
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan)));
    {
        auto s = e.client->store();
        const auto& w = s->windows.at(kChan);
        EXPECT_FALSE(w.loaded);
        // The stored text is made for display: the code "forbidden" becomes "not allowed" and the
        // server's message follows.
        EXPECT_EQ(w.load_error.value_or("none"), "not allowed: nope");
    }
    e.client->open_channel(kChan);
    ASSERT_TRUE(wait_until([&] { return loaded_at(e, 3); }));
    // A page that arrives clears the error left by the refused one.
    EXPECT_FALSE(e.client->store()->windows.at(kChan).load_error);
}

TEST(PendingBuffers, AWindowWhoseGapBufferWentLoadsAfresh) {
    Engine e;
    std::atomic<int> pages{0};
    sign_in(e, [&](const Request& r) -> std::vector<Bytes> {
        if (r.op == "sync_user") return {frames::res_ok(r.id, user_synced_ok())};
        // No catch-up answer comes: the gap stays open while events keep coming.
        if (r.op == "sync") return {frames::res_ok(r.id, frames::done())};
        if (r.op != "list_messages") return {};
        if (++pages == 1) {
            std::vector<Bytes> out{frames::res_ok(r.id, page(1, 10, 10))};
            // As 11 is left out, none of these kPendingCap + 1 events can be applied, and the last
            // one overflows the buffer.
            for (unsigned n = 12; n <= 12 + kPendingCap; ++n) out.push_back(created_event(n));
            return out;
        }
        // The position lies beyond 12 + kPendingCap, the last event sent, so nothing is missing
        // after this page.
        return {frames::res_ok(r.id, page(600, 612, 612 + kPendingCap))};
    });
    seed_channel(e);
    e.client->open_channel(kChan);
    EXPECT_TRUE(wait_until([&] { return loaded_at(e, 612 + kPendingCap); }));
    // Exactly two: the first page and one reload, however many events came in while the window was
    // not loaded.
    EXPECT_EQ(pages.load(), 2);
}

}  // namespace

}  // namespace window_recovery_test
