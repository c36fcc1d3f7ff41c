// Huddle pictures: converting an I420 frame to the views' NV12 at 1280 × 720 and 1920 × 1080
// against copying the same bytes with memcpy, NV12 to 32-bit pixels against copying the
// pixels' bytes, and drawing one synthetic camera frame (its budget is 3 ms here). The ratios
// at the end are what to watch.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "medians.hpp"
#include "tamsel_media/frames.hpp"
#include "tamsel_media/synthetic.hpp"

namespace {

using tamsel_media::Frame;
using tamsel_media::PixelFormat;
namespace frames = tamsel_media::frames;

// Passes the same counter, 7, on each call, so the conversions are given the same drawing request
// at a given size. value() is taken without a check, so the sizes must be ones that allocate
// accepts.
Frame camera_frame(std::uint32_t w, std::uint32_t h) {
    Frame f = Frame::allocate(PixelFormat::i420, w, h).value();
    tamsel_media::synthetic::draw(f, 7);
    return f;
}

// One full-size plane plus two planes halved in both directions, with odd sizes rounded up: 1280 ×
// 720 gives 921,600 + 2 × 640 × 360 = 1,382,400 bytes, and 5 × 3 gives 15 + 2 × 3 × 2 = 27. NV12
// holds the same number of bytes, so one figure serves for both sides of the conversion.
std::size_t i420_bytes(std::uint32_t w, std::uint32_t h) {
    return std::size_t{w} * h + 2 * std::size_t{(w + 1) / 2} * ((h + 1) / 2);
}

void BM_Reference_Memcpy(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    // Both buffers are filled here, so their pages are already touched when timing starts. to
    // takes its size from from, which must come first.
    std::vector<std::uint8_t> from(i420_bytes(w, h), 90), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        // Together with ClobberMemory this makes the compiler treat the copied bytes as read;
        // otherwise it could drop a copy whose result nobody uses.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_Reference_Memcpy)->Args({1280, 720})->Args({1920, 1080});

void BM_FromI420(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    Frame in = camera_frame(w, h);
    for (auto _ : state) {
        // The converted frame is made and destroyed inside the timed loop, while the memcpy
        // reference writes into the same vector each time, so the ratio includes that cost.
        auto out = frames::from_i420(in);
        benchmark::DoNotOptimize(out->data(0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * i420_bytes(w, h)));
}
// The arguments end up in the name, as in BM_FromI420/1280/720. They must match the reference's
// arguments and the sizes listed in Finalize for a ratio to be printed.
BENCHMARK(BM_FromI420)->Args({1280, 720})->Args({1920, 1080});

void BM_Reference_MemcpyArgb(benchmark::State& state) {
    std::vector<std::uint8_t> from(1920 * 1080 * 4, 90), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1920 * 1080 * 4));
}
BENCHMARK(BM_Reference_MemcpyArgb);

void BM_Nv12ToArgb(benchmark::State& state) {
    // The input is converted once, outside the timed loop, so the figure covers to_argb alone.
    Frame picture = *frames::from_i420(camera_frame(1920, 1080));
    std::vector<std::uint8_t> out(1920 * 1080 * 4);
    for (auto _ : state) {
        frames::to_argb(picture, out, 1920 * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts the bytes of the pixels written, 1920 × 1080 × 4 = 8,294,400, and not those of the
    // smaller NV12 input, so that the rate compares with BM_Reference_MemcpyArgb.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 1920 * 1080 * 4));
}
BENCHMARK(BM_Nv12ToArgb);

void BM_SyntheticFrame(benchmark::State& state) {
    Frame f = Frame::allocate(PixelFormat::i420, 1280, 720).value();
    std::uint32_t counter = 0;
    for (auto _ : state) {
        // The counter changes with each iteration, so one picture isn't drawn over and over. The
        // frame itself is reused, which keeps its allocation out of the time.
        tamsel_media::synthetic::draw(f, counter++);
        benchmark::DoNotOptimize(f.data(0));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * i420_bytes(1280, 720)));
}
BENCHMARK(BM_SyntheticFrame)->Unit(benchmark::kMillisecond);

// Prints the console table, then the ratios to the references and the synthetic frame's time.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto rate = [&](const std::string& name) { return counter(name, "bytes_per_second"); };
        fmt::print("\ntime ratios to the reference (lower is faster)\n");
        for (const char* size : {"1280/720", "1920/1080"}) {
            double ref = rate(fmt::format("BM_Reference_Memcpy/{}", size));
            double conv = rate(fmt::format("BM_FromI420/{}", size));
            if (ref > 0 && conv > 0) {
                // Both rates count the same bytes, so dividing the reference's rate by the
                // conversion's gives a ratio of times: 10 GB/s against 5 GB/s prints 2.00, twice
                // as long as the copy.
                fmt::print("  from_i420 {:<9} / memcpy of the same bytes: {:.2f}\n", size,
                           ref / conv);
            }
        }
        double ref = rate("BM_Reference_MemcpyArgb");
        double argb = rate("BM_Nv12ToArgb");
        if (ref > 0 && argb > 0) {
            fmt::print("  NV12 → ARGB 1920/1080 / memcpy of the pixels: {:.2f}\n", ref / argb);
        }
        if (ran("BM_SyntheticFrame")) {
            fmt::print("  one synthetic 1280 × 720 frame: {:.3f} ms (budget 3 ms)\n",
                       real("BM_SyntheticFrame") * 1e3);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows, so what is left is a mistyped or unknown one; the run
    // stops before measuring anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
