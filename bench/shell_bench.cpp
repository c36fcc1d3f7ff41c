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

#include "app/dev_sign_in.hpp"
#include "app/theme.hpp"
#include "medians.hpp"
#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/wait.hpp"
#include "testing/stub_views.hpp"
#include "ui/shell/main_window.hpp"

namespace {

using namespace std::chrono_literals;
using tamsel_core::client::Client;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct World {
    std::unique_ptr<tamsel_devserver::DevServer> server;
    std::optional<Client> client;
};

World& world() {
    static World w = [] {
        World w;
        tamsel_devserver::Config c;
        c.port = 0;
        c.users = 10000;
        c.channels = 1000;
        c.messages = 20;
        w.server = std::make_unique<tamsel_devserver::DevServer>(c);
        auto outcome = tamsel::dev::sign_in(w.server->base_url(), "ana@tamsel.test");
        auto* ok = std::get_if<tamsel::dev::Succeeded>(&outcome);
        if (!ok) std::abort();
        w.client = Client::start_with_cache(ok->server, ok->token, std::nullopt);
        const bool up = tamsel_testing::wait_until(
            [&] {
                if (w.client->status() != tamsel_core::client::kConnected) return false;
                const auto store = w.client->store();
                return store->users.size() >= 10000 && store->channels.size() >= 900;
            },
            120s);
        if (!up) std::abort();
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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    benchmark::Initialize(&argc, argv);
    tamsel_bench::Medians reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (const double r = reporter.ratio("BM_ShellFirstPaint", "BM_Reference_EmptyWidget"))
        std::printf("shell first paint: %.2fx an empty widget of the same size\n", r);
    if (world().client) world().client->shutdown();
    return 0;
}
