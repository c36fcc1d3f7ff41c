// Message windows and threads of the engine against the test server: which pages the engine
// asks for, how it merges them, and how it retries.

#include <future>

#include <gtest/gtest.h>

#include "../src/client/inner.hpp"
#include "engine_fixture.hpp"
#include "message_server.hpp"
#include "store_fixture.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "temp_dir.hpp"

namespace windows_test {

namespace {

using namespace engine_testing;
using namespace store_testing;
using tamsel_testing::Bytes;
using tamsel_testing::MsgpackBuilder;

// What the server sends, written without the engine's encoder.

Bytes wire_message(const ids::ChannelId& ch, unsigned n, std::int64_t seq,
                   std::optional<unsigned> client = std::nullopt,
                   std::optional<unsigned> root = std::nullopt,
                   std::optional<std::string> text = std::nullopt) {
    MsgpackBuilder b;
    b.map(7 + (client ? 1 : 0) + (root ? 1 : 0));
    b.str("id").bin(msg(n).bytes()).str("channel").bin(ch.bytes()).str("seq").sint(seq);
    b.str("author")
        .bin(kOther.bytes())
        .str("text")
        .str(text ? *text : "message " + std::to_string(n));
    b.str("created_at").sint(1000 + seq).str("reply_count").uint(0);
    if (root) b.str("thread_root").bin(msg(*root).bytes());
    if (client) b.str("client_msg_id").bin(cid(*client).bytes());
    return b.take();
}

// Messages first..last of the channel, message n at seq n.
std::vector<Bytes> wire_run(const ids::ChannelId& ch, unsigned first, unsigned last) {
    std::vector<Bytes> out;
    for (unsigned n = first; n <= last; ++n) out.push_back(wire_message(ch, n, n));
    return out;
}

Bytes page(const std::vector<Bytes>& messages, bool more_before, bool more_after,
           std::int64_t as_of_seq) {
    MsgpackBuilder b;
    b.map(4).str("messages").array(static_cast<std::uint32_t>(messages.size()));
    for (const auto& m : messages) b.raw(m);
    b.str("has_more_before").boolean(more_before).str("has_more_after").boolean(more_after);
    b.str("as_of_seq").sint(as_of_seq);
    return frames::response("messages", b.bytes());
}

Bytes thread_page(const Bytes& root, const std::vector<Bytes>& replies, bool following) {
    MsgpackBuilder b;
    b.map(4).str("root").raw(root).str("replies").array(static_cast<std::uint32_t>(replies.size()));
    for (const auto& m : replies) b.raw(m);
    b.str("has_more").boolean(false).str("following").boolean(following);
    return frames::response("thread", b.bytes());
}

Bytes user_synced_ok() {
    MsgpackBuilder b;
    b.map(2).str("status").str("ok").str("events").array(0);
    return frames::response("user_synced", b.bytes());
}

Bytes synced(const std::vector<std::pair<ids::ChannelId, std::string>>& streams) {
    MsgpackBuilder b;
    b.array(static_cast<std::uint32_t>(streams.size()));
    for (const auto& [ch, status] : streams)
        b.map(3).str("channel").bin(ch.bytes()).str("status").str(status).str("events").array(0);
    return frames::response("synced", b.bytes());
}

void reply(Peer& peer, const Request& r, const Bytes& response) {
    peer.send_binary(frames::res_ok(r.id, response));
}

// What the engine asked for: "latest", "before 10", "around 41", …
std::string anchor_of(const Request& r) {
    const auto* anchor = r.args.get("anchor");
    const auto* at = anchor ? anchor->get("at") : nullptr;
    if (!at) return "?";
    const auto* seq = anchor->get("seq");
    if (!seq) return at->str;
    auto n =
        seq->kind == MsgpackValue::Kind::uint ? static_cast<std::int64_t>(seq->uint) : seq->sint;
    return at->str + " " + std::to_string(n);
}

bool same_channel(const Request& r, const ids::ChannelId& ch) {
    const auto* c = r.args.get("channel");
    return c && c->bin == std::vector<std::uint8_t>(ch.bytes().begin(), ch.bytes().end());
}

const ids::ChannelId kOtherChan = channel(2);

// A connection that answers every sync_user, so that the resync after the hello ends quietly.
tamsel_testing::Script serving(Answer answer) {
    return answering([answer = std::move(answer)](Peer& peer, const Request& r) {
        if (r.op == "sync_user") return reply(peer, r, user_synced_ok());
        answer(peer, r);
    });
}

// Polls the Store until the condition holds; false after the deadline.
bool eventually(Engine& e, const std::function<bool(const Store&)>& holds,
                std::chrono::milliseconds timeout = 5s) {
    return wait_until(
        [&] {
            auto store = e.client->store();
            return holds(*store);
        },
        timeout);
}

// Starts a catch-up and waits for its first request: a load the calls before had started on
// the engine's runtime has had its turn by then, since the catch-up waits out its merge window.
void settle(Engine& e) {
    const auto before = requests(e.server, 0, "sync_user").size();
    e.client->schedule_sync();
    ASSERT_TRUE(wait_for_requests(e.server, 0, "sync_user", before + 1));
}

bool loaded(const Store& s, const ids::ChannelId& ch) {
    auto it = s.windows.find(ch);
    return it != s.windows.end() && it->second.loaded;
}

std::vector<std::pair<unsigned, Delivery>> window_shape(Engine& e, const ids::ChannelId& ch) {
    auto store = e.client->store();
    auto it = store->windows.find(ch);
    if (it == store->windows.end()) return {};
    return shape(it->second.entries);
}

void connect(Engine& e, Answer answer, tamsel_core::Options options = fast()) {
    e.server.on_connection(serving(std::move(answer)));
    e.start("tok-123", std::move(options));
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    // The catch-up after the hello has answered the user stream's part.
    ASSERT_TRUE(e.changes.wait_for(Change::people(), 2));
}

model::ChannelState unread_state(const ids::ChannelId& ch, std::uint32_t unread,
                                 std::int64_t last_read, std::int64_t last) {
    auto s = state(ch, model::ChannelKind::Public, last);
    s.unread = unread;
    s.last_read_seq = last_read;
    return s;
}

TEST(Windows, OpenChannelAsksAroundTheFirstUnreadMessageOrForTheNewest) {
    struct Case {
        const char* name;
        std::optional<model::ChannelState> state;
        std::string anchor;
    };
    const std::vector<Case> cases = {
        {"unread behind the end", unread_state(channel(1), 3, 40, 43), "around 41"},
        {"nothing unread", unread_state(channel(2), 0, 40, 43), "latest"},
        {"read to the end", unread_state(channel(3), 3, 43, 43), "latest"},
        {"no state", std::nullopt, "latest"},
    };
    Engine e;
    connect(e, [](Peer& peer, const Request& r) {
        if (r.op == "list_messages") reply(peer, r, page({}, false, false, 43));
    });
    {
        auto store = e.client->inner()->store.write();
        ChannelList::States states;
        for (const auto& c : cases)
            if (c.state) states.push_back(*c.state);
        store->channels.assign(std::move(states));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto ch = channel(static_cast<unsigned>(i + 1));
        e.client->open_channel(ch);
        // A second call while the first page is on its way sends nothing.
        e.client->open_channel(ch);
        ASSERT_TRUE(e.changes.wait_for(Change::channel(ch))) << cases[i].name;
        auto sent = requests(e.server, 0, "list_messages");
        ASSERT_EQ(sent.size(), i + 1) << cases[i].name;
        EXPECT_EQ(anchor_of(sent.back()), cases[i].anchor) << cases[i].name;
        EXPECT_EQ(sent.back().args.get("limit")->uint, 60u);
        EXPECT_TRUE(same_channel(sent.back(), ch));
    }
    // Loaded windows are not loaded again.
    e.client->open_channel(channel(1));
    settle(e);
    EXPECT_EQ(requests(e.server, 0, "list_messages").size(), cases.size());
}

TEST(Windows, OpenChannelLoadsAWindowThatNeverLoadedKeepingItsPendingEntries) {
    Engine e;
    tamsel_testing::LogCapture log("info");
    std::atomic<int> pages{0};
    connect(e, [&](Peer& peer, const Request& r) {
        if (r.op != "list_messages") return;
        if (++pages == 1) {
            peer.send_binary(frames::res_err(r.id, frames::rpc_error("forbidden", "nope")));
            return;
        }
        // The confirmed copy of the first pending message comes with the page.
        auto messages = wire_run(kChan, 10, 11);
        messages.push_back(wire_message(kChan, 12, 12, 1));
        reply(peer, r, page(messages, true, false, 12));
    });
    {
        // As a send to a channel without a window leaves it.
        auto store = e.client->inner()->store.write();
        store->open_window(kChan);
        store->windows[kChan].entries = {pending(1), pending(2, Delivery::Failed)};
    }
    e.client->open_channel(kChan);
    ASSERT_TRUE(wait_for_requests(e.server, 0, "list_messages", 1));
    auto refused = [&] {
        return log.contains({"tamsel_core::client", "loading channel failed",
                             "other=", "Err(Rpc(Forbidden(", "nope"});
    };
    ASSERT_TRUE(wait_until(refused)) << ::testing::PrintToString(log.lines());
    // The view learns of the refusal.
    EXPECT_TRUE(e.changes.wait_for(Change::channel(kChan)));
    EXPECT_FALSE(loaded(*e.client->store(), kChan));

    // A refused request is final, but opening the channel again tries anew.
    e.client->open_channel(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 2));
    EXPECT_EQ(requests(e.server, 0, "list_messages").size(), 2u);
    using P = std::pair<unsigned, Delivery>;
    EXPECT_EQ(window_shape(e, kChan), (std::vector<P>{{10, Delivery::Sent},
                                                      {11, Delivery::Sent},
                                                      {12, Delivery::Sent},
                                                      {2, Delivery::Failed}}));
    auto store = e.client->store();
    const auto& w = store->windows.at(kChan);
    EXPECT_TRUE(w.loaded);
    EXPECT_EQ(w.applied_seq, 12);
    EXPECT_TRUE(w.has_more_before);
    EXPECT_FALSE(w.has_more_after);
}

TEST(Windows, JumpsAlwaysLoadAndTheLatestOnlyWhenTheWindowIsBehind) {
    Engine e;
    connect(e, [](Peer& peer, const Request& r) {
        if (r.op != "list_messages") return;
        // Around a message: more on both sides; the newest page reaches the end.
        bool latest = anchor_of(r) == "latest";
        reply(peer, r, page(wire_run(kChan, 40, 42), true, !latest, 100));
    });
    e.client->jump_to(kChan, 0);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 1));
    e.client->jump_to(kChan, -5);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 2));
    // Also when the window already shows the message.
    e.client->jump_to(kChan, 41);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 3));
    e.client->jump_to_latest(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 4));
    // At the live end, and without a window, nothing is asked.
    e.client->jump_to_latest(kChan);
    e.client->jump_to_latest(kOtherChan);
    settle(e);
    std::vector<std::string> anchors;
    for (const auto& r : requests(e.server, 0, "list_messages")) anchors.push_back(anchor_of(r));
    EXPECT_EQ(anchors, (std::vector<std::string>{"around 1", "around 1", "around 41", "latest"}));
    EXPECT_EQ(e.changes.count(Change::channel(kChan)), 4u);
}

