// What a channel's new messages cost when they come through a real connection: the loopback
// test server pushes "message_created" frames over the WebSocket and the engine reads, decodes,
// dispatches and applies them to a loaded window, against the same frames decoded and handed
// to the dispatcher without a socket, in the same run. The ratio at the end is what to watch.
//
// Two windows: one at the live end, where each message is inserted (and the oldest goes once
// the window is full), and one short of it, where new messages are only counted, so that the
// second figure is mostly the cost of the connection itself.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../tamsel-core/src/client/inner.hpp"
#include "medians.hpp"
#include "tamsel_core/client/client.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/server_frames.hpp"
#include "tamsel_testing/test_server.hpp"

namespace {

namespace ids = tamsel_proto::ids;
namespace frames = tamsel_testing::server_frames;
using tamsel_core::client::Change;
using tamsel_core::client::Client;
using tamsel_testing::Bytes;
using tamsel_testing::MsgpackBuilder;

constexpr unsigned kBatch = 20'000;

frames::Uuid uuid(std::uint8_t kind, std::uint32_t n) {
    frames::Uuid u{};
    u[0] = kind;
    u[12] = static_cast<std::uint8_t>(n >> 24);
    u[13] = static_cast<std::uint8_t>(n >> 16);
    u[14] = static_cast<std::uint8_t>(n >> 8);
    u[15] = static_cast<std::uint8_t>(n);
    return u;
}

const frames::Uuid kMe = uuid(1, 1);
const frames::Uuid kOther = uuid(1, 2);
const frames::Uuid kChannel = uuid(2, 1);

Bytes created(std::int64_t seq) {
    MsgpackBuilder m;
    m.map(7).str("id").bin(uuid(3, static_cast<std::uint32_t>(seq))).str("channel").bin(kChannel);
    m.str("seq").sint(seq).str("author").bin(kOther);
    m.str("text").str("a message of ordinary length, with <@someone> and a :smile: in it");
    m.str("created_at").sint(1'700'000'000'000 + seq).str("reply_count").uint(0);
    MsgpackBuilder payload;
    payload.map(2).str("k").str("message_created").str("v").raw(m.bytes());
    return frames::channel_event(kChannel, seq, 1'700'000'000'000 + seq, payload.bytes());
}

std::vector<Bytes> batch(std::int64_t first) {
    std::vector<Bytes> out;
    out.reserve(kBatch);
    for (unsigned i = 0; i < kBatch; ++i) out.push_back(created(first + i));
    return out;
}

Bytes hello() {
    MsgpackBuilder b;
    b.map(2).str("t").str("hello").str("d").map(4).str("protocol").uint(1);
    b.str("me").map(3).str("id").bin(kMe).str("name").str("Me").str("handle").str("me");
    b.str("users").array(0).str("channels").array(1);
    b.map(5).str("channel").map(4).str("id").bin(kChannel).str("kind").str("public");
    b.str("name").str("general").str("topic").str("");
    b.str("last_seq").sint(0).str("last_read_seq").sint(0).str("unread").uint(0);
    b.str("mentions").uint(0);
    return b.take();
}

tamsel_core::Options options() {
    tamsel_core::Options o;
    o.backoff.base = std::chrono::milliseconds(20);
    o.backoff.cap = std::chrono::milliseconds(60);
    return o;
}

// Wakes the benchmark once the window has applied every frame of the batch. The connection may
// tell one change of the window for many frames, so the window's position is what counts.
struct Applied {
    std::mutex mutex;
    std::condition_variable cv;
    std::int64_t seq = 0;
    std::int64_t target = 0;

    void attach(const Client& client) {
        const Change window = Change::channel(ids::ChannelId(kChannel));
        auto* inner = client.inner().get();
        client.on_change(
            std::make_shared<const std::function<void(Change)>>([this, window, inner](Change c) {
                if (c != window) return;
                std::int64_t now = 0;
                {
                    auto s = inner->store.read();
                    now = s->windows.at(ids::ChannelId(kChannel)).applied_seq;
                }
                std::lock_guard lock(mutex);
                seq = now;
                if (seq >= target) cv.notify_all();
            }));
    }
    void expect(std::int64_t last) {
        std::lock_guard lock(mutex);
        target = last;
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return seq >= target; });
    }
};

