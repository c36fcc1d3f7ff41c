// The home list's work per draw for a full inbox: 500 items turned into rows (names, labels,
// markup previews) and every row painted at the column's width, against bare Qt painting 500
// plain two-line texts of the same length in the same font. Offscreen, into an image.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/theme.hpp"
#include "medians.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/home/model.hpp"
#include "ui/home/paint.hpp"
#include "ui/markup/fonts.hpp"

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace home = tamsel::ui::home;

// Fills the inbox and bounds both paint loops, which index texts and rows without a check. The
// result lines in Finalize spell the 500 out, so they need changing along with it.
constexpr int kItems = 500;
constexpr int kRowHeight = 72;

// The kind in byte 0 keeps users, channels and messages with the same n apart. n goes high byte
// first into the last two bytes: 499 gives 1 and 243. Above 65535 the ids would repeat.
template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}

// Built once, on the first call, and shared by the benchmarks. Each calls it before its timed
// loop, so filling the store is not measured.
tamsel_core::store::Store& store() {
    static tamsel_core::store::Store s = [] {
        tamsel_core::store::Store out;
        const char* names[] = {"Ana Alves", "Ben Okafor", "Chloé Martin", "Dario Rossi"};
        for (int i = 0; i < 4; ++i) {
            model::User u;
            u.id = id_of<ids::UserId>(1, i);
            u.name = names[i];
            out.users[u.id] = u;
        }
        out.me = out.users[id_of<ids::UserId>(1, 0)];
        for (int c = 0; c < 3; ++c) {
            model::ChannelState state;
            state.channel.id = id_of<ids::ChannelId>(2, c);
            state.channel.kind = c == 0   ? model::ChannelKind::Public
                                 : c == 1 ? model::ChannelKind::Dm
                                          : model::ChannelKind::Group;
            state.channel.name = "general";
            state.channel.members = {id_of<ids::UserId>(1, 0), id_of<ids::UserId>(1, 1),
                                     id_of<ids::UserId>(1, 2)};
            out.channels.upsert(state);
        }
        // A mention of user 0, who is also `me`; every fifth item's text starts with it.
        const std::string mention = "<@" + id_of<ids::UserId>(1, 0).to_string() + ">";
        const char* lines[] = {"Are we still on for the **review** at 3?",
                               "Here is the plan:\n- finish search\n- polish `threads`",
                               "can you check the badge count after the deploy?",
                               "> quoted\nand a reply with a [link](https://example.com)"};
        for (int i = 0; i < kItems; ++i) {
            model::InboxItem item;
            item.key = "item-" + std::to_string(i);
            // The remainders mix the cases while staying the same from run to run. Item 5 gets
            // kind 1, channel 2, author 3, a mention before the second text, count 2, and is
            // unread. Authors run from 1 to 3, so no item is written by `me`.
            item.kind = static_cast<model::InboxKind>(i % 4);
            item.channel = id_of<ids::ChannelId>(2, i % 3);
            item.message.id = id_of<ids::MessageId>(3, i);
            item.message.channel = item.channel;
            item.message.author = id_of<ids::UserId>(1, 1 + i % 3);
            item.message.text = (i % 5 == 0 ? mention + " " : std::string()) + lines[i % 4];
            item.count = static_cast<std::uint32_t>(i % 3);
            item.read = i % 2 == 0;
            // Each item is 60,000 older than the one before, so the inbox is filled newest first.
            item.updated_at = 1'700'000'000'000 - i * 60'000;
            out.inbox.push_back(std::move(item));
        }
        return out;
    }();
    return s;
}

// The baseline lays out and draws raw message text, markup characters included, with one font and
// pen set per iteration.
void BM_Reference_PlainTwoLineTexts(benchmark::State& state) {
    QImage image(home::kWidth, kRowHeight * 10, QImage::Format_ARGB32_Premultiplied);
    const auto& p = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    const QFont font = home::font_px(13, 400);
    std::vector<std::pair<QString, QString>> texts;
    // Converted to QString ahead of the timed loop, so that the reference pays for painting alone.
    // The order follows the inbox: texts[i] belongs to item i.
    for (const auto& item : store().inbox)
        texts.emplace_back(QStringLiteral("Ben Okafor  Direct message"),
                           QString::fromStdString(item.message.text));
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(p.text.color());
        for (int i = 0; i < kItems; ++i) {
            // The image holds ten rows, so later rows paint over earlier ones: item 23 lands in
            // slot 3, at y = 216.
            const int y = (i % 10) * kRowHeight;
            const auto& [first, second] = texts[static_cast<std::size_t>(i)];
            painter.drawText(QRectF(56, y + 8, 300, 18), Qt::AlignLeft, first);
            painter.drawText(QRectF(56, y + 28, 300, 18), Qt::AlignLeft, second);
        }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Reference_PlainTwoLineTexts)->Unit(benchmark::kMillisecond);

void BM_RowsAndPaint(benchmark::State& state) {
    QImage image(home::kWidth, kRowHeight * 10, QImage::Format_ARGB32_Premultiplied);
    const auto& p = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    const auto& s = store();
    for (auto _ : state) {
        // Inside the timed loop on purpose: the rows are built anew for each draw, and that cost
        // is part of the figure.
        const auto rows = home::rows(s, {}, home::kInbox, home::kAll);
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int i = 0; i < kItems; ++i) {
            const auto& row = rows[static_cast<std::size_t>(i)];
            const QRect rect(0, (i % 10) * kRowHeight, home::kWidth, kRowHeight);
            home::RowLook look;
            // A fixed label, so that the painted time does not depend on when the benchmark runs.
            look.time = QStringLiteral("5m ago");
            // A row without an avatar is painted with a null user.
            const auto* user = row.avatar ? s.user(*row.avatar) : nullptr;
            home::paint_row(painter, rect, p, row, user, look);
        }
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_RowsAndPaint)->Unit(benchmark::kMillisecond);

// Building the rows alone: what every draw and action pays before painting.
void BM_Rows(benchmark::State& state) {
    const auto& s = store();
    // DoNotOptimize keeps the compiler from dropping the otherwise unused rows.
    for (auto _ : state) benchmark::DoNotOptimize(home::rows(s, {}, home::kInbox, home::kAll));
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_Rows)->Unit(benchmark::kMillisecond);

// Prints the usual table first, then medians divided by the reference: 2.00 means twice its time.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double reference = real("BM_Reference_PlainTwoLineTexts");
        // Without a positive reference time, as a divisor, no ratio is printed.
        if (reference <= 0) return;
        std::printf("\ntime ratios to the bare-Qt reference (lower is faster)\n");
        std::printf("  500 inbox rows, built and painted: %.2f\n",
                    real("BM_RowsAndPaint") / reference);
        std::printf("  500 inbox rows, built only:        %.2f\n", real("BM_Rows") / reference);
    }
};

}  // namespace

// The platform is set before the application is constructed, since Qt chooses its platform plugin
// there.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps referring to argc and argv, so they must outlive it. Qt gets only this
    // name; the real arguments go to the benchmark library.
    static char name[] = "home_list";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QGuiApplication application(qt_argc, qt_argv);
    // A failure is reported, but the run goes on.
    if (auto failed = tamsel::ui::markup::register_fonts())
        std::fprintf(stderr, "%s\n", failed->c_str());
    tamsel::ui::markup::init_fonts();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
