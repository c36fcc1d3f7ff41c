// The timeline of a long conversation (1,000 and 20,000 messages in the window): a refresh after
// one new message, one edited message and one reaction (the list splices rows in or replaces
// one) against a refresh after a fresh page (the list is reset) and against one frame of
// scrolling in 120 px steps; and that frame against drawing the same visible lines as plain
// text. A refresh after one change should cost about one frame whatever the length of the
// conversation. Also the memory the rows take per 1,000 messages, against the window's own
// entries. Offscreen, in a window-sized widget.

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
#include "offscreen_app.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/markup/fonts.hpp"

namespace {

namespace tl = tamsel::ui::timeline;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
using tamsel_core::store::Store;

// The benchmarks' registered names contain these lengths, and the reporter finds its results by
// those names. It builds most of them from the constants, but the last lookup spells out 20000.
constexpr int kShort = 1000;
constexpr int kLong = 20000;
constexpr int kStep = 120;
const QSize kWindow(800, 900);

// Makes the same id for the same kind and number in every run. The kind goes into byte 0 and the
// number into the bytes from 8 on, so a user and a message with the same number still get
// different ids.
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

// Everything but the time follows from n, so two windows hold the same text at the same positions.
// Every seventh message is by user 2 and the others go by n % 3: message 6 is by user 0, and
// message 7 by user 2 instead of 1. The text has 4 to 43 words; message 0 has a seed of 0 and so
// gets 4.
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
        // The word is picked from the upper bits because the low bits of such a generator repeat
        // after a few steps. The 16 in the next lines is the number of entries in kWords and has
        // to change with it.
        seed = seed * 1103515245u + 12345u;
        if (w) m.text += ' ';
        m.text += kWords[(seed >> 16) % 16];
    }
    return m;
}

// Builds a loaded window whose messages are two minutes apart, so a day holds 720 of them and the
// rows also get day separators. The 20,000 messages cover just under 28 days and so end before the
// fixed time that the start is counted back from.
Store make_store(int messages) {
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
    // The LL suffix matters: 30 days are 2,592,000,000 ms, more than a 32-bit int holds. The
    // offset of the last messages of the long window, about 2.4 billion ms, needs it too.
    const std::int64_t start = 1709812800000 - 30LL * 86400000;
    for (int n = 0; n < messages; ++n)
        w.entries.push_back(Entry{message(n, start + n * 120000LL), Delivery::Sent});
    return st;
}

// The workspace with a window of that many messages.
Store& store(int messages) {
    // Each length is built once and then shared by all benchmarks that ask for it, so a benchmark
    // that changes messages has to put them back before it returns. A map keeps its elements in
    // place, so the references handed out stay valid when another length is added.
    static std::map<int, Store> made;
    auto it = made.find(messages);
    if (it == made.end()) it = made.emplace(messages, make_store(messages)).first;
    return it->second;
}

tamsel_core::store::Entries& entries_of(int messages) {
    return store(messages).windows[kChannel].entries;
}

// The message of an entry, to change in place.
model::Message& change(Entry& e) {
    return e.edit();
}

// A shown timeline over the store's window, at its end.
struct Shown {
    Store& store;
    std::unique_ptr<tl::TimelineWidget> widget;
    // The function needs the leading :: because inside this struct the plain name means the
    // member.
    explicit Shown(int messages) : store(::store(messages)) {
        auto c = tl::make_conversation(store, kChannel, false);
        // The change this refresh returns is dropped: the widget is made from the conversation
        // already filled, and the Reset below makes it lay out everything from the end.
        tl::refresh(c, store, true, std::chrono::steady_clock::now());
        widget = std::make_unique<tl::TimelineWidget>(std::move(c));
        widget->resize(kWindow);
        widget->show();
        widget->take(tl::Reset{tamsel::ui::rows::ToEnd{}});
        QApplication::processEvents();
        // What follows the first paint: the rows around the viewport are measured.
        QApplication::processEvents();
    }
    void refresh() {
        // Brings the widget's own conversation up to date with the store and hands the resulting
        // change to the list. Asking for the placed rows afterwards, with the answer unused, keeps
        // the work of placing them inside the measured time.
        widget->take(
            tl::refresh(widget->conversation(), store, true, std::chrono::steady_clock::now()));
        widget->list().placed();
    }
};

