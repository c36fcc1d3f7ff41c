// What the huddle's views pay for their copies while the room is busy: 50 participants whose
// cameras arrive at 30 frames a second through 50 remote-video watchers, each writing its
// picture into the huddle's state under its lock, while the UI thread takes the three lists the
// views draw (people, screens, reactions) on every coalesced change. Against the same rows kept
// in plain vectors under a mutex that as many writers take, copied the plain way (the
// reference), and beside it the huddle's copies with no video arriving. Beside the times: the
// longest hold of the state's lock seen by a watcher's write and by a copy (upper bounds: a write
// from taking the lock to its ping, a copy from its call, waiting included, to its return), and how
// many queued refreshes 1,000 changes cost (a change that finds one already queued adds none).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "call/call.hpp"
#include "medians.hpp"
#include "tamsel_media/remote_video.hpp"
#include "tamsel_media/synthetic.hpp"
#include "tamsel_media/video.hpp"

namespace {

namespace call = tamsel::call;
namespace media = tamsel_media;
using Steady = std::chrono::steady_clock;

constexpr int kParticipants = 50;
constexpr auto kRun = std::chrono::milliseconds(1500);

std::string identity(int i) {
    return "participant-" + std::to_string(1000 + i);
}

std::shared_ptr<call::Shared> busy_room() {
    auto shared = std::make_shared<call::Shared>();
    std::lock_guard lock(shared->mutex);
    shared->viewing = true;
    for (int i = 0; i < kParticipants; ++i) {
        call::Participant p;
        p.name = "Person number " + std::to_string(i);
        p.speaking = i % 7 == 0;
        p.hand = i % 11 == 0;
        p.sharing = i == 3;
        shared->participants.emplace(identity(i), std::move(p));
    }
    const auto now = call::Clock::now();
    for (int i = 0; i < 30; ++i)
        shared->react(identity(i % kParticipants), call::REACTION_EMOJI[i % 6], now);
    return shared;
}

std::uint64_t max_of(std::atomic<std::uint64_t>& slot, std::uint64_t value) {
    auto seen = slot.load(std::memory_order_relaxed);
    while (value > seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
    return value;
}

// The huddle's picture slots, timing each write's hold of the lock and coalescing pings into
// one queued refresh as the huddle does.
class TimedSlots final : public media::PictureSlots {
  public:
    TimedSlots(std::shared_ptr<call::Shared> shared, QObject* ui)
        : shared_(std::move(shared)), ui_(ui) {}
    std::mutex& mutex() override { return shared_->mutex; }
    bool viewing() override { return shared_->viewing; }
    std::optional<media::Frame>* slot(const std::string& key, bool screen) override {
        // Asked with the lock held, right after it was taken.
        locked_at_ = Steady::now();
        const auto found = shared_->participants.find(key);
        if (found == shared_->participants.end()) return nullptr;
        return screen ? &found->second.screen : &found->second.camera;
    }
    void ping() override {
        // Called once the lock is released and the old picture freed: the write's hold ends
        // here at the latest.
        const auto held =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - locked_at_)
                .count();
        max_of(longest_write_ns, static_cast<std::uint64_t>(held));
        changes.fetch_add(1, std::memory_order_relaxed);
        if (!flag.exchange(true)) {
            queued.fetch_add(1, std::memory_order_relaxed);
            QMetaObject::invokeMethod(ui_, refresh, Qt::QueuedConnection);
        }
    }

    std::function<void()> refresh;
    std::atomic<bool> flag{false};
    std::atomic<std::uint64_t> changes{0};
    std::atomic<std::uint64_t> queued{0};
    std::atomic<std::uint64_t> longest_write_ns{0};

  private:
    std::shared_ptr<call::Shared> shared_;
    QObject* ui_;
    // Per watcher thread: a write locks and pings on the thread that runs its watcher.
    static thread_local Steady::time_point locked_at_;
};
thread_local Steady::time_point TimedSlots::locked_at_;

struct Copies {
    double people_us = 0, screens_us = 0, reactions_us = 0;
    std::uint64_t longest_copy_ns = 0;
    std::uint64_t turns = 0;
};

// The three copies a view takes, timed.
void take_copies(call::Shared& shared, Copies& out, std::uint64_t& calls) {
    auto timed = [&](auto&& copy, double& total) {
        const auto began = Steady::now();
        auto list = copy();
        benchmark::DoNotOptimize(list.data());
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - began).count();
        total += static_cast<double>(ns) / 1e3;
        out.longest_copy_ns = std::max<std::uint64_t>(out.longest_copy_ns, ns);
    };
    timed([&] { return call::people_of(shared, std::nullopt); }, out.people_us);
    timed([&] { return call::screens_of(shared); }, out.screens_us);
    timed([&] { return call::live_reactions(shared, call::Clock::now()); }, out.reactions_us);
    ++calls;
}

