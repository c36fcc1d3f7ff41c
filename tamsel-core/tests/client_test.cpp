// The engine against the loopback test server, with scaled timings.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "../src/client/inner.hpp"
#include "engine_fixture.hpp"
#include "tamsel_testing/coro.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/msgpack_view.hpp"

namespace client_test {

namespace {

using namespace engine_testing;
using tamsel_core::client::ClientError;

TEST(Client, AuthenticatesThenConnectsAndCountsRequestIds) {
    Engine e;
    Gate hello;
    e.server.on_connection([&](Peer& peer) {
        auto auth = peer.next_frame();
        ASSERT_TRUE(auth);
        EXPECT_EQ(tamsel_testing::frame_tag(*auth), "auth");
        ASSERT_TRUE(hello.wait());
        peer.send_binary(frames::hello(kMe));
        // Pings and the catch-up after the hello come in between the test's requests.
        while (auto req = peer.next_frame(3s))
            if (auto id = tamsel_testing::request_id(*req))
                peer.send_binary(frames::res_ok(*id, frames::done()));
    });
    e.start();
    // Before the hello nothing is connected: the id is used up all the same.
    auto early = e.request(rpc::op::ListChannels{});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().display(), "not connected");
    hello.open();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    for (int i = 0; i < 2; ++i) {
        auto r = e.request(rpc::op::MarkRead{{}, 5});
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(std::holds_alternative<rpc::response::Done>(*r));
    }
    auto sent = e.server.frames(0);
    std::vector<std::uint32_t> ids;
    for (const auto& f : sent)
        if (auto id = tamsel_testing::request_id(f)) ids.push_back(*id);
    // Id 1 went to the request made before the hello; the resync may have taken some too.
    ASSERT_GE(ids.size(), 2u);
    EXPECT_GE(ids.front(), 2u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(Client, ServerErrorTimeoutAndDroppedConnection) {
    Engine e;
    e.server.on_connection([&](Peer& peer) {
        send_hello(peer);
        // sync_user from the resync after the hello: never answered.
        while (auto req = peer.next_frame(2s)) {
            auto op = tamsel_testing::request_op(*req);
            auto id = tamsel_testing::request_id(*req);
            if (!op || !id) continue;
            if (*op == "mark_read")
                peer.send_binary(frames::res_err(*id, frames::rpc_error("forbidden", "nope")));
            if (*op == "mark_unread") {
                peer.pause(1500ms);  // after the request's time-out: dropped
                peer.send_binary(frames::res_ok(*id, frames::done()));
            }
            if (*op == "list_pins") {
                peer.reset();
                return;
            }
        }
    });
    auto options = fast();
    options.request_timeout = 1s;
    e.start("tok-123", options);
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    auto refused = e.request(rpc::op::MarkRead{{}, 1});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ClientError::Kind::Rpc);
    EXPECT_EQ(refused.error().display(), "not allowed: nope");
    auto late = e.request(rpc::op::MarkUnread{{}, 1});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "timed out");
    auto dropped = e.request(rpc::op::ListPins{});
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().display(), "not connected");
    EXPECT_TRUE(e.status.wait_for(tamsel_core::client::kDisconnected));
}

TEST(Client, CloseBeforeHelloSignsOutOnlyWhenTheAccountCallRefusesTheToken) {
    Engine e;
    std::atomic<int> checks{0};
    e.server.route("GET", "/api/auth/me", [&](const tamsel_testing::HttpRequest& r) {
        EXPECT_EQ(r.header("authorization"), "Bearer tok-123");
        // The first close is a restarting server; the second a revoked session.
        return tamsel_testing::HttpAnswer{++checks == 1 ? 200u : 401u, "{}"};
    });
    auto close_early = [](Peer& peer) {
        ASSERT_TRUE(peer.next_frame());
        peer.close(1000);
    };
    e.server.on_connection(close_early);
    e.server.on_connection(close_early);
    e.start();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kSignedOut));
    EXPECT_EQ(e.server.connections(), 2u);
    EXPECT_EQ(checks.load(), 2);
    // Supervision ends with the sign-out: once the engine's threads have stopped, no status
    // followed it and no third connection was opened.
    e.client->shutdown();
    {
        std::lock_guard lock(e.status.mutex);
        EXPECT_EQ(e.status.seen.back(), tamsel_core::client::kSignedOut);
    }
    EXPECT_EQ(e.server.connections(), 2u);
}

