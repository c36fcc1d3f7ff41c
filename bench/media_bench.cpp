// The picture cache: the cost of a hit as every draw asks it, decoding 1080 px thumbnails off
// the UI thread against decoding the same bytes with QImage on one thread, and what 300 cached
// thumbnails hold. Offscreen.

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <QThreadPool>

#include "medians.hpp"
#include "tamsel_testing/wait.hpp"
#include "ui/media/media.hpp"

namespace {

namespace media = tamsel::ui::media;
using Bytes = std::vector<std::uint8_t>;

// As many 1080 × 810 decodes as the decoded budget holds at once.
constexpr int kThumbs = 16;

// A 1080 px thumbnail with some detail, as JPEG.
const Bytes& thumbnail() {
    // Drawn and encoded once, then shared. The references decode these bytes and served() hands
    // them to the cache, so both sides work on the same JPEG.
    static const Bytes bytes = [] {
        QImage image(1080, 810, QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, 1080, 810);
        g.setColorAt(0, QColor(40, 80, 160));
        g.setColorAt(1, QColor(230, 170, 110));
        p.fillRect(image.rect(), g);
        for (int i = 0; i < 200; ++i) {
            // The products wrap to spread hue and position over the picture. For i = 10 the hue is
            // 370 % 360 = 10, the centre is (530, 290) and both radii are 30.
            p.setBrush(QColor::fromHsv(i * 37 % 360, 160, 200));
            p.drawEllipse(QPointF(i * 53 % 1080, i * 29 % 810), 20 + i % 40, 20 + i % 30);
        }
        // Painting has to be finished before the image is read for encoding.
        p.end();
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 85);
        return Bytes(data.begin(), data.end());
    }();
    return bytes;
}

// The number goes into the last two bytes of the id, high byte first: 299 becomes 1 and 43. Equal
// numbers give equal ids, so calling file(i) again asks for the same cache entry.
tamsel_proto::model::FileInfo file(int n) {
    tamsel_proto::model::FileInfo f;
    tamsel_proto::ids::UuidBytes bytes{};
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    f.id = tamsel_proto::ids::FileId(bytes);
    f.width = 1080;
    f.height = 810;
    f.thumbs = {64, 360, 1080};
    return f;
}

// The fetch function given to the cache. It ignores the id and the size asked for and answers with
// the same JPEG, so no server or disk is involved.
boost::asio::awaitable<tamsel_core::client::Outcome<Bytes>> served(tamsel_proto::ids::FileId,
                                                                   std::optional<std::uint32_t>) {
    co_return thumbnail();
}

bool settle(const std::function<bool()>& holds) {
    return tamsel_testing::wait_until(
        [&] {
            // Nothing else runs this thread's event loop during a benchmark, so queued events are
            // handled here before each check. Without this, results posted to this thread would
            // not arrive.
            QCoreApplication::processEvents();
            return holds();
        },
        std::chrono::seconds(60));
}