void report(benchmark::State& state, const Copies& c, std::uint64_t calls) {
    const double n = static_cast<double>(std::max<std::uint64_t>(calls, 1));
    state.counters["people_us"] = c.people_us / n;
    state.counters["screens_us"] = c.screens_us / n;
    state.counters["reactions_us"] = c.reactions_us / n;
    state.counters["longest_copy_us"] = static_cast<double>(c.longest_copy_ns) / 1e3;
    state.counters["copies"] = n;
}

// The same lists kept the plain way, none of the huddle's code: rows of a name, a picture and
// two flags in a vector, and the reactions in another, copied under one mutex while 50 writers
// swap pictures into the rows at 30 frames a second.
struct PlainRow {
    std::string identity;
    std::string name;
    std::optional<media::Frame> camera;
    std::optional<media::Frame> screen;
    bool sharing = false;
    bool speaking = false;
    bool hand = false;
};
struct PlainReaction {
    std::string who;
    Steady::time_point at;
    std::string_view emoji;
};

void BM_Reference_PlainCopiesWhileWritersSwap(benchmark::State& state) {
    std::mutex mutex;
    std::vector<PlainRow> rows;
    std::vector<PlainReaction> reactions;
    for (int i = 0; i < kParticipants; ++i)
        rows.push_back({identity(i), "Person number " + std::to_string(i), std::nullopt,
                        std::nullopt, i == 3, i % 7 == 0, i % 11 == 0});
    for (int i = 0; i < 30; ++i)
        reactions.push_back(
            {identity(i % kParticipants), Steady::now(), call::REACTION_EMOJI[i % 6]});
    auto frame = media::Frame::allocate(media::PixelFormat::i420, 640, 360);
    if (!frame) {
        state.SkipWithError("no frame");
        return;
    }
    Copies copies;
    std::uint64_t calls = 0;
    const auto timed = [&](auto&& copy, double& total) {
        const auto began = Steady::now();
        auto list = copy();
        benchmark::DoNotOptimize(list.data());
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - began).count();
        total += static_cast<double>(ns) / 1e3;
        copies.longest_copy_ns = std::max<std::uint64_t>(copies.longest_copy_ns, ns);
    };
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int i = 0; i < kParticipants; ++i) {
            writers.emplace_back([&, i] {
                auto next = Steady::now() + std::chrono::milliseconds(i % 33);
                while (!stop.load(std::memory_order_relaxed)) {
                    std::this_thread::sleep_until(next);
                    next += media::synthetic::kFramePause;
                    std::optional<media::Frame> picture = *frame;
                    {
                        std::lock_guard lock(mutex);
                        rows[static_cast<std::size_t>(i)].camera.swap(picture);
                    }
                }
            });
        }
        const auto until = Steady::now() + kRun;
        while (Steady::now() < until) {
            timed(
                [&] {
                    std::lock_guard lock(mutex);
                    return rows;
                },
                copies.people_us);
            timed(
                [&] {
                    std::vector<PlainRow> out;
                    std::lock_guard lock(mutex);
                    for (const auto& r : rows)
                        if (r.sharing) out.push_back(r);
                    return out;
                },
                copies.screens_us);
            timed(
                [&] {
                    std::vector<PlainReaction> out;
                    const auto now = Steady::now();
                    std::lock_guard lock(mutex);
                    for (const auto& r : reactions)
                        if (now - r.at < call::kReactionLife) out.push_back(r);
                    return out;
                },
                copies.reactions_us);
            ++calls;
            // About as often as the huddle's views take their copies.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop = true;
        for (auto& t : writers) t.join();
    }
    report(state, copies, calls);
}
BENCHMARK(BM_Reference_PlainCopiesWhileWritersSwap)->Unit(benchmark::kMillisecond)->Iterations(1);

