#pragma once

// The engine against the loopback test server: scaled timings, a signed-in connection, and
// records of what the engine emitted and what it asked the server.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "../src/client/inner.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_testing/coro.hpp"
#include "tamsel_testing/msgpack_view.hpp"
#include "tamsel_testing/server_frames.hpp"
#include "tamsel_testing/test_server.hpp"
#include "tamsel_testing/wait.hpp"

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

// Scaled down, but with time-outs that a loaded machine running sanitizer builds never hits for
// a server that answers; a test of a time-out sets a short one of its own.
inline tamsel_core::Options fast() {
    tamsel_core::Options o;
    o.request_timeout = 3s;
    o.hello_timeout = 10s;
    o.connect_timeout = 10s;
    o.ping_interval = 100ms;
    o.watchdog_interval = 40ms;
    // Most scripts answer no pings; a test of the heartbeat sets a limit of its own.
    o.liveness_limit = 10min;
    o.outbox_retry = 20ms;
    o.read_mark_delay = 100ms;
    o.cache_interval = 50ms;
    o.http_timeout = 2s;
    o.logout_timeout = 300ms;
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
        client.on_change(
            std::make_shared<const std::function<void(Change)>>([this, engine](Change c) {
                if (c.kind != Change::Kind::Status) return;
                std::lock_guard lock(mutex);
                seen.push_back(engine->status());
                cv.notify_all();
            }));
    }
    bool wait_for(std::uint8_t status, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            return std::find(seen.begin(), seen.end(), status) != seen.end();
        });
    }
};