void BM_Reference_QImageOneThread(benchmark::State& state) {
    const Bytes& bytes = thumbnail();
    for (auto _ : state) {
        for (int i = 0; i < kThumbs; ++i) {
            QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG");
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    state.SetItemsProcessed(state.iterations() * kThumbs);
}
// Wall time is what compares fairly with work on other threads. It also adds "/real_time" to the
// name, which Finalize() relies on.
BENCHMARK(BM_Reference_QImageOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same decodes on a pool of the cache's size, with nothing of the cache around them. Each
// image is dropped at once, so its memory is reused by the next, where the cache keeps all 16
// (fresh pages for each).
void BM_Reference_QImagePool(benchmark::State& state) {
    const Bytes& bytes = thumbnail();
    QThreadPool pool;
    // Half the ideal thread count, kept between 1 and 4: 1 core gives 1, 6 give 3, and 16 give 4.
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    for (auto _ : state) {
        for (int i = 0; i < kThumbs; ++i)
            pool.start([&bytes] {
                QImage image =
                    QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG");
                benchmark::DoNotOptimize(image.constBits());
            });
        // Waits inside the timed loop, so an iteration ends when all 16 decodes are done and none
        // runs on into the next.
        pool.waitForDone();
    }
    state.SetItemsProcessed(state.iterations() * kThumbs);
}
BENCHMARK(BM_Reference_QImagePool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MediaDecodeOffThread(benchmark::State& state) {
    for (auto _ : state) {
        // A new cache for each iteration, so no decoded image carries over and makes the next one
        // look faster.
        media::Media cache(served, tamsel::ui::on_network());
        int decoded = 0;
        // The first request starts the fetch and its result is ignored. The loop below repeats the
        // same calls until each returns a picture.
        for (int i = 0; i < kThumbs; ++i) cache.picture(file(i), 1080);
        settle([&] {
            for (int i = 0; i < kThumbs; ++i)
                if (!cache.picture(file(i), 1080)) return false;
            return true;
        });
        // Time from here on: the pictures are in, only the decodes remain.
        const auto start = std::chrono::steady_clock::now();
        settle([&] {
            // The count starts again at each check, so all 16 images must be present in the same
            // pass; images seen in earlier passes do not add up.
            decoded = 0;
            for (int i = 0; i < kThumbs; ++i) decoded += !cache.image(file(i), 1080, {}).isNull();
            return decoded == kThumbs;
        });
        // Reports the decode phase alone. Building the cache and fetching the bytes happen before
        // start and are left out.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kThumbs);
}
BENCHMARK(BM_MediaDecodeOffThread)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MediaPictureHit(benchmark::State& state) {
    media::Media cache(served, tamsel::ui::on_network());
    const auto f = file(1);
    cache.picture(f, 1080);
    // Waits until the picture is in, so the loop below measures hits and not the first fetch.
    settle([&] { return cache.picture(f, 1080) != nullptr; });
    for (auto _ : state) benchmark::DoNotOptimize(cache.picture(f, 1080));
}
BENCHMARK(BM_MediaPictureHit);

void BM_Reference_HashLookup(benchmark::State& state) {
    std::unordered_map<tamsel_proto::ids::FileId, int> map;
    for (int i = 0; i < 300; ++i) map.emplace(file(i).id, i);
    // Taken before the loop, so the lookup is timed without the cost of building an id. The key is
    // one of the 300 in the map, so this is a hit too.
    const auto id = file(1).id;
    for (auto _ : state) benchmark::DoNotOptimize(map.find(id));
}
BENCHMARK(BM_Reference_HashLookup);

// What 300 cached 1080 px thumbnails hold: their encoded bytes, and the decoded images kept.
void BM_MediaThreeHundredThumbnails(benchmark::State& state) {
    double encoded = 0, decoded = 0;
    for (auto _ : state) {
        media::Media cache(served, tamsel::ui::on_network());
        for (int i = 0; i < 300; ++i) cache.picture(file(i), 1080);
        settle([&] {
            int ready = 0;
            for (int i = 0; i < 300; ++i) ready += cache.picture(file(i), 1080) != nullptr;
            return ready == 300;
        });
        // Asks for all 300 decodes up front. At 1080 × 810 × 4 = 3,499,200 bytes each they come to
        // about 1,001 MiB, which is what all_decoded_MiB reports for comparison.
        for (int i = 0; i < 300; ++i) cache.image(file(i), 1080, {});
        settle([&] {
            for (int i = 0; i < 300; ++i)
                if (cache.image(file(i), 1080, {}).isNull()) {
                    // Evicted decodes come back as misses; enough when the budget is full.
                    if (cache.decoded_bytes() + 1080 * 810 * 4 > media::kDecodedBudget) continue;
                    // The budget still has room for one more image, so this one is still on its
                    // way and the wait goes on.
                    return false;
                }
            return true;
        });
        // Worked out from the one shared JPEG rather than asked of the cache, as each of the 300
        // entries was served the same bytes.
        encoded = 300.0 * static_cast<double>(thumbnail().size());
        // Read inside the loop because the cache is gone once the iteration ends.
        decoded = static_cast<double>(cache.decoded_bytes());
    }
    state.counters["encoded_MiB"] = encoded / (1 << 20);
    state.counters["decoded_MiB"] = decoded / (1 << 20);
    state.counters["all_decoded_MiB"] = 300.0 * 1080 * 810 * 4 / (1 << 20);
}
BENCHMARK(BM_MediaThreeHundredThumbnails)->Unit(benchmark::kMillisecond)->Iterations(1);

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        // The library calls Finalize() after the last benchmark, so all samples are in by the time
        // the ratios are worked out.
        ConsoleReporter::Finalize();
        // The names must match the registered ones with their suffixes. A name that is not found
        // gives 0, and the lines that would divide by it are left out.
        const double decode = real("BM_Reference_QImageOneThread/real_time");
        const double lookup = real("BM_Reference_HashLookup");
        std::printf("\ntime ratios to the references (lower is faster)\n");
        if (decode > 0)
            std::printf("  16 thumbnails decoded off-thread / QImage on one thread: %.2f\n",
                        real("BM_MediaDecodeOffThread/manual_time") / decode);
        if (decode > 0)
            std::printf("  the same on a bare pool / QImage on one thread:          %.2f\n",
                        real("BM_Reference_QImagePool/real_time") / decode);
        if (lookup > 0)
            std::printf("  picture() hit / a bare hash lookup:                      %.2f\n",
                        real("BM_MediaPictureHit") / lookup);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt gets its own argument list, which must live as long as the application; the benchmark
    // flags stay in argv.
    static char name[] = "media_bench";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QGuiApplication application(qt_argc, qt_argv);
    benchmark::Initialize(&argc, argv);
    // The ratios are printed from the reporter's Finalize(), so nothing is left to print after the
    // run.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
