// What the emoji picker costs with 10,000 custom emoji in the workspace: building its lists
// when it opens and for each keystroke of a search (the grid model, and the widget's rebuild
// with its list), printed in milliseconds beside one pass over the custom names; and painting
// a screenful of colour emoji rows against painting as many plain letters.
//
// And as a person meets it, in fresh processes (each a cold start of fonts and pictures): the
// first opening of the picker to its painted frame, then every keystroke of the searches to
// the painted results, with the pictures prepared as the program prepares them at start and
// without; against a bare-Qt stand-in of the same size (a search field over a filtered list of
// the catalogue's names, drawing no emoji) opened and typed into the same way.

#include <algorithm>
#include <chrono>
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
#include <QListView>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QVBoxLayout>

#include "app/theme.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/picks.hpp"
#include "ui/emoji/record.hpp"
#include "ui/emoji_picker/emoji_picker.hpp"
#include "ui/emoji_picker/pictures.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/rows/row_list.hpp"

namespace {

namespace emoji = tamsel::ui::emoji;
namespace ep = tamsel::ui::emoji_picker;
using tamsel_bench::Paints;

constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::size_t kCustoms = 10'000;

// Every prefix of a few typed queries, one search per keystroke.
const std::vector<std::string>& keystrokes() {
    // 25 queries in all. cold_child types them in this order, and the loops that take one per
    // iteration start again at the first after the last.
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
        // Names custom-0, custom-97 and so on up to custom-3395, which fill_registry adds in the
        // same steps of 97; with another step these uses would name emoji the registry does not
        // hold. For i = 2 this is :custom-194: with count 3 and age 7200.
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

// Replaces the process-wide registry, so it has to run before a benchmark or cold_child builds a
// picker; main does so once.
void fill_registry() {
    emoji::Registry::Map map;
    const char* words[] = {"party", "parrot", "ship", "it", "cat", "dance", "fire", "team"};
    // Two words and the number: i = 10 gives ship-parrot-10. The word pairs repeat after 64 names,
    // and the number keeps each name distinct, so none is lost to an existing key.
    for (std::size_t i = 0; i < kCustoms; ++i)
        map.emplace(std::string(words[i % 8]) + "-" + words[(i / 8) % 8] + "-" + std::to_string(i),
                    emoji::Custom{});
    // Adds 104 more, from custom-0 to custom-9991; the first 36 are those uses() refers to.
    for (std::size_t i = 0; i < kCustoms; i += 97)
        map.emplace("custom-" + std::to_string(i), emoji::Custom{});
    emoji::customs::CUSTOM.replace(std::move(map));
}

// The least any search must do: look for the query once in every custom name.
void BM_Reference_OnePassOverNames(benchmark::State& state) {
    const auto names = emoji::custom_names();
    std::size_t k = 0;
    for (auto _ : state) {
        // One query per iteration, moving round the list, so the time reported is an average over
        // the keystrokes rather than their sum.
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
    // The path carries the process id, so each cold child has a file apart from its parent's, and
    // main can remove it under the same name.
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
        // Neighbouring queries differ, also where "fire" is followed by "p", so each setText is a
        // real change; QLineEdit emits textChanged only for one.
        picker.search()->setText(QString::fromStdString(keystrokes()[k++ % keystrokes().size()]));
        benchmark::DoNotOptimize(picker.list()->placed().size());
    }
}
BENCHMARK(BM_WidgetPerKeystroke)->Unit(benchmark::kMicrosecond);

// Eight rows of nine cells: the picker's smileys as it paints them, against one plain letter
// in each cell.
void BM_Reference_PaintLetters(benchmark::State& state) {
    // Twice the size in pixels with a device pixel ratio of 2, so the drawing below still uses
    // logical units, as on a high-density screen.
    QImage image(ep::kWidth * 2, ep::kGridHeight * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 22);
    {
        // Draws the letters once untimed so that loading the font is not measured. The braces end
        // this painter, as an image takes only one at a time.
        QPainter warm(&image);
        warm.setFont(font);
        warm.drawText(QPointF(0, 20), QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    }
    for (auto _ : state) {
        QPainter p(&image);
        p.setFont(font);
        // 72 is eight rows of nine square cells: i = 30 lands in row 3, column 3, counted from 0,
        // with the letter e.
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

// Runs the event loop until `done`, for ten seconds at most.
template <typename Done>
bool wait_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // processEvents returns at once when nothing is pending, so this spins without sleeping and
    // adds no sleep time to the figures of cold_child.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents();
    // Asked again after the loop: a condition met by the last batch of events counts even if the
    // deadline has passed.
    return done();
}

double ms_since(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
        .count();
}

// The stand-in: a search field over a list of the catalogue's names filtered by it.
class Reference : public QWidget {
  public:
    Reference() {
        QStringList names;
        for (const auto& group : emoji::by_group())
            for (const auto* entry : group.entries)
                names.append(QString::fromUtf8(entry->name.data(),
                                               static_cast<qsizetype>(entry->name.size())));
        model_.setStringList(names);
        filter_.setSourceModel(&model_);
        filter_.setFilterCaseSensitivity(Qt::CaseInsensitive);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(search_ = new QLineEdit(this));
        layout->addWidget(list_ = new QListView(this));
        list_->setModel(&filter_);
        // The signal calls this directly on the same thread, so the list is filtered before
        // setText returns and only the painting waits for the event loop.
        connect(search_, &QLineEdit::textChanged, this,
                [this](const QString& text) { filter_.setFilterFixedString(text); });
        setFixedSize(ep::kWidth, ep::kHeight);
    }
    // Both are owned by this widget as their parent; cold_child reads search_ to type into it.
    QLineEdit* search_;
    QListView* list_;

  private:
    QStringListModel model_;
    QSortFilterProxyModel filter_;
};

// One fresh process: opens the picker (or the stand-in) and types the searches, printing the
// opening's time and the keystrokes' median and 90th percentile in milliseconds.
int cold_child(std::string_view mode) {
    QWidget window;
    window.resize(800, 600);
    // The host window is up and its events handled before the clock starts, so opening it is not
    // charged to the picker.
    window.show();
    wait_until([&] { return window.isVisible(); });
    QCoreApplication::processEvents();
    // Waits for the pictures outside the timed part; after ten seconds without them the child
    // returns 1, which makes run_cold abort.
    if (mode == "prepared") {
        ep::prepare_pictures(window.devicePixelRatioF(), 0,
                             tamsel::theme::tokens().palette().text.color(),
                             emoji::frequent_picks(bench_prefs()));
        if (!wait_until([] { return ep::pictures_prepared(); })) return 1;
    }
    // Started before construction, so building the widget is part of the opening time.
    const auto began = std::chrono::steady_clock::now();
    QWidget* shown = nullptr;
    QLineEdit* search = nullptr;
    if (mode == "reference") {
        auto* r = new Reference;
        r->setParent(&window);
        shown = r;
        search = r->search_;
    } else {
        // Any mode other than "reference" comes here, so "unprepared" differs from "prepared" only
        // in skipping the step above.
        auto* picker = new ep::EmojiPicker({}, &window, {nullptr, &bench_prefs()});
        shown = picker;
        search = picker->search();
    }
    // Watches from before show(), so the first paint cannot slip by unseen.
    Paints paints(shown);
    shown->show();
    if (!wait_until([&] { return paints.seen; })) return 1;
    const double open = ms_since(began);
    std::vector<double> typed;
    for (const auto& q : keystrokes()) {
        // Cleared before the text changes; a flag left over from the last paint would end the wait
        // at once and time nothing.
        paints.seen = false;
        const auto at = std::chrono::steady_clock::now();
        search->setText(QString::fromStdString(q));
        if (!wait_until([&] { return paints.seen; })) return 1;
        typed.push_back(ms_since(at));
    }
    std::sort(typed.begin(), typed.end());
    // With 25 times, the median is index 12 and the 90th percentile index 25 * 9 / 10 = 22.
    // run_cold parses this line, so the leading word and the three figures must stay in step with
    // its sscanf.
    std::printf("cold %.3f %.3f %.3f\n", open, typed[typed.size() / 2],
                typed[typed.size() * 9 / 10]);
    return 0;
}

struct Cold {
    double open = 0, p50 = 0, p90 = 0;
};

Cold run_cold(const char* mode) {
    // The shell that runs the command has a /proc/self/exe of its own.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' --cold=" + mode;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) std::abort();
    Cold c;
    char line[256];
    bool found = false;
    // Keeps the first line that parses, but reads on to the end so that the child can finish
    // writing before pclose waits for it.
    while (std::fgets(line, sizeof line, out))
        found = found || std::sscanf(line, "cold %lf %lf %lf", &c.open, &c.p50, &c.p90) == 3;
    // A child that failed or printed no figures ends the whole benchmark, as a missing time would
    // spoil the medians.
    if (::pclose(out) != 0 || !found) std::abort();
    return c;
}

void cold(benchmark::State& state, const char* mode) {
    std::vector<double> p90;
    for (auto _ : state) {
        const Cold c = run_cold(mode);
        // The library takes seconds: an opening of 18.5 ms is passed as 0.0185. The rest of the
        // child's life, its start and its typing, stays out of the time.
        state.SetIterationTime(c.open / 1e3);
        p90.push_back(c.p90);
    }
    std::sort(p90.begin(), p90.end());
    // The middle of the children's own 90th percentiles, index 2 for five runs.
    state.counters["keystroke_p90_ms"] = p90[p90.size() / 2];
}
void BM_Reference_ColdBareQt(benchmark::State& state) {
    cold(state, "reference");
}
void BM_ColdPickerPrepared(benchmark::State& state) {
    cold(state, "prepared");
}
void BM_ColdPickerUnprepared(benchmark::State& state) {
    cold(state, "unprepared");
}
// Manual timing makes SetIterationTime count in place of the measured time. The fixed 5 and the
// manual timing both become part of the name main looks up, so changing either here means changing
// cold_name.
BENCHMARK(BM_Reference_ColdBareQt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ColdPickerPrepared)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ColdPickerUnprepared)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "emoji_picker_bench";
    std::string_view cold_mode;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).rfind("--cold=", 0) == 0) cold_mode = argv[i] + 7;
    tamsel_bench::OffscreenApp application(name);
    // Comes before the branch below, so that cold children search the same custom names as the
    // parent.
    fill_registry();
    // A child stops here; going on would run the cold benchmarks and start children of its own.
    // Its result becomes the exit status that pclose reports.
    if (!cold_mode.empty()) {
        const int failed = cold_child(cold_mode);
        std::filesystem::remove(std::filesystem::temp_directory_path() /
                                ("tamsel-picker-bench-" + std::to_string(::getpid()) + ".json"));
        return failed;
    }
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
    const char* cold_name[] = {"BM_Reference_ColdBareQt/iterations:5/manual_time",
                               "BM_ColdPickerPrepared/iterations:5/manual_time",
                               "BM_ColdPickerUnprepared/iterations:5/manual_time"};
    if (const double ref = reporter.real(cold_name[0])) {
        std::printf("fresh process, bare-Qt stand-in: opened in %.2f ms, keystroke p90 %.2f ms\n",
                    ref * 1e3, reporter.counter(cold_name[0], "keystroke_p90_ms"));
        for (int i = 1; i < 3; ++i) {
            if (!reporter.ran(cold_name[i])) continue;
            std::printf(
                "fresh process, picker %s: first open %.2f ms (%.2fx the stand-in; goal 20 ms), "
                "search keystroke p90 %.2f ms (%.2fx; goal 16 ms)\n",
                i == 1 ? "with its pictures prepared" : "without prepared pictures",
                reporter.real(cold_name[i]) * 1e3, reporter.real(cold_name[i]) / ref,
                reporter.counter(cold_name[i], "keystroke_p90_ms"),
                reporter.counter(cold_name[i], "keystroke_p90_ms") /
                    reporter.counter(cold_name[0], "keystroke_p90_ms"));
        }
    }
    std::filesystem::remove(std::filesystem::temp_directory_path() /
                            ("tamsel-picker-bench-" + std::to_string(::getpid()) + ".json"));
    return 0;
}
