#pragma once

// The engine against the loopback test server: scaled timings, the status it went through, the
// application's own runtime and one engine per test.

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
#include "tamsel_testing/server_frames.hpp"
#include "tamsel_testing/test_server.hpp"

namespace engine_testing {

using namespace std::chrono_literals;
using tamsel_core::client::Change;
using tamsel_core::client::Client;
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
    o.backoff.base = 20ms;
    o.backoff.cap = 60ms;
    o.outbox_retry = 20ms;
    o.read_mark_delay = 100ms;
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

struct Engine {
    TestServer server;
    AppRuntime app;
    std::optional<Client> client;
    StatusLog status;

    void start(std::string token = "tok-123", tamsel_core::Options options = fast()) {
        client = Client::start_with_cache(server.base_url(), std::move(token), std::nullopt, std::move(options));
        status.attach(*client);
    }
    ~Engine() {
        if (client) client->shutdown();
    }
    tamsel_core::client::Outcome<rpc::Response> request(rpc::Request r) {
        return tamsel_testing::run_on(app.context, client->request(std::move(r)));
    }
};

}  // namespace engine_testing