void seed_window(const Client& client, bool at_live_end) {
    auto s = client.inner()->store.write();
    auto& w = s->windows[ids::ChannelId(kChannel)];
    w.loaded = true;
    w.has_more_after = !at_live_end;
}

// The context switches of the whole process so far, voluntary or not: the engine's workers, the
// test server's threads and the benchmark's own.
double context_switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

std::int64_t applied_seq(const Client& client) {
    return client.store()->windows.at(ids::ChannelId(kChannel)).applied_seq;
}

void BM_NoSocket(benchmark::State& state) {
    const bool live_end = state.range(0) != 0;
    auto client = Client::start_with_cache("http://127.0.0.1:1", "tok", std::nullopt, options());
    auto pending = std::make_shared<tamsel_core::client::Pending>();
    tamsel_core::client::LastPong pong;
    {
        auto h = tamsel_proto::decode_server_frame(hello());
        tamsel_core::client::handle_frame(client, std::move(h).value(), pending, pong);
    }
    seed_window(client, live_end);
    std::int64_t next = 1;
    double switches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto frames = batch(next);
        next += kBatch;
        const double before = context_switches();
        state.ResumeTiming();
        for (const auto& bytes : frames) {
            auto frame = tamsel_proto::decode_server_frame(bytes);
            tamsel_core::client::handle_frame(client, std::move(frame).value(), pending, pong);
        }
        switches += context_switches() - before;
    }
    if (applied_seq(client) != next - 1) state.SkipWithError("not every frame was applied");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
    state.counters["switches"] = switches / (static_cast<double>(state.iterations()) * kBatch);
    client.shutdown();
}
BENCHMARK(BM_NoSocket)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Batches for the server's script to send, one per iteration.
struct Outbound {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<Bytes>> batches;
    bool done = false;

    void push(std::vector<Bytes> b) {
        {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(b));
        }
        cv.notify_all();
    }
    std::optional<std::vector<Bytes>> next() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done || !batches.empty(); });
        if (batches.empty()) return std::nullopt;
        auto b = std::move(batches.front());
        batches.pop_front();
        return b;
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
    }
};

void BM_ThroughConnection(benchmark::State& state) {
    const bool live_end = state.range(0) != 0;
    tamsel_testing::TestServer server;
    auto out = std::make_shared<Outbound>();
    server.on_connection([out](tamsel_testing::Peer& peer) {
        if (!peer.next_frame()) return;  // auth
        peer.send_binary(hello());
        while (auto b = out->next()) peer.send_binaries(*b);
    });
    auto client = Client::start_with_cache(server.base_url(), "tok", std::nullopt, options());
    Applied applied;
    applied.attach(client);
    while (client.status() != tamsel_core::client::kConnected)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seed_window(client, live_end);
    std::int64_t next = 1;
    double switches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto frames = batch(next);
        next += kBatch;
        applied.expect(next - 1);
        const double before = context_switches();
        state.ResumeTiming();
        out->push(std::move(frames));
        applied.wait();
        switches += context_switches() - before;
    }
    if (applied_seq(client) != next - 1) state.SkipWithError("not every frame was applied");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
    state.counters["switches"] = switches / (static_cast<double>(state.iterations()) * kBatch);
    out->finish();
    client.shutdown();
}
BENCHMARK(BM_ThroughConnection)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints, after the usual table, frames per second and each connection figure against the
// same frames without a socket, and the process's context switches per frame.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nframes of %u per batch; frames per second, and the share of the "
            "no-socket figure, and context switches per frame through the connection:\n",
            kBatch);
        for (const char* arg : {"1", "0"}) {
            const double socket = real(std::string("BM_ThroughConnection/") + arg + "/real_time");
            const double none = real(std::string("BM_NoSocket/") + arg + "/real_time");
            if (socket <= 0 || none <= 0) continue;
            // Seconds per batch.
            const double through = kBatch / socket;
            const double without = kBatch / none;
            const double switches =
                counter(std::string("BM_ThroughConnection/") + arg + "/real_time", "switches");
            std::printf(
                "%-24s %10.0f frames/s  %10.0f without a socket  %5.1f %%  %6.3f switches\n",
                arg[0] == '1' ? "window at the live end" : "window short of the end", through,
                without, 100.0 * through / without, switches);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
