// What one huge message costs to show: layout at 600 px and one paint of a screenful from its
// middle, for five shapes of text at 40 KB, 160 KB and 1 MiB: prose, one word without blanks,
// "*a* _b_ ~c~" over and over, bare links, and a fenced code block. Each shape is reported as a
// ratio to the prose of the same size, which should stay within 3x and not grow with the size.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/markup.hpp"

namespace {

namespace markup = tamsel::ui::markup;

constexpr double kWidth = 600;
constexpr std::size_t kSizes[] = {40 * 1000, 160 * 1000, 1 << 20};

enum Shape { Prose, Word, Marks, Links, Code, kShapes };
const char* const kNames[] = {"prose", "one word", "*a* _b_ ~c~", "bare links", "code block"};

std::string repeated(std::string_view piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() < size) out += piece;
    out.resize(size);
    return out;
}

std::string text_of(Shape shape, std::size_t size) {
    switch (shape) {
        case Prose:
            return repeated("the release goes out tomorrow after the review, thanks all. ", size);
        case Word:
            return repeated("abcdefghij", size);
        case Marks:
            return repeated("*a* _b_ ~c~ ", size);
        case Links:
            return repeated("https://example.com/a/b?c=d ", size);
        case Code:
            return "```\n" + repeated("let n = count(text); // words\n", size) + "\n```";
        case kShapes:
            break;
    }
    return {};
}

markup::Context context() {
    markup::Context ctx;
    ctx.font = {markup::sans_family(), {}, 400, false};
    ctx.id = QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a01");
    ctx.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    ctx.names = [](const auto&) { return std::optional<std::string>("Mara"); };
    ctx.color = ctx.palette->text;
    return ctx;
}

// Seconds per run of layout and paint, by shape and size.
std::map<std::pair<int, std::size_t>, double> g_seconds;

void BM_Huge(benchmark::State& state) {
    const auto shape = static_cast<Shape>(state.range(0));
    const auto size = static_cast<std::size_t>(state.range(1));
    const std::string text = text_of(shape, size);
    const auto ctx = context();
    QImage screen(static_cast<int>(kWidth), 900, QImage::Format_ARGB32_Premultiplied);
    double seconds = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        auto body = markup::body(ctx, text);
        const double height = body->layout(kWidth);
        QPainter painter(&screen);
        body->paint(painter, QPointF(0, -height / 2));
        painter.end();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ++runs;
    }
    g_seconds[{shape, size}] = seconds / runs;
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * runs);
    state.SetLabel(kNames[shape]);
}

void arguments(benchmark::internal::Benchmark* b) {
    for (int shape = 0; shape < kShapes; ++shape)
        for (auto size : kSizes) b->Args({shape, static_cast<std::int64_t>(size)});
}
BENCHMARK(BM_Huge)->Apply(arguments)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char name[] = "markup_huge";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    markup::register_fonts();
    markup::init_fonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int shape = Word; shape < kShapes; ++shape) {
        std::printf("%-12s", kNames[shape]);
        for (auto size : kSizes) {
            const auto prose = g_seconds.find({Prose, size});
            const auto other = g_seconds.find({shape, size});
            if (prose == g_seconds.end() || other == g_seconds.end()) continue;
            std::printf("  %7zu B: %5.2fx prose", size, other->second / prose->second);
        }
        std::printf("  (at most 3x, the same at every size)\n");
    }
    return 0;
}
