// The session's change loop: 10,000 changes pushed from two engine-side threads, drained on the
// UI thread and applied by a Session with the stub views, against inserting the same changes
// into an unordered_set on one thread. Then the resident memory after the Session has visited
// 200 channels with stub views, the baseline for the real conversation views. Runs offscreen
// against the development server on a free port.

#include <sys/resource.h>

#include <cstdio>
#include <thread>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>

#include "dev_world.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "session/session.hpp"
#include "testing/stub_views.hpp"
#include "ui/sidebar/order.hpp"

namespace {

using namespace std::chrono_literals;
using tamsel_core::client::Change;
namespace ids = tamsel_proto::ids;

constexpr std::size_t kChanges = 10000;

// Makes the changes with a different id for each index, so the set in the reference meets no
// duplicates and ends with 10,000 entries.
std::vector<Change> changes() {
    std::vector<Change> out;
    out.reserve(kChanges);
    for (std::size_t i = 0; i < kChanges; ++i) {
        ids::UuidBytes bytes{};
        // The index in two bytes, low byte first: 9,999 is 0x270F and gives 0x0F, 0x27. That keeps
        // ids apart up to 65,536 changes.
        bytes[0] = static_cast<std::uint8_t>(i);
        bytes[1] = static_cast<std::uint8_t>(i >> 8);
        bytes[15] = 0x5a;
        // The three kinds in turn: 3,334 channel changes and 3,333 each of typing and thread
        // changes.
        switch (i % 3) {
            case 0:
                out.push_back(Change::channel(ids::ChannelId(bytes)));
                break;
            case 1:
                out.push_back(Change::typing(ids::ChannelId(bytes)));
                break;
            default:
                out.push_back(Change::thread(ids::MessageId(bytes)));
                break;
        }
    }
    return out;
}

// Started on first use and shared by the benchmarks and main. The server is asked for 206 channels
// and the wait ends at 200, as many as BM_VisitChannels opens.
tamsel_bench::DevWorld& world() {
    static tamsel_bench::DevWorld w = [] {
        tamsel_bench::DevWorld w;
        tamsel_devserver::Config c;
        c.channels = 206;
        tamsel_bench::start(
            w, c,
            [](const tamsel_core::store::Store& store) { return store.channels.size() >= 200; },
            30s);
        return w;
    }();
    return w;
}

void BM_Reference_InsertIntoSet(benchmark::State& state) {
    const auto all = changes();
    for (auto _ : state) {
        // A new set in each iteration and no reserve, so growing and freeing it are part of the
        // reference time.
        std::unordered_set<Change> set;
        for (const auto& c : all) set.insert(c);
        benchmark::DoNotOptimize(set.size());
    }
}

void BM_PushDrainApply(benchmark::State& state) {
    auto& w = world();
    const auto all = changes();
    tamsel::session::Session session(*w.client, tamsel::session::stub_factory());
    std::size_t applied = 0;
    // Connected without a context object, so the lambda runs on the thread that emits the signal.
    // The plain counter relies on that being the UI thread.
    QObject::connect(&session, &tamsel::session::Session::changed, [&] { ++applied; });
    for (auto _ : state) {
        const std::size_t before = applied;
        auto half = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) w.client->emit(all[i]);
        };
        // Two halves, 0 to 4,999 and 5,000 to 9,999, of a list the threads only read. Both are
        // joined before the events are processed, so starting the threads and pushing count in the
        // time.
        std::thread a(half, 0, kChanges / 2);
        std::thread b(half, kChanges / 2, kChanges);
        a.join();
        b.join();
        while (applied == before) QCoreApplication::processEvents();
        // The wait above ends with the first changed signal; this pass takes the events still
        // queued, so they don't run into the next iteration.
        QCoreApplication::processEvents();
    }
}

void BM_VisitChannels(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        tamsel::session::Session session(*w.client, tamsel::session::stub_factory());
        std::vector<ids::ChannelId> order;
        {
            // The order holds its own ids, so the store handle can go at the end of this block,
            // before the Session starts selecting.
            const auto store = w.client->store();
            order = tamsel::ui::sidebar::order(store->channels.states(), {});
        }
        // The smaller of the two sizes, because a plain resize to 200 would fill a shorter list
        // with default ids.
        order.resize(std::min<std::size_t>(order.size(), 200));
        for (const auto& channel : order) session.select(channel);
        // Lets the work posted by the selections run before the memory is read again.
        QCoreApplication::processEvents();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        state.counters["visited"] = static_cast<double>(session.conversations.size());
        // On Linux ru_maxrss is the peak in kilobytes, so 204,800 reads as 200 MB. A peak never
        // falls: the growth below counts just what goes beyond the highest use before this
        // benchmark.
        state.counters["max_rss_mb"] = static_cast<double>(after.ru_maxrss) / 1024.0;
        state.counters["rss_growth_mb"] =
            static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
    }
}

BENCHMARK(BM_Reference_InsertIntoSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PushDrainApply)->Unit(benchmark::kMicrosecond);
// One iteration, since a second visit would start from the peak of the first and show little
// growth.
BENCHMARK(BM_VisitChannels)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "session_apply";
    tamsel_bench::OffscreenApp application(name);
    tamsel_bench::Medians reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    if (const double r = reporter.ratio("BM_PushDrainApply", "BM_Reference_InsertIntoSet"))
        std::printf("push, drain and apply: %.2fx inserting into an unordered_set\n", r);
    // Done while the application still exists; the static world itself is destroyed only after
    // main has returned.
    if (world().client) world().client->shutdown();
    return 0;
}
