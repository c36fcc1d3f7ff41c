// Screen capture: the whole 1920 × 1080 X screen of a virtual display (Xvfb) streamed at 15
// frames a second into a counting source, as processor time per frame and frames per second,
// against a bare GStreamer pipeline that only reads the same screen at the same rate; and one 3840
// × 2160 screen picture converted and scaled to the 1920 × 1080 I420 that is sent, against copying
// the picture's bytes. The ratio and the milliseconds at the end are what to watch.
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tamsel-media/tests/virtual_display.hpp"
#include "medians.hpp"
#include "tamsel_media/screen.hpp"

namespace {

using tamsel_media::VideoFrame;
using tamsel_media::VideoSource;
namespace screen = tamsel_media::screen;

// Counts the frames that reach a source and lets a waiter take them one by one.
class Counter {
  public:
    Counter() : source(std::make_shared<VideoSource>(1920, 1080, true)) {
        source->attach([this](const VideoFrame&) {
            {
                std::lock_guard lock(mutex_);
                ++frames_;
            }
            arrived_.notify_all();
        });
    }
    ~Counter() { source->attach(nullptr); }

    // Waits for the frame after `seen`; false after 5 s without one.
    bool next(std::uint64_t& seen) {
        std::unique_lock lock(mutex_);
        const bool came =
            arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_ > seen; });
        seen = frames_;
        return came;
    }

    std::shared_ptr<VideoSource> source;

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t frames_ = 0;
};

void BM_XScreen1080p(benchmark::State& state) {
    media_support::VirtualDisplay display("1920x1080x24");
    if (display.name().empty()) {
        state.SkipWithError("no virtual display (Xvfb) could be started");
        return;
    }
    Counter counter;
    auto share = screen::start(screen::Pick::whole_screen(display.name(), 1920, 1080),
                               counter.source, [](auto) {});
    if (!share) {
        state.SkipWithError(share.error().c_str());
        return;
    }
    std::uint64_t seen = 0;
    // The first frames wait for the stream to settle.
    for (int i = 0; i < 3; ++i) counter.next(seen);
    for (auto _ : state) {
        if (!counter.next(seen)) {
            state.SkipWithError("the stream stopped");
            break;
        }
    }
}
BENCHMARK(BM_XScreen1080p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(45);

// The reference: what reading the screen costs by itself, a pipeline of GStreamer's own X
// source at the same rate into a sink that is pulled once a frame, without converting.
void BM_Reference_XScreenRead1080p(benchmark::State& state) {
    media_support::VirtualDisplay display("1920x1080x24");
    if (display.name().empty()) {
        state.SkipWithError("no virtual display (Xvfb) could be started");
        return;
    }
    gst_init(nullptr, nullptr);
    const std::string description = fmt::format(
        "ximagesrc display-name={} use-damage=false show-pointer=true ! "
        "capsfilter caps=\"video/x-raw,framerate=15/1\" ! videorate max-rate=15 ! "
        "appsink name=sink sync=false max-buffers=2 drop=false",
        display.name());
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        state.SkipWithError(error ? error->message : "no pipeline");
        if (error) g_error_free(error);
        return;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto pull = [&] {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        if (sample) gst_sample_unref(sample);
        return sample != nullptr;
    };
    // As the program's stream: the first frames wait for it to settle.
    for (int i = 0; i < 3; ++i) pull();
    for (auto _ : state) {
        if (!pull()) {
            state.SkipWithError("the stream stopped");
            break;
        }
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}
BENCHMARK(BM_Reference_XScreenRead1080p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(45);

constexpr int kWide = 3840, kTall = 2160;

void BM_Reference_CopyScreen4K(benchmark::State& state) {
    std::vector<std::uint8_t> from(std::size_t{kWide} * kTall * 4, 90), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Reference_CopyScreen4K)->Unit(benchmark::kMillisecond);

// What the screen's converter does to each picture of a 4K X screen: BGRx to I420, halved.
void BM_Scale4KTo1080p(benchmark::State& state) {
    gst_init(nullptr, nullptr);
    GstVideoInfo in;
    GstVideoInfo out;
    gst_video_info_set_format(&in, GST_VIDEO_FORMAT_BGRx, kWide, kTall);
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_I420, 1920, 1080);
    GstVideoConverter* converter = gst_video_converter_new(&in, &out, nullptr);
    GstBuffer* from = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&in), nullptr);
    GstBuffer* to = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&out), nullptr);
    gst_buffer_memset(from, 0, 90, GST_VIDEO_INFO_SIZE(&in));
    GstVideoFrame src;
    GstVideoFrame dst;
    gst_video_frame_map(&src, &in, from, GST_MAP_READ);
    gst_video_frame_map(&dst, &out, to, GST_MAP_WRITE);
    for (auto _ : state) {
        gst_video_converter_frame(converter, &src, &dst);
        benchmark::ClobberMemory();
    }
    gst_video_frame_unmap(&dst);
    gst_video_frame_unmap(&src);
    gst_buffer_unref(to);
    gst_buffer_unref(from);
    gst_video_converter_free(converter);
}
BENCHMARK(BM_Scale4KTo1080p)->Unit(benchmark::kMillisecond);

class Report : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        fmt::print("\n");
        const char* x = "BM_XScreen1080p/iterations:45/process_time/real_time";
        const char* read = "BM_Reference_XScreenRead1080p/iterations:45/process_time/real_time";
        if (ran(x) && real(x) > 0) {
            fmt::print(
                "  X screen 1920 × 1080: {:.2f} ms of processor time per frame, {:.1f} "
                "frames a second (at most 15)\n",
                cpu(x) * 1e3, 1 / real(x));
            if (ran(read) && cpu(read) > 0) {
                fmt::print(
                    "    {:.2f} × the processor time of reading the same screen alone "
                    "({:.2f} ms a frame, {:.1f} frames a second)\n",
                    cpu(x) / cpu(read), cpu(read) * 1e3, 1 / real(read));
            }
        }
        if (ran("BM_Scale4KTo1080p")) {
            fmt::print(
                "  3840 × 2160 → 1920 × 1080: {:.2f} ms per frame, {:.2f} × copying "
                "the 4K picture\n",
                real("BM_Scale4KTo1080p") * 1e3,
                ratio("BM_Scale4KTo1080p", "BM_Reference_CopyScreen4K"));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Report reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
