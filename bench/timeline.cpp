// The timeline of a long conversation (20,000 messages in the window): a refresh after one new
// message (the list splices one row in) against a refresh after a fresh page (the list is
// reset), and the frame time of scrolling in 120 px steps against drawing the same visible
// lines as plain text. Also the memory the rows take per 1,000 messages, against the window's
// own entries. Offscreen, in a window-sized widget.

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "app/theme.hpp"
#include "medians.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/markup/fonts.hpp"

namespace {

namespace tl = tamsel::ui::timeline;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
using tamsel_core::store::Store;

constexpr int kMessages = 20000;
constexpr int kStep = 120;
const QSize kWindow(800, 900);

template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    std::memcpy(b.data() + 8, &n, sizeof n);
    return Id(b);
}
const ids::ChannelId kChannel = id_of<ids::ChannelId>(3, 1);

const char* const kWords[] = {"deploy", "the",   "release", "tomorrow", "review", "please",
                              "thanks", "build", "failed",  "again",    "looks",  "good",
                              "merge",  "after", "lunch",   "tonight"};

model::Message message(int n, std::int64_t at) {
    model::Message m;
    m.id = id_of<ids::MessageId>(2, n);
    m.channel = kChannel;
    m.seq = n + 1;
    m.author = id_of<ids::UserId>(1, n % 7 == 0 ? 2 : n % 3);
    m.created_at = at;
    std::uint32_t seed = static_cast<std::uint32_t>(n) * 2654435761u;
    const int words = 4 + static_cast<int>(seed % 40);
    for (int w = 0; w < words; ++w) {
        seed = seed * 1103515245u + 12345u;
        if (w) m.text += ' ';
        m.text += kWords[(seed >> 16) % 16];
    }
    return m;
}

Store& store() {
    static Store s = [] {
        Store st;
        for (int i = 0; i < 3; ++i) {
            model::User u;
            u.id = id_of<ids::UserId>(1, i);
            u.name = i == 0 ? "Ana Alves" : i == 1 ? "Ben Brown" : "Cy Chen";
            st.users[u.id] = u;
        }
        st.me = st.users.begin()->second;
        auto& w = st.windows[kChannel];
        w.loaded = true;
        w.has_more_before = true;
        w.generation = 1;
        const std::int64_t start = 1709812800000 - 30LL * 86400000;
        for (int n = 0; n < kMessages; ++n)
            w.entries.push_back(Entry{message(n, start + n * 120000LL), Delivery::Sent});
        return st;
    }();
    return s;
}

// A shown timeline over the store's window, at its end.
struct Shown {
    std::unique_ptr<tl::TimelineWidget> widget;
    Shown() {
        auto c = tl::make_conversation(store(), kChannel, false);
        tl::refresh(c, store(), true, std::chrono::steady_clock::now());
        widget = std::make_unique<tl::TimelineWidget>(std::move(c));
        widget->resize(kWindow);
        widget->show();
        widget->take(tl::Reset{tamsel::ui::rows::ToEnd{}});
        QApplication::processEvents();
    }
    void refresh() {
        widget->take(
            tl::refresh(widget->conversation(), store(), true, std::chrono::steady_clock::now()));
    }
};

void BM_RefreshOneNewMessage(benchmark::State& state) {
    Shown shown;
    auto& entries = store().windows[kChannel].entries;
    int n = kMessages;
    for (auto _ : state) {
        state.PauseTiming();
        entries.push_back(
            Entry{message(n, entries.back().message.created_at + 60000), Delivery::Sent});
        ++n;
        state.ResumeTiming();
        shown.refresh();
        shown.widget->list().placed();
    }
    entries.erase(entries.begin() + kMessages, entries.end());
}
BENCHMARK(BM_RefreshOneNewMessage)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RefreshFreshPage(benchmark::State& state) {
    Shown shown;
    auto& window = store().windows[kChannel];
    for (auto _ : state) {
        ++window.generation;
        shown.refresh();
        shown.widget->list().placed();
    }
}
BENCHMARK(BM_RefreshFreshPage)->Unit(benchmark::kMillisecond)->Iterations(20);

