// The sidebar of a large workspace (1,000 channels, 500 direct and group conversations): a
// whole paint of the column, a paint after one scroll step, and building its rows from the
// Store (the order, the visible set and the copied rows), against bare Qt drawing the labels
// the column shows with QPainter::drawText in the same font. Offscreen, into an image.

#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "app/theme.hpp"
#include "medians.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/sidebar/model.hpp"
#include "ui/sidebar/sidebar_view.hpp"

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace sb = tamsel::ui::sidebar;

constexpr int kChannels = 1000;
constexpr int kDirect = 500;
constexpr int kHeight = 900;

// The tag sets people (1), channels (2) and direct conversations (3) apart, so the same number can
// serve in all three. The number takes two bytes, high byte first: 999 gives 0x03, 0xE7.
ids::UuidBytes bytes(int n, std::uint8_t tag) {
    ids::UuidBytes b{};
    b[0] = tag;
    b[1] = static_cast<std::uint8_t>(n >> 8);
    b[2] = static_cast<std::uint8_t>(n);
    b[6] = 0x70;
    b[8] = 0x80;
    return b;
}

const tamsel_core::store::Store& store() {
    static const tamsel_core::store::Store s = [] {
        tamsel_core::store::Store out;
        out.workspace = "Northwind Studio";
        // Up to and including 500, which makes 501 people: the last direct conversation, 499, has
        // person 500 as its partner.
        for (int i = 0; i <= kDirect; ++i) {
            model::User u;
            u.id = ids::UserId(bytes(i, 1));
            u.name = "Person " + std::to_string(i);
            if (i % 7 == 0) u.status_emoji = "\U0001F4C5";
            out.users[u.id] = u;
        }
        // Has to come before the direct conversations, which read the id of this person as their
        // first member.
        out.me = out.users.begin()->second;
        for (int i = 0; i < kChannels; ++i) {
            model::ChannelState c;
            c.channel.id = ids::ChannelId(bytes(i, 2));
            c.channel.kind = i % 9 ? model::ChannelKind::Public : model::ChannelKind::Private;
            // 7919 and 1,000 share no factor, so the names are all different but out of order
            // (channel 1 is project-919, channel 2 is project-838), which gives sorting by name
            // real work.
            c.channel.name = "project-" + std::to_string((i * 7919) % kChannels);
            // The divisors 3, 11 and 13 mix the states: channel 33 has 33 unread and two mentions,
            // channel 39 has 39 unread and is muted.
            c.unread = i % 3 ? 0 : static_cast<std::uint32_t>(i);
            c.mentions = i % 11 ? 0 : 2;
            c.muted = i % 13 == 0;
            out.channels.upsert(c);
        }
        for (int i = 0; i < kDirect; ++i) {
            model::ChannelState c;
            c.channel.id = ids::ChannelId(bytes(i, 3));
            c.channel.kind = model::ChannelKind::Dm;
            c.channel.members = {out.me->id, ids::UserId(bytes(i + 1, 1))};
            // Every fourth conversation has three unread messages, 125 of the 500.
            c.unread = i % 4 ? 0 : 3;
            out.channels.upsert(c);
        }
        return out;
    }();
    return s;
}

// The current channel and the time are fixed, so that building twice works from the same inputs.
sb::Inputs inputs() {
    sb::Inputs in;
    in.current = store().channels[5].channel.id;
    in.now = 1'800'000'000'000;
    return in;
}

// Shared by the painting benchmarks, so whoever changes its state must put it back. The first call
// has to come after main has made the application. The widget is never deleted, so no destructor
// of it runs once the application is gone.
sb::SidebarView& view() {
    static sb::SidebarView* v = [] {
        auto* made = new sb::SidebarView(nullptr);
        made->resize(sb::kColumnWidth, kHeight);
        made->set_model(sb::build(store(), inputs()));
        return made;
    }();
    return *v;
}

QImage canvas() {
    QImage image(sb::kColumnWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// Takes the labels from the view's own list, so the reference draws the same texts at the same
// places as the column, without anything else the column paints.
void BM_Reference_DrawTextLabels(benchmark::State& state) {
    auto& v = view();
    QImage image = canvas();
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 13, 600);
    std::vector<std::pair<QRect, QString>> labels;
    for (const auto& placed : v.list().placed())
        labels.emplace_back(placed.rect.translated(v.list().geometry().topLeft()),
                            v.model().rows[static_cast<std::size_t>(placed.index)].label);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        for (const auto& [rect, text] : labels)
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(labels.size()));
}
BENCHMARK(BM_Reference_DrawTextLabels)->Unit(benchmark::kMicrosecond);

void BM_WholePaint(benchmark::State& state) {
    auto& v = view();
    QImage image = canvas();
    for (auto _ : state) {
        image.fill(Qt::white);
        // Renders the whole widget into the image, so no window has to be shown.
        v.render(&image);
    }
}
BENCHMARK(BM_WholePaint)->Unit(benchmark::kMicrosecond);

void BM_ScrollStep(benchmark::State& state) {
    auto& v = view();
    QImage image = canvas();
    auto* bar = v.list().verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        // Moves one step down per iteration and back to the top at each 200th. The scroll bar
        // holds a value beyond its range at the end of that range.
        bar->setValue((++step % 200) * bar->singleStep());
        image.fill(Qt::white);
        v.render(&image);
    }
    // The view is shared: left scrolled, it would give the other benchmarks, and a repeated run of
    // the reference, different rows.
    bar->setValue(0);
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMicrosecond);

void BM_BuildRows(benchmark::State& state) {
    const auto in = inputs();
    for (auto _ : state) benchmark::DoNotOptimize(sb::build(store(), in));
}
BENCHMARK(BM_BuildRows)->Unit(benchmark::kMicrosecond);

// Times the order and the set of visible ids without copying rows, so that its share of
// BM_BuildRows can be read off.
void BM_OrderAndVisibleSet(benchmark::State& state) {
    const auto in = inputs();
    for (auto _ : state) {
        const auto kept = sb::order(store().channels.states(), in.collapsed);
        // The set is built and freed in each iteration, so both are in the time.
        const std::unordered_set<ids::ChannelId> visible(kept.begin(), kept.end());
        benchmark::DoNotOptimize(visible.size());
    }
}
BENCHMARK(BM_OrderAndVisibleSet)->Unit(benchmark::kMicrosecond);

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double reference = real("BM_Reference_DrawTextLabels");
        // The four lines below divide by the reference, so without a time for it the report ends
        // with the table.
        if (reference <= 0) return;
        std::printf("\ntime ratios to drawing the shown labels with drawText (lower is faster)\n");
        std::printf("  whole sidebar paint:        %.2f\n", real("BM_WholePaint") / reference);
        std::printf("  paint after a scroll step:  %.2f\n", real("BM_ScrollStep") / reference);
        std::printf("  rows from the Store:        %.2f\n", real("BM_BuildRows") / reference);
        std::printf("  order and visible set:      %.2f\n",
                    real("BM_OrderAndVisibleSet") / reference);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char name[] = "sidebar_bench";
    // Qt gets a list of its own with just the name, so it never sees the benchmark's flags. Qt
    // keeps using the list and the count, so both must live as long as the application.
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    if (auto failed = tamsel::ui::markup::register_fonts())
        std::fprintf(stderr, "%s\n", failed->c_str());
    tamsel::ui::markup::init_fonts();
    // Takes the flags the library knows out of argv; it must run before the benchmarks, whose
    // choice depends on them.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
