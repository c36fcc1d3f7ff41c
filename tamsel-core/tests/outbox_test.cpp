// The outbox against a test server that stores messages deduplicated by client id.

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <thread>
#include <unordered_map>

#include <gtest/gtest.h>

#include "../src/client/inner.hpp"
#include "message_server.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/manual_clock.hpp"

namespace outbox_test {

namespace {

using namespace engine_testing;
using namespace message_server;
using tamsel_core::client::kConnected;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entries;
using tamsel_core::store::Store;
namespace ids = tamsel_proto::ids;

ids::ChannelId chan(const Uuid& u) {
    return ids::ChannelId(u);
}

ids::MessageId root(std::uint32_t n) {
    return ids::MessageId(uuid(0x7a, n));
}

// Waits until the check holds for the Store, polling with a generous deadline.
template <class Check>
bool eventually(const Client& client, Check check, std::chrono::milliseconds deadline = 20s) {
    return wait_until(
        [&] {
            auto s = client.store();
            return check(*s);
        },
        deadline);
}

// An empty outbox is not enough, as a refused message leaves it too and stays in its window as
// failed. Replies in threads are not looked at; for them only the empty outbox counts.
bool all_sent(const Store& s) {
    if (!s.outbox.empty()) return false;
    for (const auto& [c, w] : s.windows)
        for (const auto& e : w.entries)
            if (!e.confirmed()) return false;
    return true;
}

// Each entry as (client id, delivery, seq).
struct Row {
    std::optional<ids::ClientMsgId> id;
    Delivery delivery;
    // INT64_MAX until the server has numbered the message, which places unconfirmed rows after
    // confirmed ones.
    std::int64_t seq;
    friend bool operator==(const Row&, const Row&) = default;
    friend void PrintTo(const Row& r, std::ostream* os) {
        *os << "{" << (r.id ? r.id->to_string() : "none") << ", " << int(r.delivery) << ", "
            << r.seq << "}";
    }
};

std::vector<Row> rows(const Entries& list) {
    std::vector<Row> out;
    for (const auto& e : list)
        out.push_back({e.message().client_msg_id, e.delivery(), e.message().seq});
    return out;
}

std::vector<Row> window_rows(const Client& client, const Uuid& c) {
    auto s = client.store();
    auto w = s->windows.find(chan(c));
    return w == s->windows.end() ? std::vector<Row>{} : rows(w->second.entries);
}

std::vector<ids::ClientMsgId> received_ids(const MessageServer& ms) {
    std::vector<ids::ClientMsgId> out;
    for (const auto& r : ms.received()) out.push_back(ids::ClientMsgId(r.client_msg_id));
    return out;
}

// Counts the arguments held for sending, under their own lock. They outlast the Store's outbox: a
// refused message has left the outbox but is still counted, since a retry needs them.
std::size_t kept(const Client& client) {
    std::lock_guard lock(client.inner()->outgoing_mutex);
    return client.inner()->outgoing.size();
}

// Opens the channel's window as loaded, as a first page would.
void load_window(const Client& client, const Uuid& c, bool live_end = true) {
    // Writes to the Store directly instead of going through a request; the lookup creates the
    // window if there is none.
    auto s = client.inner()->store.write();
    auto& w = s->windows[chan(c)];
    w.loaded = true;
    w.has_more_after = !live_end;
}

// An entry in threads is what makes a thread open: replies to a root without one are sent but not
// shown.
void open_thread(const Client& client, const ids::MessageId& r, const Uuid& c) {
    auto s = client.inner()->store.write();
    auto& t = s->threads[r];
    t.channel = chan(c);
    t.loaded = true;
}

// The window and thread changes, as the listener saw them; it holds no engine handle.
struct Changes {
    std::mutex mutex;
    std::vector<Change> seen;

