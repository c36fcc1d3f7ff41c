// What the search view costs per keystroke and per frame, each against a reference measured in
// the same run:
// - the excerpts of 300 results of 2 KB (the text made plain, then cut around the first match
//   with its marks) against one pass over the same bytes that collapses white space;
// - the filter suggestions for "from:" and "in:" values over 10,000 people and 1,000
//   conversations against one fuzzy pass (every person's name and every channel's name scored
//   once for the same text);
// - measuring and painting 300 message rows against plain two-line texts at the same place.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/theme.hpp"
#include "fixtures.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "testing/stub_views.hpp"
#include "ui/fuzzy/fuzzy.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/search/body.hpp"
#include "ui/search/filters.hpp"
#include "ui/search/search_view.hpp"
#include "ui/search/snippet.hpp"
#include "workspace.hpp"

namespace {

using tamsel_bench::bytes;

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace search = tamsel::ui::search;

// The item rates, the fixture and the row benchmarks count on this number; the labels printed at
// the end repeat it as text and don't follow a change.
constexpr int kResults = 300;

const tamsel_core::store::Store& store() {
    return tamsel_bench::large_store();
}

// 300 messages of about 2 KB with markup, the match somewhere past the middle.
const std::vector<model::Message>& messages() {
    // Built once, on the first call, and kept for the whole run, so the benchmarks that read it
    // work over the same texts.
    static const std::vector<model::Message> out = [] {
        std::vector<model::Message> v;
        const std::string words =
            "We went through the **onboarding** flow again and the copy on step two still "
            "reads long; the _empty states_ are better but the `sync` job fails now and then. ";
        for (int i = 0; i < kResults; ++i) {
            model::Message m;
            // With 300 messages neither modulo below wraps (299 * 13 is 3,887), so each message
            // has a channel number and an author number of its own.
            m.id = ids::MessageId(bytes(3, static_cast<unsigned>(i)));
            m.channel = ids::ChannelId(bytes(2, static_cast<unsigned>(i % 700)));
            m.author = ids::UserId(bytes(1, static_cast<unsigned>(i * 13 % 10'000)));
            m.seq = i;
            while (m.text.size() < 1200) m.text += words;
            // One copy of the words is 158 bytes. Eight copies, 1,264 bytes, are the first to pass
            // 1,200, so this line starts at byte 1,264; with its 34 bytes and five more copies the
            // text ends at 2,088. The searched words stand in this line alone.
            m.text += "- the release plan needs a review\n";
            while (m.text.size() < 2048) m.text += words;
            // One hour apart, newest first: the last message is 299 hours older than the first.
            m.created_at = 1'718'452'800'000 - static_cast<std::int64_t>(i) * 3'600'000;
            v.push_back(std::move(m));
        }
        return v;
    }();
    return out;
}

// Both words occur once in each text, in the release line, so a lost match would show as an
// excerpt without marks.
const std::vector<std::string> kWords = {"plan", "review"};

void BM_Reference_CollapseBytes(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t kept = 0;
        for (const auto& m : messages()) {
            std::string out;
            // The collapsed text can't be longer than its source, so this one allocation is
            // enough.
            out.reserve(m.text.size());
            bool space = false;
            for (const char c : m.text) {
                if (c == ' ' || c == '\n' || c == '\t') {
                    // A gap is only noted here and written when another character follows, so a
                    // run gives one space and the gaps at both ends give none: " a  b " becomes "a
                    // b".
                    space = !out.empty();
                    continue;
                }
                if (space) out += ' ';
                space = false;
                out += c;
            }
            kept += out.size();
        }
        // Uses the sum, so that the compiler can't drop the loop whose result nobody reads.
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * kResults);
}
BENCHMARK(BM_Reference_CollapseBytes)->Unit(benchmark::kMicrosecond);

void BM_Snippets(benchmark::State& state) {
    // Finds no name for any id, so no lookup of people is part of the measured time.
    const tamsel_proto::markup::NameOf name_of = [](const ids::UserId&) {
        return std::optional<std::string>();
    };
    for (auto _ : state) {
        std::size_t marks = 0;
        for (const auto& m : messages())
            marks +=
                search::snippet(search::plain_text(m.text, name_of), kWords, 280).ranges.size();
        benchmark::DoNotOptimize(marks);
    }
    state.SetItemsProcessed(state.iterations() * kResults);
}
BENCHMARK(BM_Snippets)->Unit(benchmark::kMicrosecond);

// The benchmark argument is an index into this array. A new value also needs a wider DenseRange at
// the three registrations and a higher bound in the reporter's loop.
const char* const kValues[] = {"", "m", "ma", "mar", "mart", "martin"};

void BM_Reference_FuzzyPass(benchmark::State& state) {
    // Fetched before the loop, so getting the store is not timed.
    const auto& s = store();
    const std::string q = kValues[state.range(0)];
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& [id, u] : s.users) hits += tamsel::ui::fuzzy::score(q, u.name).has_value();
        for (const auto& c : s.channels)
            hits += tamsel::ui::fuzzy::score(q, c.channel.name).has_value();
        benchmark::DoNotOptimize(hits);
    }
}
// Registers six runs named with "/0" to "/5" at the end; the reporter puts the same endings on the
// names to pair each suggestion run with its reference.
BENCHMARK(BM_Reference_FuzzyPass)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void suggest(benchmark::State& state, const char* key) {
    const auto& s = store();
    const std::string value = kValues[state.range(0)];
    // The token as it would stand at the start of a query, the 1 being the colon: for "from:mar"
    // the length is 4 + 1 + 3 = 8.
    const search::FilterToken token{key, 0, std::string(key).size() + 1 + value.size(), value};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            search::suggestions(s, token, tamsel::ui::clock::Local::system()).size());
}
void BM_SuggestFrom(benchmark::State& state) {
    suggest(state, "from");
}
BENCHMARK(BM_SuggestFrom)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
void BM_SuggestIn(benchmark::State& state) {
    suggest(state, "in");
}
BENCHMARK(BM_SuggestIn)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