// The application's own runtime, on which it awaits engine calls.
struct AppRuntime {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};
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
    // Everything but the status changes, in order.
    std::vector<Change> others() {
        std::lock_guard lock(mutex);
        std::vector<Change> out;
        for (const auto& c : seen)
            if (c.kind != Change::Kind::Status) out.push_back(c);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    // Whether the change has been emitted at least `times` times within the timeout.
    bool wait_for(const Change& change, std::size_t times = 1,
                  std::chrono::milliseconds timeout = 10s) {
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
    // Without one the engine keeps no cache.
    std::optional<std::filesystem::path> cache_path;

    void start(std::string token = "tok-123", tamsel_core::Options options = fast(),
               std::optional<tamsel_core::client::CacheAhead> ahead = std::nullopt) {
        // The engine connects as it starts: the server's scripts wait until the logs listen, or
        // a hello answered meanwhile would go unseen.
        server.hold_scripts(true);
        client = Client::start_with_cache(server.base_url(), std::move(token), cache_path,
                                          std::move(options), std::move(ahead));
        status.attach(*client);
        changes.attach(*client);
        server.hold_scripts(false);
    }
    ~Engine() {
        if (client) client->shutdown();
    }
    tamsel_core::client::Outcome<rpc::Response> request(rpc::Request r) {
        return tamsel_testing::run_on(app.context, client->request(std::move(r)));
    }
    // Awaits an engine call on the application's runtime.
    template <class T>
    T run(boost::asio::awaitable<T> call) {
        return tamsel_testing::run_on(app.context, std::move(call));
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
inline bool wait_for_requests(const TestServer& server, std::size_t connection, std::string_view op,
                              std::size_t count, std::chrono::milliseconds timeout = 10s) {
    return tamsel_testing::wait_until(
        [&] { return requests(server, connection, op).size() >= count; }, timeout);
}

// A compact text of a value the engine sent: maps as {k: v}, ids whose first byte is 0xab (the
// store fixture's) as #n from their last two bytes, the signed-in user's id as me.
inline std::string describe(const MsgpackValue& v) {
    using K = MsgpackValue::Kind;
    switch (v.kind) {
        case K::nil:
            return "nil";
        case K::boolean:
            return v.boolean ? "true" : "false";
        case K::uint:
            return std::to_string(v.uint);
        case K::sint:
            return std::to_string(v.sint);
        case K::float64:
            return std::to_string(v.float64);
        case K::str:
            return "\"" + v.str + "\"";
        case K::bin: {
            if (v.bin.size() == 16 && v.bin[0] == 0xab)
                return "#" + std::to_string(v.bin[14] * 256 + v.bin[15]);
            if (v.bin.size() == 16 && std::equal(kMe.begin(), kMe.end(), v.bin.begin()))
                return "me";
            std::string out = "bin";
            for (auto b : v.bin) out += "." + std::to_string(b);
            return out;
        }
        case K::array: {
            std::string out = "[";
            for (std::size_t i = 0; i < v.items.size(); ++i)
                out += (i ? ", " : "") + describe(v.items[i]);
            return out + "]";
        }
        case K::map: {
            std::string out = "{";
            for (std::size_t i = 0; i < v.entries.size(); ++i)
                out += (i ? ", " : "") + v.entries[i].key.str + ": " + describe(v.entries[i].value);
            return out + "}";
        }
    }
    return "?";
}

// The arguments of every request of the operation on the connection, described, in order.
inline std::vector<std::string> sent_args(const TestServer& server, std::size_t connection,
                                          std::string_view op) {
    std::vector<std::string> out;
    for (const auto& r : requests(server, connection, op))
        out.push_back(r.args.kind == MsgpackValue::Kind::nil ? "" : describe(r.args));
    return out;
}

// Opened once by the test; a server script waits on it.
struct Gate {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
    bool wait() const { return future.wait_for(5s) == std::future_status::ready; }
};

// Keeps every thread of the engine's runtime busy until it goes out of scope, so that work
// the test starts meanwhile queues up and runs only afterwards.
class RuntimeHold {
  public:
    explicit RuntimeHold(const Client& client) {
        auto& context = client.inner()->runtime.context();
        for (int i = 0; i < kThreads; ++i)
            boost::asio::post(context, [this] {
                std::unique_lock lock(mutex_);
                ++held_;
                cv_.notify_all();
                cv_.wait(lock, [this] { return released_; });
                --held_;
                cv_.notify_all();
            });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return held_ == kThreads; });
    }
    // Returns once both threads have let go of this object.
    ~RuntimeHold() {
        std::unique_lock lock(mutex_);
        released_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return held_ == 0; });
    }
    RuntimeHold(const RuntimeHold&) = delete;
    RuntimeHold& operator=(const RuntimeHold&) = delete;

  private:
    // The runtime runs on two threads.
    static constexpr int kThreads = 2;
    std::mutex mutex_;
    std::condition_variable cv_;
    int held_ = 0;
    bool released_ = false;
};

// Polls a condition that engine work on other threads makes true.
inline bool wait_until(const std::function<bool()>& holds,
                       std::chrono::milliseconds timeout = 10s) {
    return tamsel_testing::wait_until(holds, timeout);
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

// A connection that answers each request with the frames `reply` gives for it, in order (an
// event may go before the reply), and with done when it gives none.
using Reply = std::function<std::vector<std::vector<std::uint8_t>>(const Request&)>;
inline tamsel_testing::Script replying(Reply reply) {
    return answering([reply = std::move(reply)](Peer& peer, const Request& r) {
        auto out = reply ? reply(r) : std::vector<std::vector<std::uint8_t>>{};
        if (out.empty()) out.push_back(frames::res_ok(r.id, frames::done()));
        for (const auto& bytes : out) peer.send_binary(bytes);
    });
}

// Changes the Store as the server's events would have, and forgets the changes so far.
inline void seed(Engine& e, const std::function<void(tamsel_core::store::Store&)>& change) {
    {
        auto s = e.client->inner()->store.write();
        change(*s);
    }
    e.changes.clear();
}

// Signs in to a server that answers each request by `reply`.
inline void sign_in(Engine& e, Reply reply) {
    e.server.on_connection(replying(std::move(reply)));
    e.start();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
}

}  // namespace engine_testing
