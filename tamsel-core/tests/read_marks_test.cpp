// Read markers: the optimistic read position and its debounced requests.

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "../src/client/inner.hpp"
#include "message_server.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace read_marks_test {

namespace {

using namespace engine_testing;
using namespace message_server;
using tamsel_core::client::kConnected;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

const Uuid kA = channel(1);
const Uuid kB = channel(2);

ids::ChannelId chan(const Uuid& u) {
    return ids::ChannelId(u);
}

Step always_reply(const Send&, int) {
    return Step::reply;
}

struct Mark {
    std::string op;
    Uuid channel{};
    std::int64_t seq = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
};

// Keeps the order in which the server lists its requests. A frame that is no request, has no args,
// or has an op that does not start with "mark_" is passed over, so the exact comparisons in the
// tests see marks alone.
std::vector<Mark> marks(const MessageServer& ms) {
    std::vector<Mark> out;
    for (const auto& frame : ms.other_requests()) {
        auto req = request_of(frame);
        const auto* op = req ? req->get("op") : nullptr;
        if (!op || op->str.rfind("mark_", 0) != 0) continue;
        const auto* args = req->get("args");
        if (!args) continue;
        const auto* seq = args->get("seq");
        // A seq that is missing or no integer becomes -1, which no test expects, so such a request
        // shows up as a mismatch instead of vanishing from the list.
        std::int64_t n = -1;
        // MessagePack may carry the same number as an unsigned or a signed integer, so both kinds
        // are taken.
        if (seq && seq->kind == MsgpackValue::Kind::uint) n = static_cast<std::int64_t>(seq->uint);
        if (seq && seq->kind == MsgpackValue::Kind::sint) n = seq->sint;
        out.push_back({op->str, uuid_of(args->get("channel")).value_or(Uuid{}), n});
    }
    return out;
}

// Returns once there are at least this many marks, so one mark too many does not fail here. The
// comparison of the whole list after the wait is what catches it.
bool wait_for_marks(const MessageServer& ms, std::size_t count) {
    return wait_until([&] { return marks(ms).size() >= count; }, 10s);
}

TEST(ReadMarks, MarksOfOneChannelFoldIntoOneRequestAndTwoChannelsGiveTwo) {
    Engine e;
    MessageServer ms(e.server, {kA, kB}, always_reply);
    e.start();
    ASSERT_TRUE(e.status.wait_for(kConnected));
    {
        // The guard ends with this block, because mark_read has to change the Store itself. At 50
        // the newest message lies above the marks of this test, so each of them stops partway.
        auto s = e.client->inner()->store.write();
        s->channels.find(chan(kA))->last_seq = 50;
        s->channels.find(chan(kB))->last_seq = 50;
    }
    {
        // The three come within the pause however long the machine keeps the test waiting.
        RuntimeHold hold(*e.client);
        e.client->mark_read(chan(kA), 10);
        e.client->mark_read(chan(kA), 30);
        // 20 comes after 30 and is behind the position by then, so it must neither move the Store
        // back nor replace the waiting 30.
        e.client->mark_read(chan(kA), 20);
    }
    // Read without waiting for a request: the position in the Store moves within the call, ahead
    // of the server.
    EXPECT_EQ(e.client->store()->channels.find(chan(kA))->last_read_seq, 30);
    ASSERT_TRUE(wait_for_marks(ms, 1));
    // A later mark starts a pause of its own, so its request also shows that nothing more
    // came from the first.
    e.client->mark_read(chan(kB), 7);
    ASSERT_TRUE(wait_for_marks(ms, 2));
    // The whole list is compared, so a separate request for 10 or 20 would fail here even if it
    // came late.
    EXPECT_EQ(marks(ms), (std::vector<Mark>{{"mark_read", kA, 30}, {"mark_read", kB, 7}}));

    {
        // Holding the runtime puts both channels into one pause, so they leave in the same flush.
        RuntimeHold hold(*e.client);
        e.client->mark_read(chan(kA), 40);
        e.client->mark_read(chan(kB), 9);
    }
    ASSERT_TRUE(wait_for_marks(ms, 4));
    auto last = marks(ms);
    std::vector<Mark> batch(last.begin() + 2, last.end());
    // Within one flush the order of the channels is not fixed. Sorting by seq puts kB's 9 before
    // kA's 40, and the first two marks are left out because they were checked above.
    std::sort(batch.begin(), batch.end(),
              [](const Mark& a, const Mark& b) { return a.seq < b.seq; });
    EXPECT_EQ(batch, (std::vector<Mark>{{"mark_read", kB, 9}, {"mark_read", kA, 40}}));
}

TEST(ReadMarks, ThreadMarksNeedAFollowBehindThePositionAndUnreadMarksGoAsGiven) {
    Engine e;
    MessageServer ms(e.server, {kA}, always_reply);
    e.start();
    ASSERT_TRUE(e.status.wait_for(kConnected));
    auto followed = ids::MessageId(uuid(0x7a, 1));
    auto unfollowed = ids::MessageId(uuid(0x7a, 2));
    {
        auto s = e.client->inner()->store.write();
        // The follow starts with its position at 5, which the calls below are measured against.
        s->follows[followed] = {chan(kA), 5, true};
    }
    // Of these three calls only the last gives a request: the first thread has no follow, 5 is not
    // past the position 5, and 9 is.
    e.client->mark_thread_read(chan(kA), unfollowed, 9);
    e.client->mark_thread_read(chan(kA), followed, 5);
    e.client->mark_thread_read(chan(kA), followed, 9);
    // The thread mark has to arrive before the next call, or the order of the two requests in the
    // comparison would not be certain.
    ASSERT_TRUE(wait_for_marks(ms, 1));
    e.client->mark_unread(chan(kA), 4);
    ASSERT_TRUE(wait_for_marks(ms, 2));
    EXPECT_EQ(marks(ms), (std::vector<Mark>{{"mark_thread_read", kA, 9}, {"mark_unread", kA, 4}}));
    // Neither touches the Store: the server's events move the positions.
    EXPECT_EQ(e.client->store()->follows.at(followed).last_read_seq, 5);
}

TEST(ReadMarks, AMarkStillWaitingGoesBeforeTheChannelsUnreadMark) {
    Engine e;
    MessageServer ms(e.server, {kA}, always_reply);
    e.start();
    ASSERT_TRUE(e.status.wait_for(kConnected));
    e.client->inner()->store.write()->channels.find(chan(kA))->last_seq = 50;
    e.client->mark_read(chan(kA), 30);
    // This must push out the waiting 30 first. If 30 went after the unread mark, the server would
    // get the user's older action last. The Store stays at 30, so the 35 that follows is still a
    // step forward.
    e.client->mark_unread(chan(kA), 4);
    // Read again during the pause: only this later position waits for the flush.
    e.client->mark_read(chan(kA), 35);
    ASSERT_TRUE(wait_for_marks(ms, 3));
    EXPECT_EQ(
        marks(ms),
        (std::vector<Mark>{{"mark_read", kA, 30}, {"mark_unread", kA, 4}, {"mark_read", kA, 35}}));
}

TEST(ReadMarks, FailedRequestIsLoggedAtDebugLevelOnly) {
    tamsel_testing::LogCapture log("tamsel_core=debug");
    Engine e;  // the server never greets, so the request fails at once
    e.start();
    {
        auto s = e.client->inner()->store.write();
        // Without a greeting the server supplies no channel, so the test puts one in. The mark at
        // 3 then lies between its start and its newest message.
        model::ChannelState state;
        state.channel.id = chan(kA);
        state.last_seq = 10;
        s->channels.assign({state});
    }
    e.client->mark_read(chan(kA), 3);
    // The request leaves only after the pause, so its failure has to be waited for.
    EXPECT_TRUE(wait_until([&] { return log.contains({"mark read failed"}); }, 10s));
    EXPECT_TRUE(log.contains({"debug", "mark read failed", "err=\"not connected\""}));
}

TEST(ReadMarks, AMessageCountedAfterTheOwnMovedThePositionIsClearedWhenSeenAtTheEnd) {
    Engine e;  // no greeting, so nothing from the server changes the Store
    e.start();
    const auto me = ids::UserId(kMe);
    const auto other = ids::UserId(uuid(0x0e, 2));
    // The seq also goes into the id, so messages with different seqs have different ids.
    auto message = [&](std::uint32_t seq, const ids::UserId& author) {
        model::Message m;
        m.id = ids::MessageId(uuid(0x5e, seq));
        m.channel = chan(kA);
        m.seq = seq;
        m.author = author;
        return Entry{m, Delivery::Sent};
    };
    {
        auto s = e.client->inner()->store.write();
        s->me = model::User{};
        s->me->id = me;
        model::ChannelState state;
        state.channel.id = chan(kA);
        state.last_seq = 10;
        state.last_read_seq = 7;
        s->channels.assign({state});
        // The window is loaded and nothing marks it as short of the end, so its last entry counts
        // as the newest message shown.
        auto& w = s->windows[chan(kA)];
        w.loaded = true;
        w.entries = {message(6, other), message(7, other)};
    }
    // The user's reply in a thread (10) is confirmed; the server had given 9 to someone
    // else's message just before, and its event comes after the reply.
    model::Message reply = message(10, me).message();
    reply.thread_root = ids::MessageId(uuid(0x5e, 6));
    {
        auto s = e.client->inner()->store.write();
        // Confirming the user's own message at 10 moves the read position from 7 to 10, past the 9
        // that has not arrived yet.
        s->confirm(reply);
        auto* state = s->channels.find(chan(kA));
        EXPECT_EQ(state->last_read_seq, 10);
        // Stands in for the late event: 9 joins the window and is counted as unread and as a
        // mention, although the position is already at 10.
        s->windows[chan(kA)].entries.push_back(message(9, other));
        state->unread = 1;
        state->mentions = 1;
    }
    // The conversation at its end marks the newest message it shows.
    e.client->mark_read(chan(kA), 9);
    {
        auto s = e.client->store();
        const auto* state = s->channels.find(chan(kA));
        EXPECT_EQ(state->unread, 0u);
        EXPECT_EQ(state->mentions, 0u);
        EXPECT_EQ(state->last_read_seq, 10);
    }
    std::lock_guard lock(e.client->inner()->read_marks_mutex);
    ASSERT_EQ(e.client->inner()->read_marks.count(chan(kA)), 1u) << "the server hears of it";
    // The waiting value is the position 10 and not the 9 that was passed in, so the server is
    // never sent a step backwards.
    EXPECT_EQ(e.client->inner()->read_marks.at(chan(kA)), 10);
}

// A channel at seq 10 with three mentions, read up to 2, and what the window holds of it.
struct Recount {
    // Becomes the last part of the test's name, so it must be unique and made of characters that
    // GoogleTest accepts in a name.
    const char* name;
    std::int64_t mark;
    // With none there is no window at all, live is loaded up to the end, short_of_end is loaded
    // but has newer messages beyond it, and not_loaded has entries that may not be relied on. Only
    // live allows a recount.
    enum class View { none, live, short_of_end, not_loaded } view;
    std::uint32_t unread;
    // Expected mentions. Only a mark at the newest message clears them; one in the middle leaves
    // them at 3, even where unread is recounted.
    std::uint32_t mentions;
    std::int64_t read;
    // Expects exactly one Channels change and one waiting mark when true, and neither of them when
    // false.
    bool changed;
};

class MarkRead : public ::testing::TestWithParam<Recount> {};

TEST_P(MarkRead, MovesThePositionAndCounters) {
    const auto& c = GetParam();
    // Declared before the engine, so it outlives the listener that refers to it, and atomic
    // because changes may be emitted on engine threads.
    std::atomic<int> channel_changes{0};
    Engine e;  // no greeting, so nothing from the server changes the Store
    e.start();
    e.client->on_change(std::make_shared<const std::function<void(Change)>>([&](Change ch) {
        if (ch.kind == Change::Kind::Channels) ++channel_changes;
    }));
    auto other = ids::UserId(uuid(0x0e, 2));
    auto me = ids::UserId(kMe);
    auto msg = [&](std::uint32_t n, ids::UserId author, bool system = false) {
        model::Message m;
        m.id = ids::MessageId(uuid(0x5e, n));
        m.channel = chan(kA);
        m.seq = n;
        m.author = author;
        if (system) m.system = model::SystemEvent{};
        return Entry{m, Delivery::Sent};
    };
    {
        auto s = e.client->inner()->store.write();
        s->me = model::User{};
        s->me->id = me;
        model::ChannelState state;
        state.channel.id = chan(kA);
        state.last_seq = 10;
        state.last_read_seq = 2;
        state.unread = 8;
        state.mentions = 3;
        s->channels.assign({state});
        if (c.view != Recount::View::none) {
            auto& w = s->windows[chan(kA)];
            w.loaded = c.view != Recount::View::not_loaded;
            w.has_more_after = c.view == Recount::View::short_of_end;
            // Seqs 8 and 10 are left out on purpose: a recount goes by the entries held here, not
            // by subtracting seqs.
            w.entries = {msg(3, other),       msg(4, me),    msg(5, other),
                         msg(6, other, true), msg(7, other), msg(9, other)};
            auto own = msg(11, me);
            // The 11 above only gives this message an id of its own. While it is pending it
            // carries the unconfirmed seq, which must not be taken for a message later than the
            // mark.
            own.edit().seq = tamsel_core::store::kUnconfirmedSeq;
            own.set_delivery(Delivery::Pending);
            w.entries.push_back(own);
        }
    }
    e.client->mark_read(chan(kA), c.mark);
    auto s = e.client->store();
    const auto* state = s->channels.find(chan(kA));
    EXPECT_EQ(state->last_read_seq, c.read);
    EXPECT_EQ(state->unread, c.unread);
    EXPECT_EQ(state->mentions, c.mentions);
    // A mark that moves the position and the counters together still emits a single change.
    EXPECT_EQ(channel_changes.load(), c.changed ? 1 : 0);
    std::lock_guard lock(e.client->inner()->read_marks_mutex);
    EXPECT_EQ(e.client->inner()->read_marks.count(chan(kA)), c.changed ? 1u : 0u);
}

using V = Recount::View;
// For the mark at 5, the recount over the live window gives 2, while the three views without a
// usable end keep 8, since a count from them could miss messages. The position moves to 5 in all
// four.
INSTANTIATE_TEST_SUITE_P(
    ReadMarks, MarkRead,
    ::testing::Values(
        Recount{"AtTheReadPositionChangesNothing", 2, V::live, 8, 3, 2, false},
        Recount{"BelowTheReadPositionChangesNothing", 1, V::live, 8, 3, 2, false},
        Recount{"AtTheNewestClearsBoth", 10, V::live, 0, 0, 10, true},
        // Later than 5: 7 and 9 by the other; the own 4, the system 6 and the pending one do
        // not count.
        Recount{"InTheMiddleOfALiveWindowRecounts", 5, V::live, 2, 3, 5, true},
        Recount{"InTheMiddleWithoutAWindowKeepsTheCounters", 5, V::none, 8, 3, 5, true},
        Recount{"InTheMiddleShortOfTheEndKeepsTheCounters", 5, V::short_of_end, 8, 3, 5, true},
        Recount{"InTheMiddleOfAnUnloadedWindowKeepsTheCounters", 5, V::not_loaded, 8, 3, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace read_marks_test