constexpr int kWidth = search::kPanelWidth - 16;

void BM_Reference_PlainTwoLineRows(benchmark::State& state) {
    QImage image(kWidth, 600, QImage::Format_ARGB32_Premultiplied);
    std::vector<QString> texts;
    // Cut and converted before the timing, which leaves drawing alone in the loop. The texts are
    // plain ASCII, so a cut at byte 120 can't split a character.
    for (const auto& m : messages()) texts.push_back(QString::fromStdString(m.text.substr(0, 120)));
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 13);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        for (int i = 0; i < kResults; ++i) {
            // Eight places of 72 pixels, used in turn: row 9 is drawn over row 1 at y = 72. The
            // last place starts at 504 and its text ends at 568, so nothing falls outside the 600
            // pixels, where it would cost less.
            const int y = (i % 8) * 72;
            painter.drawText(QRectF(56, y + 8, 300, 18), Qt::AlignLeft, QStringLiteral("Someone"));
            painter.drawText(QRectF(56, y + 28, 300, 36), Qt::AlignLeft | Qt::TextWordWrap,
                             texts[static_cast<std::size_t>(i)]);
        }
    }
    state.SetItemsProcessed(state.iterations() * kResults);
}
BENCHMARK(BM_Reference_PlainTwoLineRows)->Unit(benchmark::kMillisecond);

// The view's rows taken afresh from 300 results, each measured and painted once.
void BM_RowsLayoutAndPaint(benchmark::State& state) {
    tamsel::session::NullMedia media;
    search::Options options;
    // Hands the view's reads to the fixture store, so what the rows look up there doesn't depend
    // on the client having loaded anything.
    options.read_store = [](const auto& read) { read(store()); };
    auto client =
        tamsel_core::client::Client::start_with_cache("http://127.0.0.1:9", "bench", std::nullopt);
    {
        // The inner block destroys the view before the client it was given is shut down.
        search::SearchView view(client, media, nullptr, std::move(options));
        view.set_query("release plan", 0);
        search::Results results;
        // A copy, because the results are moved into the view while the fixture must stay whole
        // for the other benchmarks.
        results.messages = messages();
        results.message_count = kResults;
        view.take_results(std::move(results));
        QImage image(kWidth, 600, QImage::Format_ARGB32_Premultiplied);
        auto& body = *view.body();
        for (auto _ : state) {
            // Inside the timed loop, so each iteration pays for making the rows as well as for
            // measuring and painting them.
            body.rebuild(true);
            image.fill(Qt::white);
            QPainter painter(&image);
            for (int i = 0; i < body.row_count(); ++i) {
                const int h = body.measure(i, kWidth);
                // The same eight places as in the reference, but with the measured height, which
                // may differ from 72.
                const QRect rect(0, (i % 8) * 72, kWidth, h);
                // Saving and restoring takes off the clip and any font or pen the row leaves set,
                // so one row can't change how the next is painted.
                painter.save();
                painter.setClipRect(rect);
                body.paint(i, painter, rect);
                painter.restore();
            }
        }
        state.SetItemsProcessed(state.iterations() * kResults);
    }
    client.shutdown();
}
BENCHMARK(BM_RowsLayoutAndPaint)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the ratios. The library calls Finalize after the last run, when the
// times of both sides of a ratio are known.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\ntime ratios to the reference of the same run (lower is faster)\n");
        // A ratio of zero counts as none, and its line is left out.
        if (const double r = ratio("BM_Snippets", "BM_Reference_CollapseBytes"))
            std::printf("  300 excerpts of 2 KB:             %.2f\n", r);
        for (int i = 0; i < 6; ++i) {
            const auto arg = std::string("/").append(std::to_string(i));
            const double ref = real("BM_Reference_FuzzyPass" + arg);
            // Guards the two divisions below.
            if (ref <= 0) continue;
            std::printf("  suggestions for \"%s\": from: %.2f  in: %.2f\n", kValues[i],
                        real("BM_SuggestFrom" + arg) / ref, real("BM_SuggestIn" + arg) / ref);
        }
        if (const double r = ratio("BM_RowsLayoutAndPaint", "BM_Reference_PlainTwoLineRows"))
            std::printf("  300 rows built, measured, painted: %.2f\n", r);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // An array that can be written to, as Qt takes its arguments as char*, and static, so it
    // outlives the application.
    static char name[] = "search_bench";
    // Made before any benchmark runs, since fonts, text drawing and widgets need a living
    // application.
    tamsel_bench::OffscreenApp application(name);
    RatioReporter reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    return 0;
}