    void attach(const Client& client) {
        // The listener keeps a bare pointer to this object, so a Changes must outlive the client:
        // declare it before the Engine, which is then destroyed first.
        client.on_change(std::make_shared<const std::function<void(Change)>>([this](Change c) {
            if (c.kind != Change::Kind::Channel && c.kind != Change::Kind::Thread) return;
            std::lock_guard lock(mutex);
            seen.push_back(c);
        }));
    }
    std::vector<Change> take() {
        std::lock_guard lock(mutex);
        // Empties the list, so a later contains sees only changes that came after this call.
        return std::exchange(seen, {});
    }
    // Order, repeats and extra changes don't matter here; a test that needs the exact list
    // compares the result of take.
    bool contains(const std::vector<Change>& wanted) {
        std::lock_guard lock(mutex);
        return std::all_of(wanted.begin(), wanted.end(), [&](const Change& c) {
            return std::find(seen.begin(), seen.end(), c) != seen.end();
        });
    }
};

const Uuid kA = channel(1);
const Uuid kB = channel(2);

Step always_reply(const Send&, int) {
    return Step::reply;
}

TEST(Outbox, MessagesQueuedOfflineShowAtOnceAndGoOutInOrderOnceConnected) {
    Engine e;
    MessageServer ms(e.server, {kA, kB}, always_reply);
    // Set before the start, so that the client can't finish connecting while the three messages
    // are queued.
    ms.hold_hello();
    e.start();
    tamsel_proto::model::FileInfo file;
    file.id = ids::FileId(uuid(0xf1, 1));
    file.name = "plan.pdf";
    auto m1 = e.client->send_inner(chan(kA), "one", std::nullopt, false, {});
    auto m2 = e.client->send_inner(chan(kB), "two", std::nullopt, false, {file});
    auto m3 = e.client->send_inner(chan(kA), "three", std::nullopt, false, {});
    EXPECT_NE(e.client->status(), kConnected);
    {
        auto s = e.client->store();
        const auto& a = s->windows.at(chan(kA));
        EXPECT_EQ(rows(a.entries), (std::vector<Row>{{m1, Delivery::Pending, INT64_MAX},
                                                     {m3, Delivery::Pending, INT64_MAX}}));
        EXPECT_EQ(a.entries[0].message().text, "one");
        // Until the server gives a message its id, the client id's bytes stand in for it.
        EXPECT_EQ(a.entries[0].message().id.bytes(), m1.bytes());
        // Nobody is signed in yet: the copy is not shown as the user's own.
        EXPECT_NE(a.entries[0].message().author, ids::UserId(kMe));
        const auto& b = s->windows.at(chan(kB));
        EXPECT_FALSE(b.loaded);
        ASSERT_EQ(b.entries.size(), 1u);
        EXPECT_EQ(b.entries[0].message().files, std::vector{file});
        EXPECT_EQ(s->outbox.size(), 3u);
    }
    ms.release_hello();
    ASSERT_TRUE(eventually(*e.client, all_sent));
    // One queue serves both channels: m2 goes between m1 and m3 though it belongs to the other
    // channel.
    EXPECT_EQ(received_ids(ms), (std::vector{m1, m2, m3}));
    auto received = ms.received();
    EXPECT_EQ(received[0].text, "one");
    EXPECT_EQ(received[1].files, std::vector{uuid(0xf1, 1)});
    EXPECT_FALSE(received[0].thread_root);
    // Numbers run per channel, so m3 gets 2 in the first channel and m2 gets 1 in the second.
    EXPECT_EQ(window_rows(*e.client, kA),
              (std::vector<Row>{{m1, Delivery::Sent, 1}, {m3, Delivery::Sent, 2}}));
    EXPECT_EQ(window_rows(*e.client, kB), (std::vector<Row>{{m2, Delivery::Sent, 1}}));
    // The confirmation forgets the outgoing entry after it has written the Store.
    EXPECT_TRUE(wait_until([&] { return kept(*e.client) == 0; }));
}

struct FirstTry {
    const char* name;
    Step step;
};

class ResendAfter : public ::testing::TestWithParam<FirstTry> {};

TEST_P(ResendAfter, KeepsTheClientIdAndShowsOneCopy) {
    Engine e;
    tamsel_testing::LogCapture log("info");
    auto first = GetParam().step;
    // Only the first try meets the failure under test; the resend, attempt 1, is answered
    // normally.
    MessageServer ms(e.server, {kA}, [first](const Send&, int attempt) {
        return attempt == 0 ? first : Step::reply;
    });
    e.start();
    load_window(*e.client, kA);
    auto m = e.client->send_inner(chan(kA), "hello", std::nullopt, false, {});
    ASSERT_TRUE(eventually(*e.client, all_sent));
    // The same id twice is what lets the server tell a resend from a new message. Where the first
    // try was stored, the resend gets that copy back; after drop_before_store it is the resend
    // that gets stored.
    EXPECT_EQ(received_ids(ms), (std::vector{m, m}));
    EXPECT_EQ(ms.stored(kA).size(), 1u);
    EXPECT_EQ(window_rows(*e.client, kA), (std::vector<Row>{{m, Delivery::Sent, 1}}));
    EXPECT_TRUE(wait_until([&] { return kept(*e.client) == 0; }));
    // A lost connection or a time-out is retried without this log line; a refusal is what writes
    // it and fails the message.
    EXPECT_FALSE(log.contains({"sending failed"}));
}

// The names become part of the test names, so they must be valid there: no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Outbox, ResendAfter,
    ::testing::Values(FirstTry{"DropBeforeTheServerStoredIt", Step::drop_before_store},
                      FirstTry{"DropAfterTheServerStoredIt", Step::drop_after_store},
                      FirstTry{"DropAfterTheEventShowedIt", Step::event_then_drop},
                      FirstTry{"NoReplyInTime", Step::no_reply}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Outbox, RefusedMessageIsLoggedMarkedFailedAndDoesNotHoldBackTheNext) {
    Engine e;
    tamsel_testing::LogCapture log("info");
    MessageServer ms(e.server, {kA}, [](const Send& s, int attempt) {
        return s.text == "bad" && attempt == 0 ? Step::refuse : Step::reply;
    });
    e.start();
    auto bad = e.client->send_inner(chan(kA), "bad", std::nullopt, false, {});
    auto good = e.client->send_inner(chan(kA), "good", std::nullopt, false, {});
    // Waits for the outbox alone, since the refused message stays in the window unconfirmed.
    ASSERT_TRUE(eventually(*e.client, [](const Store& s) { return s.outbox.empty(); }));
    EXPECT_EQ(received_ids(ms), (std::vector{bad, good}));
    // The failed message was sent first but now stands last, since it has no number from the
    // server.
    EXPECT_EQ(window_rows(*e.client, kA),
              (std::vector<Row>{{good, Delivery::Sent, 1}, {bad, Delivery::Failed, INT64_MAX}}));
    EXPECT_EQ(kept(*e.client), 1u);
    EXPECT_TRUE(log.contains({"sending failed", bad.to_string(), "err=\"not allowed: no\""}));
    // The server's own words are kept for the person, until the message is sent again.
    EXPECT_EQ(e.client->store()->refusals,
              (std::unordered_map<ids::ClientMsgId, std::string>{{bad, "no"}}));

    // Twice: the second queue entry finds its arguments gone and is dropped without a send.
    e.client->retry(chan(kA), bad);
    // Cleared within the call, before the resend has an outcome.
    EXPECT_TRUE(e.client->store()->refusals.empty());
    e.client->retry(chan(kA), bad);
    ASSERT_TRUE(eventually(*e.client, all_sent));
    EXPECT_EQ(received_ids(ms), (std::vector{bad, good, bad}));
    // The refusal used up no number, so good got 1 and the resent message gets 2.
    EXPECT_EQ(window_rows(*e.client, kA),
              (std::vector<Row>{{good, Delivery::Sent, 1}, {bad, Delivery::Sent, 2}}));
    EXPECT_TRUE(wait_until([&] { return kept(*e.client) == 0; }));
}

struct Arrival {
    const char* name;
    Step step;
    bool live_end;
};

class ReplyAndEvent : public ::testing::TestWithParam<Arrival> {};

TEST_P(ReplyAndEvent, LeaveOneConfirmedCopyWhicheverComesFirst) {
    Engine e;
    auto step = GetParam().step;
    MessageServer ms(e.server, {kA}, [step](const Send&, int) { return step; });
    e.start();
    load_window(*e.client, kA, GetParam().live_end);
    auto m = e.client->send_inner(chan(kA), "hello", std::nullopt, false, {});
    // The reply alone can satisfy all_sent, so with an event in play the wait also covers
    // applied_seq: otherwise a second copy added by the event could come after the check.
    // Step::reply sends no event, so there applied_seq is not waited for.
    ASSERT_TRUE(eventually(*e.client, [&](const Store& s) {
        return all_sent(s) && (step == Step::reply || s.windows.at(chan(kA)).applied_seq == 1);
    }));
    // A window short of the live end waits for a page to bring the message, but it never
    // shows it as still pending.
    auto expected =
        GetParam().live_end ? std::vector<Row>{{m, Delivery::Sent, 1}} : std::vector<Row>{};
    EXPECT_EQ(window_rows(*e.client, kA), expected);
    EXPECT_TRUE(wait_until([&] { return kept(*e.client) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Outbox, ReplyAndEvent,
                         ::testing::Values(Arrival{"EventFirst", Step::event_then_reply, true},
                                           Arrival{"ReplyFirst", Step::reply_then_event, true},
                                           Arrival{"ReplyToAWindowShortOfTheLiveEnd", Step::reply,
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Outbox, RepliesShowOnlyInOpenThreadsAndAreSentEitherWay) {
    Changes changes;
    Engine e;
    MessageServer ms(e.server, {kA}, always_reply);
    ms.hold_hello();
    e.start();
    changes.attach(*e.client);
    auto open = root(1), closed = root(2);
    open_thread(*e.client, open, kA);
    e.client->send_inner(chan(kA), "unseen", closed, false, {});
    auto to_open = e.client->send_inner(chan(kA), "seen", open, true, {});
    // One thread change for each send, even to the closed thread, and no channel change although
    // the second reply also goes to the channel.
    EXPECT_EQ(changes.take(), (std::vector{Change::thread(closed), Change::thread(open)}));
    {
        auto s = e.client->store();
        // Not even a reply also sent to the channel shows in the channel's window.
        EXPECT_EQ(s->windows.count(chan(kA)), 0u);
        EXPECT_EQ(rows(s->threads.at(open).replies),
                  (std::vector<Row>{{to_open, Delivery::Pending, INT64_MAX}}));
        EXPECT_EQ(s->threads.count(closed), 0u);
    }
    ms.release_hello();
    ASSERT_TRUE(eventually(*e.client, all_sent));
    auto received = ms.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].thread_root, closed.bytes());
    EXPECT_FALSE(received[0].also_in_channel);
    EXPECT_EQ(received[1].thread_root, open.bytes());
    EXPECT_TRUE(received[1].also_in_channel);
    {
        auto s = e.client->store();
        // The reply to the closed thread took number 1, as thread replies share the channel's
        // numbering.
        EXPECT_EQ(rows(s->threads.at(open).replies),
                  (std::vector<Row>{{to_open, Delivery::Sent, 2}}));
        EXPECT_EQ(s->threads.count(closed), 0u);
    }
    // The confirmation emits after it has written the Store.
    EXPECT_TRUE(wait_until([&] {
        // take emptied the list above, so both thread changes here come from the confirmations
        // rather than from sending.
        return changes.contains(
            {Change::channel(chan(kA)), Change::thread(closed), Change::thread(open)});
    }));
}

TEST(Outbox, TypingGoesOutOnlyWhileConnected) {
    Engine e;
    MessageServer ms(e.server, {kA}, always_reply);
    ms.hold_hello();
    e.start();
    // Makes the first typing call meet an open connection that has had no hello, rather than no
    // connection.
    ASSERT_TRUE(e.server.wait_for_connections(1));
    e.client->typing(chan(kA));
    ms.release_hello();
    ASSERT_TRUE(e.status.wait_for(kConnected));
    e.client->typing(chan(kA));
    auto typing_frames = [&] {
        std::vector<Bytes> out;
        for (std::size_t c = 0; c < e.server.connections(); ++c)
            for (auto& f : e.server.frames(c))
                if (tamsel_testing::frame_tag(f) == "typing") out.push_back(f);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return !typing_frames().empty(); }));
    auto sent = typing_frames();
    // The call made before the hello was dropped, not queued for later.
    ASSERT_EQ(sent.size(), 1u);
    auto value = tamsel_testing::read_msgpack(sent[0]);
    ASSERT_TRUE(value);
    const auto* d = value->get("d");
    ASSERT_TRUE(d);
    EXPECT_EQ(uuid_of(d->get("channel")), kA);
    // Typing carries no request id, since no answer is expected; the server here passes over it.
    EXPECT_FALSE(d->get("id"));
}

TEST(Outbox, UnsentMessagesRoundTripThroughTheCacheForm) {
    // A clock moved by hand gives exact times: the messages are created at 0, 5 and 10 ms past the
    // start.
    auto clock = std::make_shared<tamsel_testing::ManualClock>(1'700'000'000'000);
    auto options = fast();
    options.clock = clock;
    Engine first;
    first.start("tok", options);
    auto r = root(1);
    open_thread(*first.client, r, kA);
    auto m1 = first.client->send_inner(chan(kA), "one", std::nullopt, false, {});
    clock->advance(5ms);
    auto m2 = first.client->send_inner(chan(kA), "reply", r, true, {});
    clock->advance(5ms);
    auto m3 = first.client->send_inner(chan(kB), "three", std::nullopt, false, {});

    auto saved = tamsel_core::client::outbox_for_cache(*first.client);
    using tamsel_core::cache::QueuedSend;
    // The queue holds the order of sending across channels; the contents are saved separately in
    // messages.
    EXPECT_EQ(saved.queue,
              (std::vector<QueuedSend>{{chan(kA), m1}, {chan(kA), m2}, {chan(kB), m3}}));
    ASSERT_EQ(saved.messages.size(), 3u);
    EXPECT_EQ(saved.messages[0].id, m1);
    EXPECT_EQ(saved.messages[0].created_at, 1'700'000'000'000);
    EXPECT_EQ(saved.messages[1].thread_root, r);
    EXPECT_TRUE(saved.messages[1].also_in_channel);
    EXPECT_EQ(saved.messages[1].created_at, 1'700'000'000'005);
    EXPECT_EQ(saved.messages[2].text, "three");

    // Refused before the save: kept, but out of the queue.
    saved.queue.pop_back();
    Engine second;
    second.start("tok", options);
    // The thread must be open before the restore for its pending reply to show.
    open_thread(*second.client, r, kA);
    tamsel_core::client::restore_outbox(*second.client, saved);
    {
        auto s = second.client->store();
        EXPECT_EQ(rows(s->windows.at(chan(kA)).entries),
                  (std::vector<Row>{{m1, Delivery::Pending, INT64_MAX}}));
        EXPECT_EQ(rows(s->threads.at(r).replies),
                  (std::vector<Row>{{m2, Delivery::Pending, INT64_MAX}}));
        // m3 is in messages but no longer in the queue, so it returns as failed instead of
        // pending.
        EXPECT_EQ(rows(s->windows.at(chan(kB)).entries),
                  (std::vector<Row>{{m3, Delivery::Failed, INT64_MAX}}));
        // The time comes from the save, not from the clock, which by now stands at 10 ms.
        EXPECT_EQ(s->threads.at(r).replies[0].message().created_at, 1'700'000'000'005);
    }
    // Saving again gives the same value, so neither the order nor the failed state of m3 is lost
    // over repeated restarts.
    EXPECT_EQ(tamsel_core::client::outbox_for_cache(*second.client), saved);

    // A message whose confirmed copy is already shown gets no second, pending one.
    Engine third;
    third.start("tok", options);
    {
        // This block ends the write access before restore_outbox needs the Store.
        auto s = third.client->inner()->store.write();
        tamsel_proto::model::Message confirmed;
        confirmed.id = ids::MessageId(uuid(0x5e, 1));
        confirmed.channel = chan(kA);
        confirmed.seq = 1;
        confirmed.client_msg_id = m1;
        s->windows[chan(kA)].entries.push_back({confirmed, Delivery::Sent});
    }
    tamsel_core::client::restore_outbox(*third.client, saved);
    // m2 is absent because a thread reply does not show in the channel's window.
    EXPECT_EQ(window_rows(*third.client, kA), (std::vector<Row>{{m1, Delivery::Sent, 1}}));
}

TEST(Outbox, EveryMessageIsConfirmedOnceAndInOrderWhileTheConnectionDropsAtRandom) {
    Engine e;
    const std::vector<Uuid> channels{channel(1), channel(2), channel(3)};
    // The seed is fixed and the server calls this under its lock, so the draws come in the same
    // sequence on each run, though the timing decides which send meets which draw.
    MessageServer ms(e.server, channels, [rng = std::mt19937(20240611)](const Send&, int) mutable {
        // Of 1000 values, 30 drop before storing, 30 after, 20 drop after the reply, 4 go
        // unanswered and 916 are answered. A refusal is left out, since a refused message is not
        // resent by itself.
        auto roll = rng() % 1000;
        if (roll < 30) return Step::drop_before_store;
        if (roll < 60) return Step::drop_after_store;
        if (roll < 80) return Step::reply_then_drop;
        if (roll < 84) return Step::no_reply;
        return Step::reply;
    });
    auto options = fast();
    options.backoff.base = 4ms;
    options.backoff.cap = 16ms;
    options.outbox_retry = 4ms;
    // Unanswered sends are retried, so a time-out that comes early only adds a retry.
    options.request_timeout = 300ms;
    e.start("tok", options);

    // A generator of its own keeps the choice of channels the same on each run, whatever the
    // connections do.
    std::mt19937 pick(7);
    std::vector<ids::ClientMsgId> order;
    std::map<Uuid, std::vector<ids::ClientMsgId>> per_channel;
    for (int i = 0; i < 1000; ++i) {
        const auto& c = channels[pick() % channels.size()];
        auto id =
            e.client->send_inner(chan(c), "message " + std::to_string(i), std::nullopt, false, {});
        order.push_back(id);
        per_channel[c].push_back(id);
        // Let the outbox run between bursts, so that sends meet drops at every stage.
        if (i % 50 == 49) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(eventually(*e.client, all_sent, 120s));

    for (const auto& c : channels) {
        std::vector<Row> expected;
        std::int64_t seq = 0;
        // Numbers without gaps show that no message was lost or stored twice: a channel's third
        // message must have seq 3.
        for (const auto& id : per_channel[c]) expected.push_back({id, Delivery::Sent, ++seq});
        EXPECT_EQ(window_rows(*e.client, c), expected);
        std::vector<ids::ClientMsgId> stored;
        for (const auto& m : ms.stored(c)) stored.push_back(ids::ClientMsgId(m.client_msg_id));
        EXPECT_EQ(stored, per_channel[c]);
    }
    // One message at a time: a message is sent again only before the next one goes.
    auto received = received_ids(ms);
    // Only neighbouring repeats are removed: a, a, b becomes a, b, while a, b, a stays as it is
    // and fails the comparison.
    received.erase(std::unique(received.begin(), received.end()), received.end());
    EXPECT_EQ(received, order);
    EXPECT_TRUE(wait_until([&] { return kept(*e.client) == 0; }));
    // About 80 in 1000 sends drop the connection, so 20 is a low bar that still proves that drops
    // took place.
    EXPECT_GT(e.server.connections(), 20u);
}

}  // namespace

}  // namespace outbox_test