void BM_RefreshOneNewMessage(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    Shown shown(messages);
    auto& entries = entries_of(messages);
    // Continues the numbering of the window: with 1,000 messages the last one is number 999, so
    // the first new one is 1,000 and gets the next seq, 1,001.
    int n = messages;
    for (auto _ : state) {
        state.PauseTiming();
        entries.push_back(
            Entry{message(n, entries.back().message().created_at + 60000), Delivery::Sent});
        ++n;
        state.ResumeTiming();
        shown.refresh();
    }
    // Takes the added messages off again, since the next benchmark of this length uses the same
    // store.
    entries.erase(entries.begin() + messages, entries.end());
    shown.refresh();
}
// The fixed count keeps the window near its nominal length, at most 1,020 messages for the short
// one. It also becomes part of the run's name, as "/iterations:20", which the reporter looks for.
BENCHMARK(BM_RefreshOneNewMessage)
    ->Arg(kShort)
    ->Arg(kLong)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A message in the middle of the conversation edited, back and forth.
void BM_RefreshOneEdit(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    Shown shown(messages);
    // With 1,000 messages this is number 500, far above the view, which rests at the end.
    auto& entry = entries_of(messages)[static_cast<std::size_t>(messages / 2)];
    const std::string text = entry.message().text;
    bool edited = false;
    for (auto _ : state) {
        state.PauseTiming();
        // Switching on each pass makes every refresh find a real change, and building on the saved
        // text keeps the message from growing.
        edited = !edited;
        auto& m = change(entry);
        m.text = edited ? text + " (again)" : text;
        m.edited_at = m.created_at + 1000;
        state.ResumeTiming();
        shown.refresh();
    }
    // Switching back to the old text leaves the edit time set, so both are restored here.
    change(entry).text = text;
    change(entry).edited_at.reset();
    shown.refresh();
}
BENCHMARK(BM_RefreshOneEdit)
    ->Arg(kShort)
    ->Arg(kLong)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A reaction added to and taken off a message in view.
void BM_RefreshOneReaction(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    Shown shown(messages);
    // The third message from the end, which is in view because the timeline is shown at its end.
    auto& entry = entries_of(messages)[static_cast<std::size_t>(messages - 3)];
    const auto who = id_of<ids::UserId>(1, 1);
    bool add = false;
    for (auto _ : state) {
        state.PauseTiming();
        add = !add;
        tamsel_core::store::set_reaction(change(entry), "tada", who, add);
        state.ResumeTiming();
        shown.refresh();
    }
    // After an odd number of passes the reaction is still there and has to come off the shared
    // store.
    if (add) tamsel_core::store::set_reaction(change(entry), "tada", who, false);
    shown.refresh();
}
BENCHMARK(BM_RefreshOneReaction)
    ->Arg(kShort)
    ->Arg(kLong)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_RefreshFreshPage(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    Shown shown(messages);
    auto& window = store(messages).windows[kChannel];
    for (auto _ : state) {
        // A new generation alone stands for a fresh page; the entries stay the same. It need not
        // be put back, because each Shown starts with a conversation of its own.
        ++window.generation;
        shown.refresh();
    }
}
BENCHMARK(BM_RefreshFreshPage)
    ->Arg(kShort)
    ->Arg(kLong)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// One frame after each 120 px step up from the end.
void BM_ScrollFrames(benchmark::State& state) {
    Shown shown(static_cast<int>(state.range(0)));
    auto& list = shown.widget->list();
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    auto* bar = list.verticalScrollBar();
    for (auto _ : state) {
        // Jumps back to the end once no full step is left above: 500 goes to 380, but 120 goes to
        // the maximum. The move is timed together with the painting, which render does at once
        // into the image.
        bar->setValue(bar->value() > kStep ? bar->value() - kStep : bar->maximum());
        list.viewport()->render(&frame);
    }
}
BENCHMARK(BM_ScrollFrames)->Arg(kShort)->Arg(kLong)->Unit(benchmark::kMicrosecond)->Iterations(300);

// The same visible lines as plain text: author and message, wrapped, for the rows in view.
void BM_Reference_PlainTextFrames(benchmark::State& state) {
    Shown shown(kLong);
    auto& list = shown.widget->list();
    QImage frame(list.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    auto* bar = list.verticalScrollBar();
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 14);
    const auto& rows = shown.widget->conversation().rows;
    for (auto _ : state) {
        state.PauseTiming();
        // Scrolling and placing the rows are left out of the time here, so only the drawing of the
        // text is measured.
        bar->setValue(bar->value() > kStep ? bar->value() - kStep : bar->maximum());
        const auto placed = list.placed();
        state.ResumeTiming();
        QPainter p(&frame);
        p.fillRect(frame.rect(), Qt::white);
        p.setFont(font);
        for (const auto& row : placed) {
            const auto* m =
                std::get_if<tl::row::Message>(&rows[static_cast<std::size_t>(row.index)]);
            // Rows that are not messages, such as day separators, are not drawn.
            if (!m) continue;
            p.drawText(row.rect.adjusted(60, 0, -16, 0), Qt::TextWordWrap,
                       QString::fromStdString(m->author_name() + "\n" + m->message.text));
        }
    }
}
BENCHMARK(BM_Reference_PlainTextFrames)->Unit(benchmark::kMicrosecond)->Iterations(300);

