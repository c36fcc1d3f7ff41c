// Rooms on a media server of the benchmark's own: the program moves into a network namespace
// (as the media server tests do) and starts the media server from testing/media there. Times,
// as medians of repetitions: connecting a room, a published camera's first decoded frame at
// another participant (from the publish, and from the subscription), and the first data
// message after joining. And the processor time of the camera's VP8 encoder alone, and of it
// with a decoder, on 1280 × 720 frames at 30 a second, less that of making the frames. Without the
// media server (or a namespace) only the codec is measured, and the reason is printed.
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "janus_host.hpp"
#include "media_link.hpp"
#include "medians.hpp"
#include "tamsel_media/publish.hpp"
#include "tamsel_media/room/janus.hpp"
#include "tamsel_media/synthetic.hpp"

namespace {

namespace room = tamsel_media::room;
namespace link = tamsel_devserver::media;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 8188;
constexpr const char* kRoom = "3f0c1f6e-0000-4000-8000-00000000b001";
constexpr const char* kSecret = "bench-secret";

// Empty while rooms can be measured, otherwise the reason they cannot. `main` fills it before the
// benchmarks run; after that it is only read, by `skipped` and by the report.
std::optional<std::string> g_skipped;
std::unique_ptr<janus_host::Janus> g_janus;
std::unique_ptr<link::Link> g_admin;
// Incremented before use, so the first participant gets 1 and no two joins in a run share an
// identity, repetitions included.
std::atomic<int> g_next_identity{0};

// A value that arrives on another thread, once.
template <class T>
class Arrival {
  public:
    // The first call wins and later ones are dropped: with a data message every 5 ms, the time of
    // the first stays. The lock is released before notifying, so a woken waiter does not run
    // straight into a held mutex.
    void set(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
        }
        changed_.notify_all();
    }
    // Returns a copy and leaves the value in place, so it can be asked again and then answers at
    // once. The predicate is checked before sleeping, so a value set earlier is not missed. An
    // empty result means the timeout passed.
    std::optional<T> wait(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return value_.has_value(); });
        return value_;
    }
    bool has() const {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;
};

// When the first of each thing a participant waits for arrived.
struct Moments {
    Arrival<Clock::time_point> connected;
    Arrival<Clock::time_point> someone_came;
    Arrival<Clock::time_point> subscribed;
    Arrival<Clock::time_point> frame;
    Arrival<Clock::time_point> data;
};

struct Participant {
    std::shared_ptr<room::Room> room;
    // Shared with the callbacks that `join` hands out, which may still fire after the participant
    // itself is gone.
    std::shared_ptr<Moments> moments = std::make_shared<Moments>();

    // Does nothing without a room, as after a failed join. Otherwise it blocks until the close is
    // confirmed or 20 s have passed; `closed` is shared so that a late confirmation still has
    // something to write to.
    void leave() {
        if (!room) return;
        auto closed = std::make_shared<Arrival<bool>>();
        room->close([closed] { closed->set(true); });
        closed->wait();
        room.reset();
    }
};

// One connector for the whole process, built on first use, so the first join also pays for
// building it.
std::shared_ptr<room::Connector> connector() {
    static const auto c = room::janus_connector({true, {}, room::kMediaSilence});
    return c;
}

// Starts joining; `moments` records what arrives from then on.
void join(Participant& p) {
    // Pads the counter with zeros to twelve digits: 1 gives a last group of 000000000001.
    const std::string identity = fmt::format("b0000000-0000-4000-8000-{:012}", ++g_next_identity);
    const std::string token = janus_host::make_token(kRoom, identity, "Bench");
    // Comes before the connect, which presents this same token. `g_admin` is null when rooms are
    // skipped, so callers must check `skipped` first.
    g_admin->allow(kRoom, kSecret, token);
    auto moments = p.moments;
    auto done = std::make_shared<Arrival<std::shared_ptr<room::Room>>>();
    connector()->connect(
        g_janus->url(), token, {},
        [moments](room::Event e) {
            // Taken once on entry, so the handling below adds nothing to the recorded times.
            const auto now = Clock::now();
            if (std::holds_alternative<room::ParticipantConnected>(e))
                moments->someone_came.set(now);
            if (std::holds_alternative<room::DataReceived>(e)) moments->data.set(now);
            if (auto* s = std::get_if<room::TrackSubscribed>(&e); s && s->video) {
                moments->subscribed.set(now);
                // Asked for inside the event handler, so no wake-up of the benchmark thread delays
                // the request. An empty frame is not recorded, and whoever waits for one then runs
                // into the timeout.
                s->video->next([moments](auto frame) {
                    if (frame) moments->frame.set(Clock::now());
                });
            }
        },
        [moments, done](tamsel_media::Result<std::shared_ptr<room::Room>> r) {
            // Set on failure too, so it does not prove a connection; `p.room` does. It is set
            // before `done`, so once `join` returns with a room this time is already there.
            moments->connected.set(Clock::now());
            done->set(r ? *r : nullptr);
        });
    // Blocks until the connect callback has run. An error and a timeout both end as a null room,
    // which callers must check.
    p.room = done->wait().value_or(nullptr);
}

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