// One frame after each 120 px step up from the end.
void BM_ScrollFrames(benchmark::State& state) {
    Shown shown;
    auto& list = shown.widget->list();
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    auto* bar = list.verticalScrollBar();
    for (auto _ : state) {
        bar->setValue(bar->value() > kStep ? bar->value() - kStep : bar->maximum());
        list.viewport()->render(&frame);
    }
}
BENCHMARK(BM_ScrollFrames)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The same visible lines as plain text: author and message, wrapped, for the rows in view.
void BM_Reference_PlainTextFrames(benchmark::State& state) {
    Shown shown;
    auto& list = shown.widget->list();
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    auto* bar = list.verticalScrollBar();
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 14);
    const auto& rows = shown.widget->conversation().rows;
    for (auto _ : state) {
        state.PauseTiming();
        bar->setValue(bar->value() > kStep ? bar->value() - kStep : bar->maximum());
        const auto placed = list.placed();
        state.ResumeTiming();
        QPainter p(&frame);
        p.fillRect(frame.rect(), Qt::white);
        p.setFont(font);
        for (const auto& row : placed) {
            const auto* m =
                std::get_if<tl::row::Message>(&rows[static_cast<std::size_t>(row.index)]);
            if (!m) continue;
            p.drawText(row.rect.adjusted(60, 0, -16, 0), Qt::TextWordWrap,
                       QString::fromStdString(m->author_name() + "\n" + m->message.text));
        }
    }
}
BENCHMARK(BM_Reference_PlainTextFrames)->Unit(benchmark::kMicrosecond)->Iterations(300);

std::size_t heap(const std::string& s) {
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
}
std::size_t bytes_of(const model::Message& m) {
    std::size_t b = heap(m.text);
    b += m.reactions.capacity() * sizeof(model::Reaction) +
         m.files.capacity() * sizeof(model::FileInfo) +
         m.previews.capacity() * sizeof(model::LinkPreview);
    return b;
}

void report_memory() {
    auto c = tl::make_conversation(store(), kChannel, false);
    tl::refresh(c, store(), true, std::chrono::steady_clock::now());
    std::size_t rows =
        c.rows.capacity() * sizeof(tl::Row) + c.row_keys.capacity() * sizeof(tl::RowKey);
    for (const auto& row : c.rows) {
        if (const auto* m = std::get_if<tl::row::Message>(&row)) {
            rows += bytes_of(m->message) + heap(m->notice);
        } else if (const auto* d = std::get_if<tl::row::Day>(&row)) {
            rows += heap(d->label);
        }
    }
    const auto& entries = store().windows[kChannel].entries;
    std::size_t window = entries.size() * sizeof(Entry);
    for (const auto& e : entries) window += bytes_of(e.message);
    std::printf(
        "\nmemory per 1000 messages: rows %.0f KiB, the window's entries %.0f KiB (ratio %.2f)\n",
        rows / 1024.0 / (kMessages / 1000.0), window / 1024.0 / (kMessages / 1000.0),
        static_cast<double>(rows) / static_cast<double>(window));
}

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\ntime ratios (lower is faster)\n");
        if (const double r =
                ratio("BM_RefreshOneNewMessage/iterations:20", "BM_RefreshFreshPage/iterations:20"))
            std::printf("  refresh with one new message / refresh with a fresh page: %.2f\n", r);
        if (const double r = ratio("BM_ScrollFrames/iterations:300",
                                   "BM_Reference_PlainTextFrames/iterations:300"))
            std::printf("  scrolling frame / the same lines as plain text:            %.2f\n", r);
        report_memory();
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char name[] = "timeline_bench";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    if (auto failed = tamsel::ui::markup::register_fonts())
        std::fprintf(stderr, "%s\n", failed->c_str());
    tamsel::ui::markup::init_fonts();
    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