TEST(Windows, EdgeLoadsAskBeyondTheConfirmedEdgesOnceAtATime) {
    Engine e;
    connect(e, [](Peer& peer, const Request& r) {
        if (r.op != "list_messages") return;
        auto anchor = anchor_of(r);
        if (anchor == "around 20")
            return reply(peer, r, page(wire_run(kChan, 20, 22), true, true, 30));
        // Overlapping the window's oldest message; the engine keeps only what is new.
        if (anchor == "before 20")
            return reply(peer, r, page(wire_run(kChan, 18, 20), false, true, 30));
        if (anchor == "after 22")
            return reply(peer, r, page(wire_run(kChan, 23, 24), false, false, 30));
    });
    // Not loaded yet: nothing to page from.
    {
        auto store = e.client->inner()->store.write();
        store->open_window(kChan);
    }
    e.client->load_older(kChan);
    e.client->load_newer(kChan);
    e.client->jump_to(kChan, 20);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 1));
    {
        // The user's message waiting at the end does not count as the newest one.
        auto store = e.client->inner()->store.write();
        store->windows[kChan].entries.push_back(pending(5));
    }
    e.client->load_older(kChan);
    e.client->load_older(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 2));
    e.client->load_newer(kChan);
    e.client->load_newer(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 3));
    // Nothing more before, and the window reaches the end.
    e.client->load_older(kChan);
    e.client->load_newer(kChan);
    settle(e);

    std::vector<std::string> anchors;
    for (const auto& r : requests(e.server, 0, "list_messages")) {
        anchors.push_back(anchor_of(r));
        EXPECT_EQ(r.args.get("limit")->uint, 60u);
    }
    EXPECT_EQ(anchors, (std::vector<std::string>{"around 20", "before 20", "after 22"}));
    EXPECT_EQ(numbers(e.client->store()->windows.at(kChan).entries),
              (std::vector<unsigned>{18, 19, 20, 21, 22, 23, 24, 5}));
    auto store = e.client->store();
    const auto& w = store->windows.at(kChan);
    EXPECT_FALSE(w.has_more_before);
    EXPECT_FALSE(w.has_more_after);
    EXPECT_FALSE(w.loading_before || w.loading_after);
}

