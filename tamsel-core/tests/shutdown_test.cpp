// Shutdown as an application meets it: calls from its own threads at any moment, a second
// shutdown at the same time, listeners that fail, and a name lookup that never ends.

#include <dlfcn.h>
#include <netdb.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "message_server.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace shutdown_test {

namespace {

// Lookups of this one name hang until the test lets them go; every other name is looked up as
// usual. The engine is linked into this program, so its lookups come here first.
constexpr const char* kHangingName = "lookup-hangs.test";

struct HangingLookups {
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    bool released = false;
};

HangingLookups& hanging() {
    static auto* h = new HangingLookups;  // still used by a lookup left behind at exit
    return *h;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    if (node && std::strcmp(node, kHangingName) == 0) {
        auto& h = hanging();
        std::unique_lock lock(h.mutex);
        ++h.started;
        h.cv.notify_all();
        h.cv.wait(lock, [&] { return h.released; });
        return EAI_AGAIN;
    }
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

namespace {

using namespace std::chrono_literals;
using engine_testing::Engine;
using engine_testing::fast;
using engine_testing::send_hello;
using engine_testing::wait_until;
using tamsel_core::client::Change;
using tamsel_core::client::Client;
using tamsel_core::client::Inner;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;
using tamsel_testing::Peer;
namespace fs = std::filesystem;

const ChannelId kChannel(message_server::channel(1));
const MessageId kRoot(message_server::uuid(0xab, 7));

// Every call of the application's that starts engine work, each on its own.
const std::vector<std::pair<std::string, std::function<void(const Client&)>>>& task_calls() {
    static const std::vector<std::pair<std::string, std::function<void(const Client&)>>> calls = {
        {"open_channel", [](const Client& c) { c.open_channel(kChannel); }},
        {"jump_to", [](const Client& c) { c.jump_to(kChannel, 40); }},
        {"jump_to_latest", [](const Client& c) { c.jump_to_latest(kChannel); }},
        {"load_older", [](const Client& c) { c.load_older(kChannel); }},
        {"load_newer", [](const Client& c) { c.load_newer(kChannel); }},
        {"open_thread", [](const Client& c) { c.open_thread(kChannel, kRoot); }},
        {"schedule_sync", [](const Client& c) { c.schedule_sync(); }},
        {"mark_unread", [](const Client& c) { c.mark_unread(kChannel, 3); }},
        {"mark_thread_read", [](const Client& c) { c.mark_thread_read(kChannel, kRoot, 9); }},
        {"unsave", [](const Client& c) { c.unsave(kRoot); }},
        {"send_inner", [](const Client& c) { c.send_inner(kChannel, "hi", {}, false, {}); }},
    };
    return calls;
}

// A window with messages at both edges and a followed thread, so that every call has work.
void give_work(Engine& e) {
    engine_testing::seed(e, [](tamsel_core::store::Store& s) {
        auto& w = s.windows[kChannel];
        w.loaded = true;
        w.has_more_before = true;
        w.has_more_after = true;
        tamsel_proto::model::Message m;
        m.id = MessageId(message_server::uuid(0xab, 1));
        m.channel = kChannel;
        m.seq = 10;
        w.entries.push_back({m, tamsel_core::store::Delivery::Sent});
        s.follows[kRoot] = tamsel_core::store::Follow{kChannel, 0, true};
    });
}

TEST(Shutdown, CallsMadeAfterItStartNothingAndLetTheEngineGo) {
    tamsel_testing::LogCapture logs("trace");
    Engine e;
    e.server.on_connection(send_hello);
    e.start();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    give_work(e);
    std::weak_ptr<Inner> engine = e.client->inner();
    e.client->shutdown();
    const auto frames_before = e.server.frames(0).size();
    for (const auto& [name, call] : task_calls()) call(*e.client);
    EXPECT_TRUE(logs.contains({"engine stopped", "task="}));
    // Nothing queued on the stopped engine holds it: with the last handle it is gone, Store
    // and all.
    e.client.reset();
    EXPECT_TRUE(wait_until([&] { return engine.expired(); }));
    EXPECT_EQ(e.server.frames(0).size(), frames_before);
}

TEST(Shutdown, CallsFromAnotherThreadWhileItRunsAreSafe) {
    for (int round = 0; round < 5; ++round) {
        Engine e;
        e.server.on_connection(send_hello);
        e.start();
        ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
        give_work(e);
        std::weak_ptr<Inner> engine = e.client->inner();
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::thread ui([&stop, &made, client = *e.client] {
            while (!stop.load()) {
                for (const auto& [name, call] : task_calls()) call(client);
                ++made;
            }
        });
        ASSERT_TRUE(wait_until([&] { return made.load() > 2; }));
        e.client->shutdown();
        const int after = made.load();
        ASSERT_TRUE(wait_until([&] { return made.load() > after + 2; }));
        stop = true;
        ui.join();
        e.client.reset();
        EXPECT_TRUE(wait_until([&] { return engine.expired(); })) << "round " << round;
    }
}

// A listener that holds one engine worker until the test lets it go.
struct HeldWorker {
    std::mutex mutex;
    std::condition_variable cv;
    bool armed = false;
    bool entered = false;
    bool released = false;
    pid_t tid = 0;

    void attach(const Client& client) {
        client.on_change(std::make_shared<const std::function<void(Change)>>([this](Change c) {
            if (c.kind != Change::Kind::Channels) return;
            std::unique_lock lock(mutex);
            if (!armed || entered) return;
            entered = true;
            tid = static_cast<pid_t>(::syscall(SYS_gettid));
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }));
    }
    bool alive() const { return fs::exists("/proc/self/task/" + std::to_string(tid)); }
};

TEST(Shutdown, ASecondShutdownAtTheSameTimeAlsoWaitsForTheEngineThreads) {
    Engine e;
    std::promise<void> go;
    auto event_goes = go.get_future().share();
    message_server::Stored m;
    m.id = message_server::uuid(0xab, 1);
    m.channel = message_server::channel(1);
    m.seq = 1;
    e.server.on_connection([event_goes, m](Peer& peer) {
        send_hello(peer);
        event_goes.wait();
        peer.send_binary(message_server::created_event(m));
        while (peer.next_frame(10s)) {
        }
    });
    HeldWorker held;
    e.start();
    held.attach(*e.client);
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    {
        std::lock_guard lock(held.mutex);
        held.armed = true;
    }
    go.set_value();
    {
        std::unique_lock lock(held.mutex);
        ASSERT_TRUE(held.cv.wait_for(lock, 5s, [&] { return held.entered; }));
    }
    // Each shutdown tells whether the held worker still ran when it returned.
    auto shut = [&] {
        e.client->shutdown();
        return held.alive();
    };
    auto first = std::async(std::launch::async, shut);
    auto second = std::async(std::launch::async, shut);
    auto done = [](std::future<bool>& f) { return f.wait_for(0s) == std::future_status::ready; };
    // Neither may return while the worker is held.
    EXPECT_FALSE(wait_until([&] { return done(first) || done(second); }, 500ms));
    {
        std::lock_guard lock(held.mutex);
        held.released = true;
    }
    held.cv.notify_all();
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(second.get());
}

TEST(Shutdown, ReturnsWhileANameLookupHangs) {
    auto& h = hanging();
    auto client = Client::start_with_cache(std::string("http://") + kHangingName + ":1", "tok",
                                           std::nullopt, fast());
    {
        std::unique_lock lock(h.mutex);
        ASSERT_TRUE(h.cv.wait_for(lock, 5s, [&] { return h.started > 0; }));
    }
    auto stopped = std::async(std::launch::async, [&] { client.shutdown(); });
    EXPECT_TRUE(wait_until([&] { return stopped.wait_for(0s) == std::future_status::ready; }, 5s));
    {
        std::lock_guard lock(h.mutex);
        h.released = true;
    }
    h.cv.notify_all();
    stopped.wait();
}

TEST(Listeners, OneThatThrowsLeavesTheEngineRunning) {
    tamsel_testing::LogCapture logs("warn");
    Engine e;
    std::atomic<int> thrown{0};
    // The hello waits for the failing listener.
    std::promise<void> listening;
    auto hello_goes = listening.get_future().share();
    e.server.on_connection([hello_goes, script = engine_testing::replying(nullptr)](Peer& peer) {
        hello_goes.wait();
        script(peer);
    });
    e.start();
    auto fail = std::make_shared<const std::function<void(Change)>>([&thrown](Change c) {
        if (c.kind == Change::Kind::Status) return;
        ++thrown;
        throw std::runtime_error("view went away");
    });
    e.client->on_change(fail);
    listening.set_value();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    // The hello's changes reached the failing listener on the connection's own task.
    ASSERT_TRUE(wait_until([&] { return thrown.load() > 0; }));
    e.client->schedule_sync();
    auto reply = e.request(tamsel_proto::rpc::op::MarkUnread{kChannel, 1});
    EXPECT_TRUE(reply) << reply.error().debug();
    EXPECT_EQ(e.client->status(), tamsel_core::client::kConnected);
    // A synchronous call that emits on the caller's thread returns normally too.
    e.client->emit(Change::home());
    EXPECT_TRUE(logs.contains({"listener failed", "err=", "view went away"}));
}

}  // namespace

}  // namespace shutdown_test