bool skipped(benchmark::State& state) {
    if (!g_skipped) return false;
    state.SkipWithError(g_skipped->c_str());
    return true;
}

void BM_Connect(benchmark::State& state) {
    if (skipped(state)) return;
    for (auto _ : state) {
        Participant p;
        const auto start = Clock::now();
        join(p);
        if (!p.room) {
            state.SkipWithError("the room did not connect");
            break;
        }
        // Ends at the connect callback and not at the return of `join`, which leaves out waking
        // this thread. Making and allowing the token are included. A room implies that the time
        // was set, so it can be dereferenced.
        state.SetIterationTime(seconds(start, *p.moments->connected.wait()));
        p.leave();
    }
}
BENCHMARK(BM_Connect)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond);

// From the publish of a camera to its first decoded frame at another participant; the counter
// from the subscription to that frame.
void BM_FirstFrame(benchmark::State& state) {
    if (skipped(state)) return;
    for (auto _ : state) {
        Participant ana, ben;
        join(ana);
        // Both are in the room before the clock starts, so no connect time enters the figure.
        join(ben);
        if (!ana.room || !ben.room) {
            state.SkipWithError("the room did not connect");
            break;
        }
        const auto start = Clock::now();
        auto published =
            std::make_shared<Arrival<tamsel_media::Result<tamsel_media::PublishedVideo>>>();
        tamsel_media::publish_camera(*ana.room,
                                     [published](auto r) { published->set(std::move(r)); });
        auto camera = published->wait();
        // Two failures are possible: no answer in time (empty optional) and an answer that holds
        // an error.
        if (!camera || !*camera) {
            state.SkipWithError("the camera was not published");
            break;
        }
        // Needs the published source, so the time until publishing is confirmed is part of the
        // figure. The local keeps the generator until the end of the iteration.
        auto picture = tamsel_media::synthetic::start((*camera)->source, 1280, 720);
        const auto frame = ben.moments->frame.wait();
        if (!frame) {
            state.SkipWithError("no frame arrived");
            break;
        }
        state.SetIterationTime(seconds(start, *frame));
        // The handler records the subscription before it asks for a frame, so a frame that arrived
        // implies this value.
        state.counters["after_subscribed_ms"] =
            seconds(*ben.moments->subscribed.wait(), *frame) * 1e3;
        ben.leave();
        ana.leave();
    }
}
BENCHMARK(BM_FirstFrame)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// From starting to join to the first data message from one already there, who sends one every
// 5 ms once the newcomer is in; the counter from the end of the connect.
void BM_FirstData(benchmark::State& state) {
    if (skipped(state)) return;
    for (auto _ : state) {
        Participant ana, ben;
        join(ana);
        if (!ana.room) {
            state.SkipWithError("the room did not connect");
            break;
        }
        const auto start = Clock::now();
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            // Also ends at its timeout, so if nobody comes the thread still reaches the `stop`
            // check and can be joined.
            ana.moments->someone_came.wait();
            while (!stop) {
                ana.room->publish_data({{0xF0, 0x9F, 0x91, 0x8D}, "tamsel.react", true, {}},
                                       [](auto) {});
                // Sets the resolution of the measurement: a newcomer ready just after one message
                // waits about 5 ms for the next.
                std::this_thread::sleep_for(5ms);
            }
        });
        join(ben);
        const auto data = ben.moments->data.wait();
        // Stop and join come before any `break`: the thread uses `stop` and `ana` by reference,
        // and destroying a thread that is still joinable ends the program.
        stop = true;
        sender.join();
        if (!ben.room || !data) {
            state.SkipWithError("no data arrived");
            break;
        }
        state.SetIterationTime(seconds(start, *data));
        state.counters["after_connected_ms"] = seconds(*ben.moments->connected.wait(), *data) * 1e3;
        ben.leave();
        ana.leave();
    }
}
BENCHMARK(BM_FirstData)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond);

// Also the divisor for the per-frame figures in the report; at 30 frames a second it is 5 s of
// video.
constexpr int kFrames = 150;

enum class Codec { none, encode, encode_decode };