TEST(Windows, AFailedEdgeLoadClearsTheFlagsSilentlyAndMayBeAskedAgain) {
    Engine e;
    tamsel_testing::LogCapture log("tamsel_core=debug");
    std::atomic<int> older{0};
    connect(e, [&](Peer& peer, const Request& r) {
        if (r.op != "list_messages") return;
        if (anchor_of(r) == "latest")
            return reply(peer, r, page(wire_run(kChan, 20, 22), true, false, 22));
        if (++older == 2) reply(peer, r, page(wire_run(kChan, 15, 19), false, false, 22));
        // The first older page never comes: its request times out.
    });
    e.client->open_channel(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 1));
    e.client->load_older(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 2));
    {
        auto store = e.client->store();
        const auto& w = store->windows.at(kChan);
        EXPECT_FALSE(w.loading_before || w.loading_after);
        EXPECT_EQ(numbers(w.entries), (std::vector<unsigned>{20, 21, 22}));
    }
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("loading channel failed"), std::string::npos) << line;
    e.client->load_older(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 3));
    EXPECT_EQ(numbers(e.client->store()->windows.at(kChan).entries),
              (std::vector<unsigned>{15, 16, 17, 18, 19, 20, 21, 22}));
    EXPECT_EQ(requests(e.server, 0, "list_messages").size(), 3u);
}

TEST(Windows, AnEdgePageOfContentReplacedMeanwhileIsDiscarded) {
    Engine e;
    std::optional<Request> held;
    connect(e, [&](Peer& peer, const Request& r) {
        if (r.op != "list_messages") return;
        auto anchor = anchor_of(r);
        if (anchor == "latest")
            return reply(peer, r, page(wire_run(kChan, 20, 22), true, false, 60));
        // The older page of the first content is answered only after the jump's page.
        if (anchor == "before 20") return void(held = r);
        if (anchor == "around 50") {
            reply(peer, r, page(wire_run(kChan, 49, 51), true, true, 60));
            if (held) reply(peer, *held, page(wire_run(kChan, 15, 19), false, true, 60));
            return;
        }
        if (anchor == "before 49")
            return reply(peer, r, page(wire_run(kChan, 45, 48), true, true, 60));
    });
    e.client->open_channel(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 1));
    e.client->load_older(kChan);
    ASSERT_TRUE(wait_for_requests(e.server, 0, "list_messages", 2));
    e.client->jump_to(kChan, 50);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 2));
    // Answered after the stale page on the same connection, so that one has been handled.
    e.client->load_older(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 3));
    EXPECT_EQ(numbers(e.client->store()->windows.at(kChan).entries),
              (std::vector<unsigned>{45, 46, 47, 48, 49, 50, 51}));
}