// Counts only what a string holds outside its own object. Up to 15 characters fit inside it and
// count as 0; a capacity of 31 counts as 32, with the terminator.
std::size_t heap(const std::string& s) {
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
}
// Leaves out the message object itself, which the callers account for by the size of what holds
// it. Strings inside reactions, files and previews are not followed.
std::size_t bytes_of(const model::Message& m) {
    std::size_t b = heap(m.text);
    b += m.reactions.capacity() * sizeof(model::Reaction) +
         m.files.capacity() * sizeof(model::FileInfo) +
         m.previews.capacity() * sizeof(model::LinkPreview);
    return b;
}

void report_memory() {
    auto c = tl::make_conversation(store(kLong), kChannel, false);
    tl::refresh(c, store(kLong), true, std::chrono::steady_clock::now());
    std::size_t rows =
        c.rows.held.capacity() * sizeof(tl::HeldRow) + c.rows.size() * sizeof(tl::Row) +
        c.row_keys.capacity() * sizeof(tl::RowKey) + c.sources.capacity() * sizeof(tl::RowSource);
    for (const auto& row : c.rows) {
        if (const auto* m = std::get_if<tl::row::Message>(&row)) {
            rows += bytes_of(m->message) + heap(m->notice);
        } else if (const auto* d = std::get_if<tl::row::Day>(&row)) {
            rows += heap(d->label);
        }
    }
    const auto& entries = entries_of(kLong);
    std::size_t window = entries.size() * sizeof(Entry);
    for (const auto& e : entries) window += bytes_of(e.message());
    // Bytes become KiB and are then divided by 20, the thousands of messages in the long window:
    // 20,480,000 bytes would print as 1000 KiB.
    std::printf(
        "\nmemory per 1000 messages: rows %.0f KiB, the window's entries %.0f KiB (ratio %.2f)\n",
        rows / 1024.0 / (kLong / 1000.0), window / 1024.0 / (kLong / 1000.0),
        static_cast<double>(rows) / static_cast<double>(window));
}

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\ntime ratios (lower is faster)\n");
        const char* const refreshes[][2] = {{"BM_RefreshOneNewMessage", "one new message"},
                                            {"BM_RefreshOneEdit", "one edited message"},
                                            {"BM_RefreshOneReaction", "one reaction"}};
        // A run's name is the function, the argument and the iteration count, joined by slashes,
        // so a changed Iterations call has to be repeated here. A ratio of zero prints no line.
        for (const int n : {kShort, kLong}) {
            const std::string frame = "BM_ScrollFrames/" + std::to_string(n) + "/iterations:300";
            const std::string fresh = "BM_RefreshFreshPage/" + std::to_string(n) + "/iterations:20";
            for (const auto& [name, what] : refreshes) {
                const std::string run =
                    std::string(name) + "/" + std::to_string(n) + "/iterations:20";
                if (const double r = ratio(run, frame))
                    std::printf("  %5d rows: refresh after %-18s / scrolling frame:   %6.2f\n", n,
                                what, r);
                if (const double r = ratio(run, fresh))
                    std::printf("  %5d rows: refresh after %-18s / fresh page:        %6.2f\n", n,
                                what, r);
            }
        }
        // A value near 1 means that the refresh costs the same whatever the length of the
        // conversation.
        for (const auto& [name, what] : refreshes) {
            const auto at = [&](int n) {
                return std::string(name) + "/" + std::to_string(n) + "/iterations:20";
            };
            if (const double r = ratio(at(kLong), at(kShort)))
                std::printf("  refresh after %-18s at %d rows / at %d rows: %6.2f\n", what, kLong,
                            kShort, r);
        }
        if (const double r = ratio("BM_ScrollFrames/20000/iterations:300",
                                   "BM_Reference_PlainTextFrames/iterations:300"))
            std::printf("  scrolling frame / the same lines as plain text (20000 rows): %.2f\n", r);
        report_memory();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Static and writable, because a Qt application needs its arguments to stay valid as long as
    // it lives.
    static char name[] = "timeline_bench";
    // Has to exist before the benchmarks run, since they create widgets.
    tamsel_bench::OffscreenApp application(name);
    RatioReporter reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    return 0;
}