// 150 frames of 1280 × 720 made, and with a codec the camera's encoder settings (those of the
// room's video track) and with `encode_decode` a decoder after them; processor time of the
// whole process.
void run_pipeline(benchmark::State& state, Codec codec) {
    gst_init(nullptr, nullptr);
    // Ends with its own "! " so that it fits in front of the sink, and an empty string in its
    // place still leaves a valid pipeline.
    const char* encoder =
        "vp8enc deadline=1 cpu-used=16 threads=1 target-bitrate=1500000 keyframe-max-dist=90 "
        "end-usage=cbr error-resilient=default ! ";
    // `sync=false` keeps the sink from waiting for the clock, so the frames pass as fast as they
    // can be processed. `num-buffers` is what brings the end of stream the loop waits for.
    const std::string description = fmt::format(
        "videotestsrc num-buffers={} pattern=ball ! "
        "video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! {}{}fakesink sync=false",
        kFrames, codec == Codec::none ? "" : encoder,
        codec == Codec::encode_decode ? "vp8dec ! " : "");
    for (auto _ : state) {
        GError* error = nullptr;
        GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
        if (!pipeline) {
            state.SkipWithError(error ? error->message : "no pipeline");
            if (error) g_error_free(error);
            break;
        }
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBus* bus = gst_element_get_bus(pipeline);
        GstMessage* end = gst_bus_timed_pop_filtered(
            bus, GST_CLOCK_TIME_NONE,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        // Read before the message is released, since the type lives in it.
        const bool failed = !end || GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR;
        if (end) gst_message_unref(end);
        gst_object_unref(bus);
        // GStreamer requires the NULL state before the last reference goes; it also stops the
        // streaming threads within the iteration being measured.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (failed) {
            state.SkipWithError("the pipeline failed");
            break;
        }
    }
}

void BM_Reference_Frames720p(benchmark::State& state) {
    run_pipeline(state, Codec::none);
}
// Process time, because the pipeline works on threads of its own that the benchmark thread's time
// would miss.
BENCHMARK(BM_Reference_Frames720p)
    ->MeasureProcessCPUTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void BM_Vp8Encode720p(benchmark::State& state) {
    run_pipeline(state, Codec::encode);
}
BENCHMARK(BM_Vp8Encode720p)
    ->MeasureProcessCPUTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void BM_Vp8EncodeDecode720p(benchmark::State& state) {
    run_pipeline(state, Codec::encode_decode);
}
BENCHMARK(BM_Vp8EncodeDecode720p)
    ->MeasureProcessCPUTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

class Report : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        fmt::print("\n");
        if (g_skipped) fmt::print("  rooms not measured: {}\n", *g_skipped);
        // Must match the registered names exactly, such as
        // "BM_Connect/iterations:1/repeats:7/manual_time". Changing iterations or repetitions at a
        // registration means changing them here and in the names below.
        const auto name = [](const char* bench, int reps) {
            return fmt::format("{}/iterations:1/repeats:{}/manual_time", bench, reps);
        };
        if (const auto n = name("BM_Connect", 7); ran(n))
            fmt::print("  connected: {:.0f} ms\n", real(n) * 1e3);
        if (const auto n = name("BM_FirstFrame", 5); ran(n))
            fmt::print(
                "  first decoded frame: {:.0f} ms after publishing, {:.0f} ms after "
                "subscribing\n",
                real(n) * 1e3, counter(n, "after_subscribed_ms"));
        if (const auto n = name("BM_FirstData", 7); ran(n))
            fmt::print(
                "  first data message: {:.0f} ms after starting to join, {:.0f} ms after "
                "connecting\n",
                real(n) * 1e3, counter(n, "after_connected_ms"));
        const char* encode = "BM_Vp8Encode720p/iterations:2/repeats:5/process_time";
        const char* pair = "BM_Vp8EncodeDecode720p/iterations:2/repeats:5/process_time";
        const char* frames = "BM_Reference_Frames720p/iterations:2/repeats:5/process_time";
        // Takes off the cost of making the frames: 0.75 s against 0.15 s leaves 0.6 s, over 150
        // frames 4 ms each.
        const auto per_frame = [&](const char* n) {
            return (cpu(n) - cpu(frames)) / kFrames * 1e3;
        };
        if (ran(encode) && ran(frames)) {
            fmt::print(
                "  VP8 1280 × 720 encode: {:.2f} ms of processor time per frame (budget 4 ms)\n",
                per_frame(encode));
        }
        // The share of a core is milliseconds per frame × 30 frames, over 1000 ms, × 100, hence `*
        // 30 / 10`: 5 ms a frame gives 15 %.
        if (ran(pair) && ran(frames)) {
            fmt::print(
                "  VP8 1280 × 720 encode and decode: {:.2f} ms of processor time per frame "
                "({:.0f} % of one core at 30 frames a second); making the frames {:.2f} ms\n",
                per_frame(pair), per_frame(pair) * 30 / 10, cpu(frames) / kFrames * 1e3);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: every thread from here on lives in the namespace.
    g_skipped = janus_host::janus_missing();
    // Each step runs only if those before it left no reason, so the first failure is the one
    // reported and the codec benchmarks still run.
    if (!g_skipped) g_skipped = janus_host::enter_namespace();
    if (!g_skipped) {
        g_janus = std::make_unique<janus_host::Janus>(kPort);
        g_skipped = g_janus->start();
    }
    if (!g_skipped) {
        try {
            g_admin = link::Link::open(*link::parse_endpoint(g_janus->url()));
            g_admin->create_room({kRoom, "bench", kSecret, g_janus->admin_key(), {}});
        } catch (const link::MediaError& e) {
            g_skipped = std::string("the media server's room could not be made: ") + e.what();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Report reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The admin link goes before the server it is connected to.
    g_admin.reset();
    g_janus.reset();
    return 0;
}
