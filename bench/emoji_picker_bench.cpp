// What the emoji picker costs with 10,000 custom emoji in the workspace: building its lists
// when it opens and for each keystroke of a search (the grid model, and the widget's rebuild
// with its list), printed in milliseconds beside one pass over the custom names; and painting
// a screenful of colour emoji rows against painting as many plain letters.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>

#include "app/theme.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picks.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/rows/row_list.hpp"

namespace {

namespace emoji = tamsel::ui::emoji;
namespace ep = tamsel::ui::emoji_picker;

constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::size_t kCustoms = 10'000;

// Every prefix of a few typed queries, one search per keystroke.
const std::vector<std::string>& keystrokes() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (std::string_view typed : {"party", "thumbs up", "cat", "ship", "fire"})
            for (std::size_t n = 1; n <= typed.size(); ++n) out.emplace_back(typed.substr(0, n));
        return out;
    }();
    return all;
}

const std::vector<emoji::EmojiUse>& uses() {
    static const std::vector<emoji::EmojiUse> all = [] {
        std::vector<emoji::EmojiUse> out;
        for (std::size_t i = 0; i < 36; ++i)
            out.push_back({":custom-" + std::to_string(i * 97) + ":",
                           static_cast<std::uint32_t>(1 + i % 7),
                           kNow - static_cast<std::int64_t>(i) * 3600});
        for (const auto* entry : emoji::by_group()[0].entries) {
            if (out.size() == emoji::kMaxRecents) break;
            out.push_back({std::string(entry->glyph), 3, kNow - 7200});
        }
        return out;
    }();
    return all;
}

void fill_registry() {
    emoji::Registry::Map map;
    const char* words[] = {"party", "parrot", "ship", "it", "cat", "dance", "fire", "team"};
    for (std::size_t i = 0; i < kCustoms; ++i)
        map.emplace(std::string(words[i % 8]) + "-" + words[(i / 8) % 8] + "-" + std::to_string(i),
                    emoji::Custom{});
    for (std::size_t i = 0; i < kCustoms; i += 97)
        map.emplace("custom-" + std::to_string(i), emoji::Custom{});
    emoji::customs::CUSTOM.replace(std::move(map));
}

// The least any search must do: look for the query once in every custom name.
void BM_Reference_OnePassOverNames(benchmark::State& state) {
    const auto names = emoji::custom_names();
    std::size_t k = 0;
    for (auto _ : state) {
        const std::string& q = keystrokes()[k++ % keystrokes().size()];
        std::size_t hits = 0;
        for (const auto& name : names) hits += std::strstr(name.c_str(), q.c_str()) != nullptr;
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_Reference_OnePassOverNames)->Unit(benchmark::kMicrosecond);

void BM_GridAtOpen(benchmark::State& state) {
    for (auto _ : state) {
        auto grid = ep::browse_grid(emoji::frequent_picks(uses(), kNow, emoji::customs::CUSTOM),
                                    emoji::custom_names(), emoji::by_group());
        benchmark::DoNotOptimize(grid.rows.data());
    }
}
BENCHMARK(BM_GridAtOpen)->Unit(benchmark::kMicrosecond);

void BM_GridPerKeystroke(benchmark::State& state) {
    std::size_t k = 0;
    for (auto _ : state) {
        const std::string& q = keystrokes()[k++ % keystrokes().size()];
        auto grid = ep::search_grid(emoji::search_custom(q, ep::kSearchCustoms),
                                    emoji::search(q, ep::kSearchEmoji, uses(), kNow));
        benchmark::DoNotOptimize(grid.rows.data());
    }
}
BENCHMARK(BM_GridPerKeystroke)->Unit(benchmark::kMicrosecond);

tamsel::prefs::Cell& bench_prefs() {
    static tamsel::prefs::Cell cell([] {
        return std::filesystem::temp_directory_path() /
               ("tamsel-picker-bench-" + std::to_string(::getpid()) + ".json");
    });
    return cell;
}

void BM_WidgetAtOpen(benchmark::State& state) {
    ep::EmojiPicker picker({}, nullptr, {nullptr, &bench_prefs()});
    picker.show();
    for (auto _ : state) {
        picker.rebuild();
        benchmark::DoNotOptimize(picker.list()->placed().size());
    }
}
BENCHMARK(BM_WidgetAtOpen)->Unit(benchmark::kMicrosecond);

void BM_WidgetPerKeystroke(benchmark::State& state) {
    ep::EmojiPicker picker({}, nullptr, {nullptr, &bench_prefs()});
    picker.show();
    std::size_t k = 0;
    for (auto _ : state) {
        picker.search()->setText(QString::fromStdString(keystrokes()[k++ % keystrokes().size()]));
        benchmark::DoNotOptimize(picker.list()->placed().size());
    }
}
BENCHMARK(BM_WidgetPerKeystroke)->Unit(benchmark::kMicrosecond);

// Eight rows of nine cells: the picker's smileys as it paints them, against one plain letter
// in each cell.
void BM_Reference_PaintLetters(benchmark::State& state) {
    QImage image(ep::kWidth * 2, ep::kGridHeight * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 22);
    {
        QPainter warm(&image);
        warm.setFont(font);
        warm.drawText(QPointF(0, 20), QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    }
    for (auto _ : state) {
        QPainter p(&image);
        p.setFont(font);
        for (int i = 0; i < 72; ++i)
            p.drawText(QRectF((i % 9) * ep::kRowHeight, (i / 9) * ep::kRowHeight, ep::kRowHeight,
                              ep::kRowHeight),
                       Qt::AlignCenter, QString(QChar('a' + i % 26)));
    }
}
void BM_PaintEmojiRows(benchmark::State& state) {
    ep::EmojiPicker picker({}, nullptr, {nullptr, &bench_prefs()});
    picker.show();
    picker.show_section({ep::SectionKind::Group, emoji::Group::SmileysEmotion});
    QImage image(ep::kWidth * 2, ep::kGridHeight * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    {
        // The colour font loads and its glyphs are drawn once before the timing starts.
        QPainter warm(&image);
        picker.list()->viewport()->render(&warm);
    }
    for (auto _ : state) {
        QPainter p(&image);
        picker.list()->viewport()->render(&p);
    }
}
BENCHMARK(BM_Reference_PaintLetters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintEmojiRows)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "emoji_picker_bench";
    tamsel_bench::OffscreenApp application(name);
    fill_registry();
    tamsel_bench::Medians reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    const auto ms = [&](const char* name) { return reporter.real(name) * 1e3; };
    std::printf("one pass over the %zu custom names: %.3f ms\n", kCustoms,
                ms("BM_Reference_OnePassOverNames"));
    std::printf("picker lists at open: %.3f ms, per keystroke: %.3f ms (goal at most 2 ms)\n",
                ms("BM_GridAtOpen"), ms("BM_GridPerKeystroke"));
    std::printf(
        "picker widget rebuilt at open: %.3f ms, per keystroke: %.3f ms (goal at most 2 ms)\n",
        ms("BM_WidgetAtOpen"), ms("BM_WidgetPerKeystroke"));
    if (const double r = reporter.ratio("BM_PaintEmojiRows", "BM_Reference_PaintLetters"))
        std::printf("a screenful of colour emoji rows: %.3f ms, %.2fx as many plain letters\n",
                    ms("BM_PaintEmojiRows"), r);
    std::filesystem::remove(std::filesystem::temp_directory_path() /
                            ("tamsel-picker-bench-" + std::to_string(::getpid()) + ".json"));
    return 0;
}
