// Every Store mutation tells the listeners of everything it changed, so that a view showing any
// part of it refreshes.

#include <algorithm>
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "../src/client/inner.hpp"
#include "engine_fixture.hpp"
#include "message_server.hpp"
#include "store_fixture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"

namespace change_notice_test {

namespace {

using namespace engine_testing;
using namespace store_testing;
using tamsel_testing::Bytes;
using tamsel_testing::MsgpackBuilder;

// Message number 50 is the root of the one thread these cases open. The channel messages pushed
// use 7, 8 and 11 to 14 and the replies 51 and 52, so a list of numbers shows at once where each
// message ended up.
const ids::MessageId kRoot = msg(50);

// An engine that never connects: the frames of each case are handed to its dispatcher.
struct Offline {
    Client client = Client::start_with_cache("http://127.0.0.1:1", "tok", std::nullopt, fast());
    ChangeLog changes;
    std::shared_ptr<tamsel_core::client::Pending> pending =
        std::make_shared<tamsel_core::client::Pending>();
    tamsel_core::client::LastPong pong;

    Offline() { changes.attach(client); }
    // The body runs before any member is destroyed, so the client is shut down while the log
    // attached to it, the pending requests and the pong record still exist.
    ~Offline() { client.shutdown(); }

    // Decodes the bytes and runs the dispatcher on the calling thread. The cases look at the Store
    // right after push, without waiting. A frame that fails to decode ends only push: the failure
    // is recorded and the test goes on.
    void push(const Bytes& bytes) {
        auto frame = tamsel_proto::decode_server_frame(bytes);
        ASSERT_TRUE(frame) << frame.error().text;
        tamsel_core::client::handle_frame(client, std::move(frame).value(), pending, pong);
    }
    // Puts the starting state straight into the Store. The inner block gives up the write lock
    // before the log is cleared, and clearing last means that what a case finds in the log came
    // from its own frames.
    void seed(const std::function<void(Store&)>& change) {
        {
            auto s = client.inner()->store.write();
            change(*s);
        }
        changes.clear();
    }
    // The expected changes that were not emitted.
    std::vector<Change> missing(const std::vector<Change>& expected) {
        auto seen = changes.others();
        std::vector<Change> out;
        for (const auto& c : expected)
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) out.push_back(c);
        return out;
    }
};

// Turns changes into text for a readable failure: kinds 2 and 5 give "2 5 ", and an empty list
// gives "". Ids are left out, so changes of one kind for two channels look alike here.
std::string names(const std::vector<Change>& changes) {
    std::string out;
    for (const auto& c : changes) out += std::to_string(static_cast<int>(c.kind)) + " ";
    return out;
}

// kChan's state, its loaded window and an open thread in it.
void channel_with_window_and_thread(Store& s) {
    s.channels.assign({state(kChan, model::ChannelKind::Public, 10)});
    s.windows[kChan].loaded = true;
    s.threads[kRoot] = open_thread(message(50, 5));
    s.threads[kRoot].channel = kChan;
}

// Wraps a value as {k: kind, v: value}. The value goes in raw, so it must be exactly one complete
// msgpack value or the map of two pairs no longer holds. Channel events use the same wrapping, as
// the message builders below show.
Bytes user_payload(std::string_view kind, const Bytes& value) {
    MsgpackBuilder b;
    b.map(2).str("k").str(kind).str("v").raw(value);
    return b.take();
}

Bytes profile_event(std::int64_t seq) {
    MsgpackBuilder v;
    v.map(3).str("id").bin(kOther.bytes()).str("name").str("Other").str("handle").str("other");
    return frames::user_event(store_testing::kMe.bytes(), seq, 1000,
                              user_payload("profile", v.bytes()));
}

Bytes channel_left_payload() {
    MsgpackBuilder v;
    v.map(1).str("channel").bin(kChan.bytes());
    return user_payload("channel_left", v.bytes());
}

// A reply in kRoot's thread as a live channel event.
Bytes reply_event(unsigned n, std::int64_t seq) {
    MsgpackBuilder m;
    m.map(8).str("id").bin(msg(n).bytes()).str("channel").bin(kChan.bytes()).str("seq").sint(seq);
    m.str("author").bin(kOther.bytes()).str("text").str("reply");
    m.str("created_at").sint(1000 + seq).str("reply_count").uint(0);
    m.str("thread_root").bin(kRoot.bytes());
    return frames::channel_event(kChan.bytes(), seq, 1000 + seq,
                                 user_payload("message_created", m.bytes()));
}

TEST(ChangeNotices, AHelloTellsOfEverythingItReplaced) {
    Offline e;
    e.seed(channel_with_window_and_thread);
    // The hello no longer lists kChan: its window and its thread go.
    e.push(frames::hello(store_testing::kMe.bytes()));
    // The last two changes matter most: a view of the dropped channel or thread hears nothing else
    // that names it.
    EXPECT_EQ(
        names(e.missing({Change::channels(), Change::people(), Change::home(), Change::emoji(),
                         Change::calls(), Change::channel(kChan), Change::thread(kRoot)})),
        "");
}

TEST(ChangeNotices, UserEventsTellOfWhatTheyChanged) {
    Offline e;
    e.seed(channel_with_window_and_thread);
    e.push(profile_event(1));
    EXPECT_EQ(names(e.missing({Change::people()})), "");

    // Clearing here keeps the profile event's changes from counting for the next one. That event
    // has seq 2, following the profile event's 1 in the same user stream.
    e.changes.clear();
    e.push(frames::user_event(store_testing::kMe.bytes(), 2, 1000, channel_left_payload()));
    {
        auto s = e.client.store();
        // Both must really be gone before the changes are judged, otherwise the notices below
        // would tell of something that did not happen.
        ASSERT_FALSE(s->windows.count(kChan));
        ASSERT_FALSE(s->threads.count(kRoot));
    }
    EXPECT_EQ(names(e.missing({Change::channels(), Change::home(), Change::channel(kChan),
                               Change::thread(kRoot)})),
              "");
}

TEST(ChangeNotices, ClosingAThreadTellsOfIt) {
    Offline e;
    e.seed(channel_with_window_and_thread);
    e.client.close_thread(kRoot);
    // The full list is compared, so a second notice or one of another kind fails the case too.
    EXPECT_EQ(e.changes.others(), std::vector<Change>{Change::thread(kRoot)});
    // A thread that is not open changes nothing.
    e.changes.clear();
    e.client.close_thread(kRoot);
    EXPECT_TRUE(e.changes.others().empty());
}

TEST(OpenThreads, FollowTheirChannelWithoutItsWindow) {
    Offline e;
    // No window is seeded: the thread alone has to take in the replies.
    e.seed([](Store& s) {
        s.channels.assign({state(kChan, model::ChannelKind::Public, 10)});
        auto t = open_thread(message(50, 5));
        t.channel = kChan;
        t.loaded = true;
        s.threads[kRoot] = t;
    });
    e.push(reply_event(51, 11));
    e.push(reply_event(52, 12));
    // The same event once more counts once.
    e.push(reply_event(52, 12));
    auto s = e.client.store();
    const auto& t = s->threads.at(kRoot);
    // Events 51, 52 and 52 again leave two replies and a reply_count of 2, not 3. Looking up the
    // window with count rather than [] matters below, since [] would create the very window that
    // must not exist.
    EXPECT_EQ(numbers(t.replies), (std::vector<unsigned>{51, 52}));
    EXPECT_EQ(t.root->reply_count, 2u);
    EXPECT_FALSE(s->windows.count(kChan));
    // One notice for each new reply is the least allowed; whether the repeated event tells of the
    // thread again is left open.
    EXPECT_GE(e.changes.count(Change::thread(kRoot)), 2u);
}

// A catch-up of the user stream and a forbidden channel stream, against a server.
TEST(ChangeNotices, CatchUpsTellOfWhatTheyChanged) {
    Engine e;
    const auto kChanUuid = kChan.bytes();
    // Counted in the server's connection handler and read by the test body, hence atomic.
    std::atomic<int> user_syncs{0};
    e.server.on_connection([&](Peer& peer) {
        ASSERT_TRUE(peer.next_frame());
        peer.send_binary(message_server::hello_with(store_testing::kMe.bytes(), {kChanUuid}, 10));
        while (auto f = peer.next_frame(10s)) {
            auto r = read_request(*f);
            if (!r) continue;
            if (r->op == "sync_user") {
                MsgpackBuilder b;
                b.map(2).str("status").str("ok").str("events");
                // The first request is the catch-up after the hello and gets no events. The second
                // is the one asked for by schedule_sync below, and gets the removal.
                if (++user_syncs == 1) {
                    b.array(0);
                } else {
                    // An inbox item went while away.
                    MsgpackBuilder v;
                    v.map(1).str("key").str("i1");
                    const auto payload = user_payload("inbox_removed", v.bytes());
                    // The event map has 5 pairs: stream, seq, ts, kind and payload. The stream is
                    // itself a map of two, and the payload is encoded msgpack carried as a binary
                    // value, not nested raw as in user_payload.
                    b.array(1).map(5).str("stream").map(2).str("s").str("user").str("id");
                    b.bin(store_testing::kMe.bytes()).str("seq").sint(1).str("ts").sint(1000);
                    b.str("kind").str("event").str("payload").bin(payload);
                }
                peer.send_binary(frames::res_ok(r->id, frames::response("user_synced", b.bytes())));
            } else if (r->op == "sync") {
                MsgpackBuilder b;
                b.array(1).map(3).str("channel").bin(kChanUuid).str("status").str("forbidden");
                b.str("events").array(0);
                peer.send_binary(frames::res_ok(r->id, frames::response("synced", b.bytes())));
            }
        }
    });
    e.start();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    ASSERT_TRUE(wait_until([&] { return user_syncs.load() == 1; }));
    // Let the first catch-up settle before the second one is asked for.
    ASSERT_TRUE(wait_until([&] { return e.changes.count(Change::people()) >= 2; }));
    // The window is put in only after the first catch-up has settled, so that it is the second
    // one's "forbidden" answer that meets it.
    seed(e, [](Store& s) {
        s.windows[kChan].loaded = true;
        s.windows[kChan].applied_seq = 10;
    });
    e.client->schedule_sync();
    // The home change is expected from the removed inbox item, the channel change from the refused
    // stream. Both answers come over the socket, so the test waits for them.
    EXPECT_TRUE(e.changes.wait_for(Change::home()));
    EXPECT_TRUE(e.changes.wait_for(Change::channel(kChan)));
}

// A message of the other person, written just now, as a live channel event.
Bytes direct_message(unsigned n, std::int64_t seq) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    MsgpackBuilder m;
    m.map(7).str("id").bin(msg(n).bytes()).str("channel").bin(kChan.bytes()).str("seq").sint(seq);
    m.str("author").bin(kOther.bytes()).str("text").str("are you there?");
    m.str("created_at").sint(now).str("reply_count").uint(0);
    return frames::channel_event(kChan.bytes(), seq, now,
                                 user_payload("message_created", m.bytes()));
}