TEST(Client, FailedAttemptsRetryWithBackOff) {
    Engine e;
    tamsel_testing::LogCapture log("tamsel_core=debug");
    e.server.on_connection([](Peer& peer) { ASSERT_TRUE(peer.next_frame()); });  // no hello
    e.server.on_connection([](Peer& peer) {
        ASSERT_TRUE(peer.next_frame());
        peer.send_binary(frames::pong(1));
    });
    // Every later attempt is answered: on a loaded machine one may miss the short hello wait.
    e.server.set_fallback(send_hello);
    auto options = fast();
    options.hello_timeout = 500ms;
    e.start("tok-123", options);
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    EXPECT_TRUE(log.contains({"connection ended", "err=\"hello timed out\""}));
    EXPECT_TRUE(log.contains({"connection ended", "err=\"expected hello\""}));
    std::lock_guard lock(e.status.mutex);
    EXPECT_EQ(e.status.seen.front(), tamsel_core::client::kDisconnected);
}

TEST(Client, HeartbeatLostWithoutPongsAndKeptWithThem) {
    Engine e;
    tamsel_testing::LogCapture log("tamsel_core=debug");
    std::atomic<int> pings{0};
    std::atomic<int> answered{0};
    e.server.on_connection([&](Peer& peer) {
        send_hello(peer);
        while (auto f = peer.next_frame(2s))
            if (tamsel_testing::frame_tag(*f) == "ping") ++pings;
    });
    e.server.on_connection([&](Peer& peer) {
        send_hello(peer);
        while (auto f = peer.next_frame(2s)) {
            if (tamsel_testing::frame_tag(*f) != "ping") continue;
            peer.send_binary(frames::pong(1));
            ++answered;
        }
    });
    auto options = fast();
    // Long beside the ping interval, so that a pong late by a stall of the loaded machine
    // does not end the second connection.
    options.liveness_limit = 1s;
    e.start("tok", options);
    ASSERT_TRUE(e.server.wait_for_connections(2, 20s));
    EXPECT_TRUE(log.contains({"connection ended", "err=\"heartbeat lost\""}));
    EXPECT_GE(pings.load(), 1);
    // The second connection answers every ping and stays: 25 pings 100 ms apart span twice
    // the liveness limit.
    ASSERT_TRUE(wait_until([&] { return answered.load() >= 25; }, 30s));
    EXPECT_EQ(e.server.connections(), 2u);
    EXPECT_EQ(e.client->status(), tamsel_core::client::kConnected);
}

TEST(Client, UndecodableFramesAreSkippedAndTheTokenIsNeverLogged) {
    Engine e;
    tamsel_testing::LogCapture log("trace");
    std::atomic<bool> done{false};
    e.server.on_connection([&](Peer& peer) {
        send_hello(peer);
        peer.send_binary(std::vector<std::uint8_t>{0xc1});
        peer.send_binary(frames::pong(2));
        peer.send_text("ignored");
        peer.send_ping();
        peer.send_binary({});
        done = true;
    });
    e.start("very-secret-token-value");
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    ASSERT_TRUE(wait_until([&] { return done.load(); }));
    // The empty binary message goes last: once it is logged, the engine has read them all.
    EXPECT_TRUE(wait_until([&] {
        return log.contains({"undecodable frame", "failed to fill whole buffer"});
    }));
    EXPECT_TRUE(log.contains({"undecodable frame", "err=\"wrong msgpack marker Reserved\""}));
    EXPECT_EQ(e.client->status(), tamsel_core::client::kConnected);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("very-secret-token-value"), std::string::npos) << line;
}

TEST(Client, RequestIdsWrapAndAReusedIdReplacesTheWaitingRequest) {
    Engine e;
    Gate hello;
    e.server.on_connection([&](Peer& peer) {
        ASSERT_TRUE(peer.next_frame());  // auth
        ASSERT_TRUE(hello.wait());
        peer.send_binary(frames::hello(kMe));
        while (auto req = peer.next_frame(3s)) {
            auto op = tamsel_testing::request_op(*req);
            auto id = tamsel_testing::request_id(*req);
            // list_pins is left waiting; everything else is answered.
            if (op && id && *op != "list_pins")
                peer.send_binary(frames::res_ok(*id, frames::done()));
        }
    });
    auto options = fast();
    options.first_request_id = 4294967295u;
    e.start("tok-123", options);
    // Before the hello nothing else asks: the last id before the wrap goes to this request.
    ASSERT_FALSE(e.request(rpc::op::MarkRead{{}, 1}));
    hello.open();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    ASSERT_TRUE(e.request(rpc::op::MarkRead{{}, 2}));
    ASSERT_TRUE(e.request(rpc::op::MarkRead{{}, 3}));
    // Whatever the catch-up after the hello took, the connection's ids count on from 0. A
    // request may take its id a moment before its frame leaves, so the set fills up in time.
    auto from_zero = [&] {
        std::vector<std::uint32_t> ids;
        for (const auto& f : e.server.frames(0))
            if (auto id = tamsel_testing::request_id(f)) ids.push_back(*id);
        std::sort(ids.begin(), ids.end());
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] != i) return false;
        return ids.size() >= 2;
    };
    EXPECT_TRUE(wait_until(from_zero));

    // A request still waiting under an id that comes round again fails once it is replaced,
    // whichever request takes the id next.
    auto waiting = tamsel_testing::spawn_on(e.app.context, e.client->request(rpc::op::ListPins{}));
    ASSERT_TRUE(wait_for_requests(e.server, 0, "list_pins", 1));
    const auto reused = requests(e.server, 0, "list_pins")[0].id;
    e.client->inner()->next_request_id = reused;
    ASSERT_TRUE(e.request(rpc::op::MarkRead{{}, 4}));
    auto replaced = *waiting.get();
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind, ClientError::Kind::NotConnected);
    std::size_t under_reused = 0;
    for (const auto& f : e.server.frames(0))
        if (tamsel_testing::request_id(f) == reused) ++under_reused;
    EXPECT_EQ(under_reused, 2u);
}