// The copies with nothing else touching the state.
void BM_Reference_QuietCopies(benchmark::State& state) {
    auto shared = busy_room();
    std::uint64_t calls = 0;
    Copies copies;
    for (auto _ : state) take_copies(*shared, copies, calls);
    report(state, copies, calls);
}
BENCHMARK(BM_Reference_QuietCopies)->Unit(benchmark::kMicrosecond);

void BM_CopiesWhileVideoArrives(benchmark::State& state) {
    auto shared = busy_room();
    QObject ui;
    auto slots = std::make_shared<TimedSlots>(shared, &ui);
    Copies copies;
    std::uint64_t calls = 0;
    slots->refresh = [&] {
        slots->flag.store(false, std::memory_order_release);
        ++copies.turns;
        take_copies(*shared, copies, calls);
    };

    auto frame = media::Frame::allocate(media::PixelFormat::i420, 640, 360);
    if (!frame) {
        state.SkipWithError("no frame");
        return;
    }
    media::synthetic::draw(*frame, 0);

    std::vector<std::shared_ptr<media::VideoStream>> streams;
    std::vector<media::Watcher> watchers;
    for (int i = 0; i < kParticipants; ++i) {
        streams.push_back(std::make_shared<media::VideoStream>());
        watchers.push_back(media::watch_remote_video(streams.back(), identity(i), false, slots));
    }

    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> feeders;
        for (int i = 0; i < kParticipants; ++i) {
            feeders.emplace_back([&, i] {
                auto next = Steady::now() + std::chrono::milliseconds(i % 33);
                while (!stop.load(std::memory_order_relaxed)) {
                    std::this_thread::sleep_until(next);
                    next += media::synthetic::kFramePause;
                    streams[static_cast<std::size_t>(i)]->push(media::VideoFrame{*frame, 1, 0});
                }
            });
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kRun.count())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        stop = true;
        for (auto& t : feeders) t.join();
    }
    // Every watcher finishes before the UI object and the counters go: a write still under
    // way would ping them.
    for (auto& w : watchers) w.abort();
    for (auto& s : streams) s->end();
    while (std::any_of(watchers.begin(), watchers.end(), [](auto& w) { return w.running(); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCoreApplication::processEvents();

    report(state, copies, calls);
    const double changes = static_cast<double>(slots->changes.load());
    state.counters["changes"] = changes;
    state.counters["queued_per_1000"] =
        changes > 0 ? 1000.0 * static_cast<double>(slots->queued.load()) / changes : 0;
    state.counters["ui_turns_per_1000"] =
        changes > 0 ? 1000.0 * static_cast<double>(copies.turns) / changes : 0;
    state.counters["longest_write_us"] = static_cast<double>(slots->longest_write_ns.load()) / 1e3;
}
BENCHMARK(BM_CopiesWhileVideoArrives)->Unit(benchmark::kMillisecond)->Iterations(1);

class Report : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const char* busy = "BM_CopiesWhileVideoArrives/iterations:1";
        const char* quiet = "BM_Reference_QuietCopies";
        const char* plain = "BM_Reference_PlainCopiesWhileWritersSwap/iterations:1";
        if (!ran(busy) || !ran(quiet) || !ran(plain)) return;
        std::printf(
            "\n%d participants, 30 fps each; per copy, busy against the plain vectors under the "
            "same writers (the reference), and against the same copies with no video:\n",
            kParticipants);
        for (const char* list : {"people_us", "screens_us", "reactions_us"}) {
            const double a = counter(busy, list), p = counter(plain, list),
                         q = counter(quiet, list);
            std::printf("  %-13s %8.2f us  plain %8.2f us %5.2fx  quiet %8.2f us %5.2fx\n", list, a,
                        p, p > 0 ? a / p : 0, q, q > 0 ? a / q : 0);
        }
        std::printf("  longest lock hold: a copy %.1f us, a watcher's write %.1f us\n",
                    counter(busy, "longest_copy_us"), counter(busy, "longest_write_us"));
        std::printf(
            "  per 1,000 changes: %.1f queued refreshes, %.1f UI turns (goal: queued <= turns)\n",
            counter(busy, "queued_per_1000"), counter(busy, "ui_turns_per_1000"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Report reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