TEST(Windows, ClosingAChannelKeepsTheNewestMessagesAndPagesOnFromThere) {
    Engine e;
    connect(e, [](Peer& peer, const Request& r) {
        if (r.op != "list_messages") return;
        auto anchor = anchor_of(r);
        if (anchor == "latest")
            return reply(peer, r, page(wire_run(kChan, 1, 150), false, false, 150));
        if (anchor == "before 51")
            return reply(peer, r, page(wire_run(kChan, 41, 50), true, false, 150));
    });
    e.client->open_channel(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 1));
    e.client->close_channel(kChan);
    EXPECT_EQ(e.changes.count(Change::channel(kChan)), 2u);
    {
        auto store = e.client->store();
        const auto& w = store->windows.at(kChan);
        EXPECT_EQ(w.entries.size(), 100u);
        EXPECT_EQ(w.entries.front().message().seq, 51);
        EXPECT_TRUE(w.has_more_before);
        EXPECT_TRUE(w.loaded);
    }
    // Nothing left to shrink: no change.
    e.client->close_channel(kChan);
    e.client->open_channel(kChan);
    e.client->load_older(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan), 3));
    EXPECT_EQ(e.client->store()->windows.at(kChan).entries.front().message().seq, 41);
    EXPECT_EQ(requests(e.server, 0, "list_messages").size(), 2u);
}

TEST(Windows, AReplacingLoadStartedOfflineWaitsForTheConnection) {
    Engine e;
    Gate hello;
    e.server.on_connection([&](Peer& peer) {
        ASSERT_TRUE(peer.next_frame());  // auth
        ASSERT_TRUE(hello.wait());
        peer.send_binary(frames::hello(engine_testing::kMe));
        while (auto f = peer.next_frame(10s)) {
            auto r = read_request(*f);
            if (r && r->op == "list_messages")
                reply(peer, *r, page(wire_run(kChan, 1, 3), false, false, 3));
        }
    });
    e.start();
    e.client->jump_to(kChan, 2);
    // Connected, but the hello held back: nothing loads yet.
    ASSERT_TRUE(wait_until([&] { return !e.server.frames(0).empty(); }));
    EXPECT_FALSE(loaded(*e.client->store(), kChan));
    EXPECT_TRUE(requests(e.server, 0, "list_messages").empty());
    hello.open();
    // The hello, which does not list the channel, drops its window; the page brings it back.
    ASSERT_TRUE(eventually(e, [](const Store& s) { return loaded(s, kChan); }));
    EXPECT_EQ(numbers(e.client->store()->windows.at(kChan).entries),
              (std::vector<unsigned>{1, 2, 3}));
    auto sent = requests(e.server, 0, "list_messages");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(anchor_of(sent[0]), "around 2");
}

TEST(Windows, AReplacingLoadRepeatsTheSameRequestAfterATimeoutAndADrop) {
    Engine e;
    std::atomic<int> asked{0};
    e.server.on_connection(serving([&](Peer& peer, const Request& r) {
        if (r.op != "list_messages") return;
        // The first one times out; the second one loses the connection.
        if (++asked == 2) peer.reset();
    }));
    e.server.on_connection(serving([&](Peer& peer, const Request& r) {
        if (r.op == "list_messages") reply(peer, r, page(wire_run(kChan, 7, 9), true, false, 9));
    }));
    e.start();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    e.client->jump_to(kChan, 8);
    // The second connection's hello drops the window; the repeated page brings it back.
    ASSERT_TRUE(eventually(e, [](const Store& s) { return loaded(s, kChan); }));
    EXPECT_EQ(numbers(e.client->store()->windows.at(kChan).entries),
              (std::vector<unsigned>{7, 8, 9}));
    auto first = requests(e.server, 0, "list_messages");
    auto second = requests(e.server, 1, "list_messages");
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    for (const auto& r : {first[0], first[1], second[0]}) {
        EXPECT_EQ(anchor_of(r), "around 8");
        EXPECT_TRUE(same_channel(r, kChan));
    }
    // The repeats themselves are silent: one change for the hello that dropped the window, one
    // for the page.
    EXPECT_EQ(e.changes.count(Change::channel(kChan)), 2u);
}