TEST(Client, PushedSignalsReachTheListenersAndAReconnectRequestEndsTheConnection) {
    Engine e;
    std::mutex mutex;
    std::vector<Change> changes;
    frames::Uuid channel{};
    channel.fill(0x22);
    std::atomic<bool> stop{false};
    // The typing signal follows the hello at once: the server speaks once the listener is there.
    Gate listening;
    e.server.on_connection([&](Peer& peer) {
        ASSERT_TRUE(listening.wait());
        send_hello(peer);
        tamsel_testing::MsgpackBuilder typing;
        typing.map(2).str("k").str("typing").str("v").map(2);
        typing.str("channel").bin(channel).str("user").bin(kMe);
        peer.send_binary(frames::frame("ephemeral", typing.bytes()));
        // Frames keep coming while the engine is asked to reconnect.
        while (!stop && peer.send_binary(frames::pong(1))) std::this_thread::sleep_for(1ms);
    });
    e.server.on_connection([](Peer& peer) { peer.next_frame(); });
    e.start();
    e.client->on_change(std::make_shared<const std::function<void(Change)>>([&](Change c) {
        std::lock_guard lock(mutex);
        changes.push_back(c);
    }));
    listening.open();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    auto typed = [&] {
        std::lock_guard lock(mutex);
        return std::find(changes.begin(), changes.end(),
                         Change::typing(tamsel_proto::ids::ChannelId(channel))) != changes.end();
    };
    EXPECT_TRUE(wait_until(typed));
    {
        auto store = e.client->store();
        auto it = store->typing.find(tamsel_proto::ids::ChannelId(channel));
        ASSERT_NE(it, store->typing.end());
        ASSERT_EQ(it->second.size(), 1u);
        EXPECT_EQ(it->second[0].user, tamsel_proto::ids::UserId(kMe));
    }
    e.client->inner()->reconnect.notify_one();
    EXPECT_TRUE(e.server.wait_for_connections(2, 20s));
    stop = true;
}

TEST(Client, AListenerTakenOffHearsNoMoreChanges) {
    Engine e;
    e.start();
    // The engine reports its own changes meanwhile; only this one is counted.
    frames::Uuid channel{};
    channel.fill(0x77);
    const auto mine = Change::typing(tamsel_proto::ids::ChannelId(channel));
    std::atomic<int> kept = 0;
    std::atomic<int> dropped = 0;
    const auto keep = std::make_shared<const std::function<void(Change)>>([&](Change c) {
        if (c == mine) ++kept;
    });
    const auto drop = std::make_shared<const std::function<void(Change)>>([&](Change c) {
        if (c == mine) ++dropped;
    });
    e.client->on_change(keep);
    e.client->on_change(drop);
    e.client->emit(mine);
    e.client->off_change(drop);
    // Taking off one never added, or one already gone, changes nothing.
    e.client->off_change(drop);
    e.client->off_change(std::make_shared<const std::function<void(Change)>>([](Change) {}));
    e.client->emit(mine);
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(dropped, 1);
}

TEST(Client, ErrorsDisplayAsTheEngineTellsThem) {
    EXPECT_EQ(ClientError::transfer("gone").display(), "transfer failed: gone");
    EXPECT_EQ(ClientError::transfer("gone").debug(), "Transfer(\"gone\")");
    EXPECT_EQ(ClientError::from_rpc(rpc::rpc_error::Internal{}).debug(), "Rpc(Internal)");
    tamsel_testing::LogCapture log("info");
    auto e = tamsel_core::client::actions::unexpected(rpc::response::Done{});
    EXPECT_EQ(e.display(), "server error");
    EXPECT_TRUE(log.contains({"tamsel_core::client::actions", "unexpected response", "res=Done"}));
}

}  // namespace

}  // namespace client_test
