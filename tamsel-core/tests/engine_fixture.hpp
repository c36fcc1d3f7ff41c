#pragma once

// The engine against the loopback test server: scaled timings, a signed-in connection, and
// records of what the engine emitted and what it asked the server.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tamsel_core/client/client.hpp"
#include "tamsel_testing/coro.hpp"
#include "tamsel_testing/msgpack_view.hpp"
#include "tamsel_testing/server_frames.hpp"
#include "tamsel_testing/test_server.hpp"

namespace engine_testing {

using namespace std::chrono_literals;
using tamsel_core::client::Change;
using tamsel_core::client::Client;
using tamsel_testing::MsgpackValue;
using tamsel_testing::Peer;
using tamsel_testing::TestServer;
namespace frames = tamsel_testing::server_frames;
namespace rpc = tamsel_proto::rpc;

inline const frames::Uuid kMe = [] {
    frames::Uuid u{};
    u.fill(0x11);
    return u;
}();

inline tamsel_core::Options fast() {
    tamsel_core::Options o;
    o.request_timeout = 300ms;
    o.hello_timeout = 300ms;
    o.connect_timeout = 2s;
    o.ping_interval = 100ms;
    o.watchdog_interval = 40ms;
    o.liveness_limit = 5s;
    o.outbox_retry = 20ms;
    o.read_mark_delay = 100ms;
    o.backoff.base = 20ms;
    o.backoff.cap = 60ms;
    return o;
}

// Records the status byte each time it changes.
struct StatusLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::uint8_t> seen;

    // The listener holds no handle of its own, which would keep the engine alive.
    void attach(const Client& client) {
        const Client* engine = &client;
        client.on_change(std::make_shared<const std::function<void(Change)>>([this, engine](Change c) {
            if (c.kind != Change::Kind::Status) return;
            std::lock_guard lock(mutex);
            seen.push_back(engine->status());
            cv.notify_all();
        }));
    }
    bool wait_for(std::uint8_t status, std::chrono::milliseconds timeout = 3s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            return std::find(seen.begin(), seen.end(), status) != seen.end();
        });
    }
};

// The application's own runtime, on which it awaits engine calls.
struct AppRuntime {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread{[this] { context.run(); }};
    ~AppRuntime() {
        work.reset();
        context.stop();
        thread.join();
    }
};

inline void send_hello(Peer& peer) {
    ASSERT_TRUE(peer.next_frame());  // auth
    peer.send_binary(frames::hello(kMe));
}

// Every change the engine emitted, in order.
struct ChangeLog {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Change> seen;

    void attach(const Client& client) {
        client.on_change(std::make_shared<const std::function<void(Change)>>([this](Change c) {
            std::lock_guard lock(mutex);
            seen.push_back(c);
            cv.notify_all();
        }));
    }
    std::size_t count(const Change& change) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), change));
    }
    // Whether the change has been emitted at least `times` times within the timeout.
    bool wait_for(const Change& change, std::size_t times = 1, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), change)) >= times;
        });
    }
};

struct Engine {
    TestServer server;
    AppRuntime app;
    std::optional<Client> client;
    StatusLog status;
    ChangeLog changes;

    void start(std::string token = "tok-123", tamsel_core::Options options = fast()) {
        client = Client::start_with_cache(server.base_url(), std::move(token), std::nullopt, std::move(options));
        status.attach(*client);
        changes.attach(*client);
    }
    ~Engine() {
        if (client) client->shutdown();
    }
    tamsel_core::client::Outcome<rpc::Response> request(rpc::Request r) {
        return tamsel_testing::run_on(app.context, client->request(std::move(r)));
    }
};

// One request as the server received it.
struct Request {
    std::uint32_t id = 0;
    std::string op;
    MsgpackValue args;  // nil for an operation without arguments
};

inline std::optional<Request> read_request(std::span<const std::uint8_t> frame) {
    auto id = tamsel_testing::request_id(frame);
    auto op = tamsel_testing::request_op(frame);
    if (!id || !op) return std::nullopt;
    Request r{*id, *op, {}};
    auto value = tamsel_testing::read_msgpack(frame);
    const auto* d = value ? value->get("d") : nullptr;
    const auto* req = d ? d->get("req") : nullptr;
    if (const auto* args = req ? req->get("args") : nullptr) r.args = *args;
    return r;
}

// The requests of one operation that the engine sent on one connection, in order.
inline std::vector<Request> requests(const TestServer& server, std::size_t connection,
                                     std::string_view op) {
    std::vector<Request> out;
    for (const auto& f : server.frames(connection))
        if (auto r = read_request(f); r && r->op == op) out.push_back(std::move(*r));
    return out;
}

// Whether the engine sent `count` requests of the operation on the connection in time.
inline bool wait_for_requests(const TestServer& server, std::size_t connection,
                              std::string_view op, std::size_t count,
                              std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (requests(server, connection, op).size() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A connection that sends the hello and then hands each request to `answer`, until the
// connection ends or stays quiet for `idle`. A request that `answer` does not reply to stays
// unanswered.
using Answer = std::function<void(Peer&, const Request&)>;
inline tamsel_testing::Script answering(Answer answer, std::chrono::milliseconds idle = 10s) {
    return [answer = std::move(answer), idle](Peer& peer) {
        send_hello(peer);
        while (auto f = peer.next_frame(idle))
            if (auto r = read_request(*f)) answer(peer, *r);
    };
}

}  // namespace engine_testing