TEST(Windows, ResyncReloadsAPrunedWindowAndRemovesAForbiddenOne) {
    Engine e;
    std::atomic<bool> reloading_seen_dropped{false};
    connect(e, [&](Peer& peer, const Request& r) {
        if (r.op == "sync") {
            // Only the run asked for below finds both windows loaded.
            if (r.args.get("cursors")->items.size() == 2)
                return reply(peer, r, synced({{kChan, "pruned"}, {kOtherChan, "forbidden"}}));
            return reply(peer, r, synced({}));
        }
        if (r.op != "list_messages") return;
        if (same_channel(r, kOtherChan))
            return reply(peer, r, page(wire_run(kOtherChan, 1, 2), false, false, 2));
        if (requests(e.server, 0, "list_messages").size() <= 2)
            return reply(peer, r, page(wire_run(kChan, 1, 3), false, false, 3));
        // The reload: meanwhile the window holds only what the user has not sent yet.
        {
            auto store = e.client->store();
            const auto& w = store->windows.at(kChan);
            reloading_seen_dropped =
                !w.loaded && w.applied_seq == 0 && numbers(w.entries) == std::vector<unsigned>{9};
        }
        reply(peer, r, page(wire_run(kChan, 50, 52), true, false, 52));
    });
    {
        auto store = e.client->inner()->store.write();
        store->channels.assign({state(kChan), state(kOtherChan)});
    }
    e.client->open_channel(kChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kChan)));
    e.client->open_channel(kOtherChan);
    ASSERT_TRUE(e.changes.wait_for(Change::channel(kOtherChan)));
    {
        auto store = e.client->inner()->store.write();
        store->windows[kChan].entries.push_back(pending(9));
    }
    auto lists = e.changes.count(Change::channels());
    e.client->schedule_sync();
    // One for the user stream's part, one for the forbidden channel.
    ASSERT_TRUE(e.changes.wait_for(Change::channels(), lists + 2));
    ASSERT_TRUE(eventually(e, [](const Store& s) {
        return loaded(s, kChan) && s.windows.at(kChan).applied_seq == 52;
    }));
    EXPECT_TRUE(reloading_seen_dropped);
    auto sent = requests(e.server, 0, "list_messages");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(anchor_of(sent[2]), "latest");
    EXPECT_EQ(window_shape(e, kChan).size(), 4u);
    // A second open while nothing needs loading sends nothing.
    e.client->open_channel(kChan);
    settle(e);
    EXPECT_EQ(requests(e.server, 0, "list_messages").size(), 3u);
    auto store = e.client->store();
    EXPECT_EQ(store->windows.count(kOtherChan), 0u);
    EXPECT_FALSE(store->channels.contains(kOtherChan));
    EXPECT_TRUE(store->channels.contains(kChan));
}

TEST(Threads, OpenLoadsOnceMergingPendingRepliesAndRecordingTheFollow) {
    Engine e;
    std::atomic<int> loads{0};
    Gate answer;
    connect(e, [&](Peer& peer, const Request& r) {
        if (r.op != "list_thread") return;
        bool first = ++loads == 1;
        if (first) {
            EXPECT_TRUE(answer.wait());
        }
        // The first page has the confirmed copy of the user's first pending reply.
        std::vector<Bytes> replies = {wire_message(kChan, 31, 5, std::nullopt, 30),
                                      wire_message(kChan, 32, 6, 1, 30)};
        reply(peer, r, thread_page(wire_message(kChan, 30, 4), replies, first));
    });
    const auto root = msg(30);
    e.client->open_thread(kChan, root);
    {
        auto store = e.client->inner()->store.write();
        auto& t = store->threads.at(root);
        EXPECT_TRUE(t.loading);
        EXPECT_FALSE(t.root);
        auto p1 = pending(1), p2 = pending(2);
        p1.edit().thread_root = p2.edit().thread_root = root;
        t.replies = {p1, p2};
    }
    // While it loads, and once loaded, opening again sends nothing.
    e.client->open_thread(kChan, root);
    answer.open();
    ASSERT_TRUE(e.changes.wait_for(Change::thread(root)));
    e.client->open_thread(kChan, root);
    settle(e);
    auto sent = requests(e.server, 0, "list_thread");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(same_channel(sent[0], kChan));
    EXPECT_EQ(sent[0].args.get("root")->bin,
              std::vector<std::uint8_t>(root.bytes().begin(), root.bytes().end()));
    EXPECT_EQ(sent[0].args.get("after_seq")->kind, MsgpackValue::Kind::nil);
    EXPECT_EQ(sent[0].args.get("limit")->uint, 100u);
    {
        auto store = e.client->inner()->store.write();
        const auto& t = store->threads.at(root);
        EXPECT_TRUE(t.loaded);
        EXPECT_FALSE(t.loading);
        ASSERT_TRUE(t.root);
        EXPECT_EQ(t.root->id, root);
        using P = std::pair<unsigned, Delivery>;
        EXPECT_EQ(
            shape(t.replies),
            (std::vector<P>{{31, Delivery::Sent}, {32, Delivery::Sent}, {2, Delivery::Pending}}));
        EXPECT_EQ(store->follows.at(root), (Follow{kChan, 0, true}));
        store->follows.at(root).last_read_seq = 6;
    }

    // Closing forgets the thread; the next open loads again and changes only the following.
    e.client->close_thread(root);
    e.client->close_thread(msg(99));
    EXPECT_EQ(e.client->store()->threads.count(root), 0u);
    e.client->open_thread(kChan, root);
    // The first load, the close and the second load.
    ASSERT_TRUE(e.changes.wait_for(Change::thread(root), 3));
    auto store = e.client->store();
    EXPECT_EQ(store->follows.at(root), (Follow{kChan, 6, false}));
    EXPECT_EQ(numbers(store->threads.at(root).replies), (std::vector<unsigned>{31, 32}));
}