// The same event again, as a catch-up after a reconnection hands it over a second time.
TEST(ChangeNotices, AMessageArrivingTwiceIsNoticedOnce) {
    // With a window, applied_seq goes from 10 to 11 and shows the second event 11 to be old.
    // Without one there is no such number to compare with, and the repeat must still not be
    // announced.
    for (const bool window : {true, false}) {
        Offline o;
        o.seed([&](Store& s) {
            s.me = person(store_testing::kMe, "me");
            s.channels.assign({state(kChan, model::ChannelKind::Dm, 10)});
            if (window) {
                s.windows[kChan].loaded = true;
                s.windows[kChan].applied_seq = 10;
            }
        });
        std::vector<ids::MessageId> noticed;
        std::mutex mutex;
        o.client.on_notice(std::make_shared<const std::function<void(tamsel_core::client::Notice)>>(
            [&](tamsel_core::client::Notice n) {
                std::lock_guard lock(mutex);
                noticed.push_back(n.message.id);
            }));
        o.push(direct_message(7, 11));
        o.push(direct_message(7, 11));
        o.push(direct_message(8, 12));
        std::lock_guard lock(mutex);
        EXPECT_EQ(noticed, (std::vector<ids::MessageId>{msg(7), msg(8)})) << window;
    }
}

