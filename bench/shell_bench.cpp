// The main window shell's first paint: making the window with its Session and the stub views
// over a store of 10,000 people and 1,000 channels, laying it out and painting it once into an
// image, against making and painting an empty widget of the same size. The 1,000 avatars a
// long list of people paints are avatar_bench's. Runs offscreen against the development server
// on a free port.

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "dev_world.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "testing/stub_views.hpp"
#include "ui/shell/main_window.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

tamsel_bench::DevWorld& world() {
    static tamsel_bench::DevWorld w = [] {
        tamsel_bench::DevWorld w;
        tamsel_devserver::Config c;
        c.users = 10000;
        c.channels = 1000;
        c.messages = 20;
        tamsel_bench::start(
            w, c,
            [](const tamsel_core::store::Store& store) {
                return store.users.size() >= 10000 && store.channels.size() >= 900;
            },
            120s);
        return w;
    }();
    return w;
}

void paint_once(QWidget& widget, QImage& image) {
    widget.resize(kWidth, kHeight);
    // Sends the pending layout work, as showing the window would.
    widget.ensurePolished();
    QApplication::sendPostedEvents();
    QPainter painter(&image);
    widget.render(&painter);
}

void BM_Reference_EmptyWidget(benchmark::State& state) {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QWidget widget;
        widget.setAutoFillBackground(true);
        paint_once(widget, image);
    }
}

void BM_ShellFirstPaint(benchmark::State& state) {
    auto& w = world();
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        tamsel::ui::shell::MainWindow window(*w.client, tamsel::session::stub_factory());
        paint_once(window, image);
    }
    const auto store = w.client->store();
    state.counters["users"] = static_cast<double>(store->users.size());
    state.counters["channels"] = static_cast<double>(store->channels.size());
}

BENCHMARK(BM_Reference_EmptyWidget)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShellFirstPaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "shell_bench";
    tamsel_bench::OffscreenApp application(name);
    tamsel_bench::Medians reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    if (const double r = reporter.ratio("BM_ShellFirstPaint", "BM_Reference_EmptyWidget"))
        std::printf("shell first paint: %.2fx an empty widget of the same size\n", r);
    if (world().client) world().client->shutdown();
    return 0;
}