TEST(Threads, AFailedLoadLeavesTheThreadOpenAndAPageAfterACloseOpensItAgain) {
    Engine e;
    tamsel_testing::LogCapture log("info");
    std::atomic<int> loads{0};
    Gate closed;
    connect(e, [&](Peer& peer, const Request& r) {
        if (r.op != "list_thread") return;
        int n = ++loads;
        if (n == 1) {
            peer.send_binary(frames::res_err(r.id, frames::rpc_error("not_found", "gone")));
            return;
        }
        if (n == 2) {
            EXPECT_TRUE(closed.wait());
        }
        reply(peer, r,
              thread_page(wire_message(kChan, 30, 4),
                          {wire_message(kChan, 31, 5, std::nullopt, 30)}, false));
    });
    const auto root = msg(30);
    e.client->open_thread(kChan, root);
    ASSERT_TRUE(e.changes.wait_for(Change::thread(root)));
    EXPECT_TRUE(log.contains({"tamsel_core::client::actions", "loading thread failed",
                              "other=", "Err(Rpc(NotFound(", "gone"}))
        << ::testing::PrintToString(log.lines());
    {
        auto store = e.client->store();
        const auto& t = store->threads.at(root);
        EXPECT_FALSE(t.loading);
        EXPECT_FALSE(t.loaded);
        EXPECT_FALSE(t.root);
    }
    // Opening a failed thread starts over; closing it before its page arrives does not stop
    // the page from opening it again.
    e.client->open_thread(kChan, root);
    ASSERT_TRUE(wait_for_requests(e.server, 0, "list_thread", 2));
    e.client->close_thread(root);
    closed.open();
    // The failed load, the close and the page.
    ASSERT_TRUE(e.changes.wait_for(Change::thread(root), 3));
    auto store = e.client->store();
    const auto& t = store->threads.at(root);
    EXPECT_TRUE(t.loaded);
    EXPECT_EQ(t.channel, kChan);
    EXPECT_EQ(numbers(t.replies), (std::vector<unsigned>{31}));
}

// Catching up on missed events.

namespace resync {

// The envelope of "message_created" for message n at seq n, as a sync reply carries it.
void envelope(MsgpackBuilder& b, const ids::ChannelId& ch, unsigned n) {
    MsgpackBuilder payload;
    payload.map(2).str("k").str("message_created").str("v").raw(wire_message(ch, n, n));
    b.map(5).str("stream").map(2).str("s").str("channel").str("id").bin(ch.bytes());
    b.str("seq").sint(n).str("ts").sint(1000 + n).str("kind").str("event");
    b.str("payload").bin(payload.bytes());
}

Bytes synced_events(const ids::ChannelId& ch, unsigned first, unsigned last) {
    MsgpackBuilder b;
    b.array(1).map(3).str("channel").bin(ch.bytes()).str("status").str("ok");
    b.str("events").array(last - first + 1);
    for (unsigned n = first; n <= last; ++n) envelope(b, ch, n);
    return frames::response("synced", b.bytes());
}

Bytes created_event(const ids::ChannelId& ch, unsigned n, const Bytes& message) {
    MsgpackBuilder payload;
    payload.map(2).str("k").str("message_created").str("v").raw(message);
    return frames::channel_event(ch.bytes(), n, 1000 + n, payload.bytes());
}

Bytes created_event(const ids::ChannelId& ch, unsigned n) {
    return created_event(ch, n, wire_message(ch, n, n));
}

// A hello that lists the channel, public, its newest message at last_seq.
Bytes hello_listing(const ids::ChannelId& ch, std::int64_t last_seq) {
    MsgpackBuilder d;
    d.map(4).str("protocol").uint(1);
    d.str("me").map(3).str("id").bin(engine_testing::kMe).str("name").str("Me");
    d.str("handle").str("me").str("users").array(0).str("channels").array(1);
    d.map(5).str("channel").map(4).str("id").bin(ch.bytes()).str("kind").str("public");
    d.str("name").str("general").str("topic").str("");
    d.str("last_seq").sint(last_seq).str("last_read_seq").sint(0);
    d.str("unread").uint(0).str("mentions").uint(0);
    return frames::frame("hello", d.bytes());
}

// Loads kChan's window with messages 1..10 and returns once it shows them.
void load_window(Engine& e) {
    {
        auto store = e.client->inner()->store.write();
        store->channels.assign({state(kChan, model::ChannelKind::Public, 10)});
    }
    e.client->open_channel(kChan);
    ASSERT_TRUE(eventually(e, [](const Store& s) { return loaded(s, kChan); }));
}

}  // namespace resync