// Frames handled together, as the connection hands over what arrived at once, leave the Store,
// the changes told and the messages announced as the same frames handled one by one.
TEST(ChangeNotices, FramesHandledTogetherEndAsFramesHandledOneByOne) {
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
    };
    // The frames are built once for each case, so both runs get the same bytes, clock times
    // included. In "twice and early" 13 comes before 12, which then closes the gap; in the last
    // case 12 and 13 never come.
    const std::vector<Case> cases = {
        {"in order", {direct_message(11, 11), direct_message(12, 12), direct_message(13, 13)}},
        {"twice and early",
         {direct_message(11, 11), direct_message(11, 11), direct_message(13, 13),
          direct_message(12, 12)}},
        {"replies around a user event",
         {reply_event(51, 11), profile_event(1), reply_event(52, 12), direct_message(13, 13)}},
        {"a gap left open", {direct_message(11, 11), direct_message(14, 14)}},
    };
    auto seed = [](Store& s) {
        channel_with_window_and_thread(s);
        // A direct conversation, so that its new messages are announced.
        s.channels.assign({state(kChan, model::ChannelKind::Dm, 10)});
        s.me = person(store_testing::kMe, "me");
        s.threads[kRoot].loaded = true;
        // Makes 11 the next event in line, which is where every case starts.
        s.windows[kChan].applied_seq = 10;
    };
    struct Outcome {
        std::vector<unsigned> window, replies;
        std::int64_t applied_seq = 0;
        std::vector<Change> changes;
        std::vector<ids::MessageId> noticed;
    };
    // Each run gets a fresh client and seed, and copies out what it needs before that client goes.
    auto run = [&](const Case& c, bool together) {
        Offline o;
        o.seed(seed);
        // The callback shares ownership of the list and the mutex. The client is declared before
        // them and destroyed after them, so it may still hold the callback once these locals are
        // gone.
        auto noticed = std::make_shared<std::vector<ids::MessageId>>();
        auto mutex = std::make_shared<std::mutex>();
        o.client.on_notice(std::make_shared<const std::function<void(tamsel_core::client::Notice)>>(
            [noticed, mutex](tamsel_core::client::Notice n) {
                std::lock_guard lock(*mutex);
                noticed->push_back(n.message.id);
            }));
        if (together) {
            std::vector<tamsel_proto::ServerFrame> batch;
            for (const auto& bytes : c.frames) {
                auto frame = tamsel_proto::decode_server_frame(bytes);
                // ASSERT_TRUE would not compile here, as it returns nothing from a lambda that
                // returns an Outcome. A frame that fails to decode is reported and left out of the
                // batch.
                EXPECT_TRUE(frame) << frame.error().text;
                if (frame) batch.push_back(std::move(frame).value());
            }
            tamsel_core::client::handle_frames(o.client, batch, o.pending, o.pong);
        } else {
            for (const auto& bytes : c.frames) o.push(bytes);
        }
        Outcome out;
        {
            auto s = o.client.store();
            // at() throws if the window or thread has gone, rather than adding an empty one that
            // could compare equal.
            out.window = numbers(s->windows.at(kChan).entries);
            out.applied_seq = s->windows.at(kChan).applied_seq;
            out.replies = numbers(s->threads.at(kRoot).replies);
        }
        out.changes = o.changes.others();
        std::lock_guard lock(*mutex);
        out.noticed = *noticed;
        return out;
    };
    // Reduces the changes to a set, as frames handled one by one may tell the same change several
    // times: channel, thread, channel becomes channel, thread. Sorting comes first because unique
    // drops only neighbouring repeats.
    auto kinds = [](std::vector<Change> changes) {
        std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
            return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
        });
        changes.erase(std::unique(changes.begin(), changes.end()), changes.end());
        return changes;
    };
    for (const auto& c : cases) {
        const Outcome one = run(c, false);
        const Outcome all = run(c, true);
        EXPECT_EQ(all.window, one.window) << c.name;
        EXPECT_EQ(all.applied_seq, one.applied_seq) << c.name;
        EXPECT_EQ(all.replies, one.replies) << c.name;
        EXPECT_EQ(names(kinds(all.changes)), names(kinds(one.changes))) << c.name;
        // Compares the ids as well, which the names above leave out; the names only make a failure
        // easier to read.
        EXPECT_EQ(kinds(all.changes), kinds(one.changes)) << c.name;
        // Every change is told once for a run of channel events.
        if (std::string_view(c.name) != "replies around a user event") {
            // Equal sizes mean that removing repeats removed nothing. The case left out has a user
            // event between its channel events, which splits them into more than one run.
            EXPECT_EQ(all.changes.size(), kinds(all.changes).size()) << c.name;
        }
        EXPECT_EQ(all.noticed, one.noticed) << c.name;
        // Two empty lists would be equal as well. Every case holds at least one direct message, so
        // something must have been announced.
        EXPECT_FALSE(one.noticed.empty()) << c.name;
    }
}