TEST(Resync, RequestsCloseTogetherShareOneRunAndALaterOneStartsAnother) {
    Engine e;
    connect(e, [&](Peer& peer, const Request& r) {
        if (r.op == "list_messages")
            return reply(peer, r, page(wire_run(kChan, 1, 10), false, false, 10));
        if (r.op == "sync") return reply(peer, r, synced({}));
    });
    resync::load_window(e);
    ASSERT_EQ(requests(e.server, 0, "sync_user").size(), 1u);  // the one after the hello
    {
        // However slow the caller, requests made before the run has started share it.
        RuntimeHold hold(*e.client);
        for (int i = 0; i < 3; ++i) e.client->schedule_sync();
    }
    ASSERT_TRUE(wait_for_requests(e.server, 0, "sync", 1));
    EXPECT_EQ(requests(e.server, 0, "sync_user").size(), 2u);
    auto syncs = requests(e.server, 0, "sync");
    ASSERT_EQ(syncs.size(), 1u);
    // Only the loaded window is asked about, from its applied position.
    const auto& cursors = syncs[0].args.get("cursors")->items;
    ASSERT_EQ(cursors.size(), 1u);
    ASSERT_EQ(cursors[0].items.size(), 2u);
    EXPECT_EQ(cursors[0].items[1].kind, MsgpackValue::Kind::uint);
    EXPECT_EQ(cursors[0].items[1].uint, 10u);
    e.client->schedule_sync();
    EXPECT_TRUE(wait_for_requests(e.server, 0, "sync", 2));
    EXPECT_EQ(requests(e.server, 0, "sync_user").size(), 3u);
    EXPECT_EQ(requests(e.server, 0, "sync").size(), 2u);
}

TEST(Resync, AGapAsksForTheMissedEventsAndReplaysOfAppliedOnesChangeNothing) {
    Engine e;
    connect(e, [&](Peer& peer, const Request& r) {
        if (r.op == "list_messages") {
            reply(peer, r, page(wire_run(kChan, 1, 10), false, false, 10));
            // 11 never arrives live: 12 waits for it and the gap asks for a catch-up.
            if (eventually(e, [](const Store& s) { return loaded(s, kChan); }))
                peer.send_binary(resync::created_event(kChan, 12));
            return;
        }
        // The replay starts at the window's position, so 9 and 10 come again.
        if (r.op == "sync") return reply(peer, r, resync::synced_events(kChan, 9, 12));
    });
    resync::load_window(e);
    ASSERT_TRUE(wait_for_requests(e.server, 0, "sync", 1));
    ASSERT_TRUE(
        eventually(e, [](const Store& s) { return s.windows.at(kChan).applied_seq == 12; }));
    std::vector<unsigned> expected;
    for (unsigned n = 1; n <= 12; ++n) expected.push_back(n);
    auto store = e.client->store();
    EXPECT_EQ(numbers(store->windows.at(kChan).entries), expected);
}

TEST(Resync, APrunedUserStreamEndsTheConnectionAndTheChannelsAreStillAsked) {
    Engine e;
    std::atomic<int> user_syncs{0};
    auto answer = [&](Peer& peer, const Request& r) {
        if (r.op == "list_messages")
            return reply(peer, r, page(wire_run(kChan, 1, 10), false, false, 10));
        if (r.op == "sync") return reply(peer, r, synced({}));
        if (r.op != "sync_user") return;
        // The second catch-up of the first connection finds the user's stream pruned.
        if (++user_syncs == 2) {
            MsgpackBuilder b;
            b.map(2).str("status").str("pruned").str("events").array(0);
            return reply(peer, r, frames::response("user_synced", b.bytes()));
        }
        reply(peer, r, user_synced_ok());
    };
    e.server.on_connection(answering(answer));
    // The new connection's hello still lists the channel, so its window stays.
    e.server.on_connection([answer](Peer& peer) {
        ASSERT_TRUE(peer.next_frame());  // auth
        peer.send_binary(resync::hello_listing(kChan, 10));
        while (auto f = peer.next_frame(10s))
            if (auto r = read_request(*f)) answer(peer, *r);
    });
    e.start();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    ASSERT_TRUE(e.changes.wait_for(Change::people(), 2));
    resync::load_window(e);
    e.client->schedule_sync();
    // A fresh connection and its hello replace the user's state. The channel half of the run
    // still asks, unless the connection it would ask on has already ended; the run after
    // the new hello does, whatever became of the first.
    ASSERT_TRUE(e.server.wait_for_connections(2, 5s));
    EXPECT_TRUE(wait_for_requests(e.server, 1, "sync", 1));
    EXPECT_EQ(requests(e.server, 1, "sync_user").size(), 1u);
}

namespace budget {

std::size_t window_bytes(const Window& w) {
    std::size_t bytes = 0;
    for (const auto& e : w.entries) bytes += weight(e.message());
    return bytes;
}

// Messages 1 to 40 carry 15 MiB of text each, 41 to 45 a line.
Bytes message_at(unsigned n) {
    if (n > 40) return wire_message(kChan, n, n);
    return wire_message(kChan, n, n, std::nullopt, std::nullopt, std::string(15u << 20, 'x'));
}

std::vector<Bytes> messages(unsigned first, unsigned last) {
    std::vector<Bytes> out;
    for (unsigned n = first; n <= last; ++n) out.push_back(message_at(n));
    return out;
}

// The server answers no pings while it sends these.
tamsel_core::Options patient() {
    auto o = fast();
    o.liveness_limit = 10min;
    // A reply holding a 15 MiB message is read and decoded before it counts as come: under the
    // sanitizers on a loaded machine that can take longer than the usual three seconds.
    o.request_timeout = 2min;
    return o;
}

bool starts_at(const Store& s, std::int64_t seq) {
    auto it = s.windows.find(kChan);
    return it != s.windows.end() && !it->second.entries.empty() &&
           it->second.entries.front().message().seq == seq;
}

std::vector<unsigned> window_numbers(Engine& e) {
    auto store = e.client->store();
    auto it = store->windows.find(kChan);
    return it == store->windows.end() ? std::vector<unsigned>{} : numbers(it->second.entries);
}

TEST(WindowBudget, LargeMessagesStayWithinTheBudgetAndLoadAgainWhenScrolledTo) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the 600 MiB of messages are left to the other builds: under ThreadSanitizer "
                    "moving them takes minutes, and their reload does not end within the "
                    "test's waits";
#endif
    TempDir dir;
    const auto path = dir / "acct.sqlite";
    {
        Gate page_in;
        std::atomic<std::size_t> largest{0};
        Engine e;
        e.cache_path = path;
        connect(
            e,
            [&](Peer& peer, const Request& r) {
                if (r.op != "list_messages") return;
                reply(peer, r, page({}, false, false, 0));
                // Once the page is in, so that no event waits for it.
                if (!page_in.wait()) return;
                for (unsigned n = 1; n <= 45; ++n)
                    peer.send_binary(resync::created_event(kChan, n, message_at(n)));
            },
            patient());
        e.client->on_change(std::make_shared<const std::function<void(Change)>>([&](Change c) {
            if (c != Change::channel(kChan)) return;
            auto store = e.client->store();
            if (auto it = store->windows.find(kChan); it != store->windows.end())
                largest = std::max(largest.load(), window_bytes(it->second));
        }));
        e.client->open_channel(kChan);
        ASSERT_TRUE(eventually(e, [](const Store& s) { return loaded(s, kChan); }));
        page_in.open();
        ASSERT_TRUE(eventually(
            e, [](const Store& s) { return s.windows.at(kChan).applied_seq == 45; }, 180s));
        EXPECT_EQ(window_numbers(e), (std::vector<unsigned>{39, 40, 41, 42, 43, 44, 45}));
        {
            auto store = e.client->store();
            EXPECT_TRUE(store->windows.at(kChan).has_more_before);
        }
        EXPECT_LE(largest.load(), kWindowBytes);
        EXPECT_GT(largest.load(), kWindowBytes / 2);
        e.client->shutdown();
    }
    // The shutdown wrote the messages newer than the newest one too large for the cache.
    std::uintmax_t on_disk = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ec;
        auto size = std::filesystem::file_size(path.string() + suffix, ec);
        if (!ec) on_disk += size;
    }
    EXPECT_LT(on_disk, std::uintmax_t{1} << 20);
    auto cached = tamsel_core::cache::load(path);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->windows.size(), 1u);
    const auto& kept = cached->windows[0].messages;
    EXPECT_EQ(numbers(Entries(kept.begin(), kept.end())),
              (std::vector<unsigned>{41, 42, 43, 44, 45}));
    EXPECT_TRUE(cached->windows[0].has_more_before);

    // Started again on that cache, scrolling up fetches what the cache and the budget left out.
    Engine e;
    e.cache_path = path;
    const Answer answer = [](Peer& peer, const Request& r) {
        if (r.op == "sync_user") return reply(peer, r, user_synced_ok());
        if (r.op == "sync") return reply(peer, r, synced({}));
        if (r.op != "list_messages") return;
        // One large message a page: the transport takes no frame beyond 16 MiB.
        auto anchor = anchor_of(r);
        for (unsigned n = 38; n <= 40; ++n)
            if (anchor == "before " + std::to_string(n + 1))
                return reply(peer, r, page(messages(n, n), true, false, 45));
    };
    // A hello that lists the channel, so that its window stays.
    e.server.on_connection([answer](Peer& peer) {
        if (!peer.next_frame()) return;
        peer.send_binary(resync::hello_listing(kChan, 45));
        while (auto f = peer.next_frame(2min))
            if (auto r = read_request(*f)) answer(peer, *r);
    });
    e.start("tok-123", patient());
    EXPECT_EQ(window_numbers(e), (std::vector<unsigned>{41, 42, 43, 44, 45}));
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    // Each page is one 15 MiB message: under the sanitizers on a loaded machine it takes a while.
    for (unsigned n = 40; n >= 38; --n) {
        e.client->load_older(kChan);
        ASSERT_TRUE(eventually(
            e, [n](const Store& s) { return starts_at(s, n); }, 90s))
            << n;
    }
    // Past the budget the newest went, as past the count.
    EXPECT_EQ(window_numbers(e), (std::vector<unsigned>{38, 39}));
    auto store = e.client->store();
    const auto& w = store->windows.at(kChan);
    EXPECT_TRUE(w.has_more_after);
    EXPECT_TRUE(w.has_more_before);
    EXPECT_LE(window_bytes(w), kWindowBytes);
    std::vector<std::string> anchors;
    for (const auto& r : requests(e.server, 0, "list_messages")) anchors.push_back(anchor_of(r));
    EXPECT_EQ(anchors, (std::vector<std::string>{"before 41", "before 40", "before 39"}));
}

}  // namespace budget

}  // namespace

}  // namespace windows_test