// Events that arrive together through the socket are applied in full and in order, without
// waiting for anything after them; a reply that came after them finds them applied.
TEST(ChangeNotices, EventsArrivingTogetherAreAppliedWithoutWaitingForMore) {
    Engine e;
    const auto kChanUuid = kChan.bytes();
    auto event = [&](std::int64_t seq) {
        message_server::Stored m;
        // The id is made from the seq, so the numbers read from the window at the end can be
        // compared with seqs.
        m.id = message_server::uuid(3, static_cast<std::uint32_t>(seq));
        m.channel = kChanUuid;
        m.seq = seq;
        m.author = kOther.bytes();
        m.text = "one of many";
        return message_server::created_event(m);
    };
    e.server.on_connection([&](Peer& peer) {
        ASSERT_TRUE(peer.next_frame());
        peer.send_binary(message_server::hello_with(store_testing::kMe.bytes(), {kChanUuid}));
        while (auto f = peer.next_frame(10s)) {
            auto r = read_request(*f);
            // Only mark_read sets off the burst; other requests are left unanswered.
            if (!r || r->op != "mark_read") continue;
            // More frames at once than the connection applies in one go, then the reply, and a
            // few more after it with nothing behind them.
            std::vector<Bytes> burst;
            for (std::int64_t seq = 1; seq <= 300; ++seq) burst.push_back(event(seq));
            burst.push_back(frames::res_ok(r->id, frames::done()));
            peer.send_binaries(burst);
            burst.clear();
            for (std::int64_t seq = 301; seq <= 310; ++seq) burst.push_back(event(seq));
            peer.send_binaries(burst);
        }
    });
    e.start();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    // The events are sent only in answer to the request below, so the window is in place before
    // the first of them arrives.
    seed(e, [](Store& s) { s.windows[kChan].loaded = true; });
    auto r = e.request(rpc::op::MarkRead{kChan, 1});
    ASSERT_TRUE(r) << r.error().display();
    {
        auto s = e.client->store();
        // The reply was sent behind event 300, so at least 300 must be applied by now. Some of 301
        // to 310 may have arrived too, hence no exact number.
        EXPECT_GE(s->windows.at(kChan).applied_seq, 300);
    }
    // Takes the Store anew on each call and lets it go again, so the engine can write between two
    // polls.
    auto applied = [&] { return e.client->store()->windows.at(kChan).applied_seq; };
    ASSERT_TRUE(wait_until([&] { return applied() == 310; })) << applied();
    auto s = e.client->store();
    const auto window = numbers(s->windows.at(kChan).entries);
    // How many entries the window keeps is not checked, only that it has some, that they are in
    // order and that the newest is 310.
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(std::is_sorted(window.begin(), window.end()));
    EXPECT_EQ(window.back(), 310u);
}

}  // namespace

}  // namespace change_notice_test
