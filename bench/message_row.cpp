// What a message row costs beyond its text: 1,000 messages with reactions, link previews,
// pictures and files, built from their copied models, measured at 720 px and painted, against
// the same 1,000 messages as plain-text rows (text only) in the same run.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/theme.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/message/message_row.hpp"

namespace {

namespace message = tamsel::ui::message;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

constexpr int kWidth = 720;
constexpr int kCount = 1000;
// Total seconds over all iterations, added up by run(). They are compared without dividing by a
// count, so both benchmarks must run the same number of iterations.
double g_plain = 0, g_varied = 0;

// Puts the kind in the first byte and n in the last four, high byte first: n = 300 ends in 1, 44.
// The kind keeps ids apart when numbers repeat: 1 is a user, 2 a message, 3 a channel, 4 a preview
// image and 5 an attached file.
template <class Id>
Id id_of(std::uint32_t n, std::uint8_t kind) {
    ids::UuidBytes b{};
    b[0] = kind;
    for (int i = 0; i < 4; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return Id(b);
}

// Entry i of both lists is the same message, with and without its extras, and both are shown
// against the one store.
struct Corpus {
    tamsel_core::store::Store store;
    std::vector<model::Message> varied, plain;
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus out;
        // Authors and mentions are drawn below 50 with the same kind, so each of them is found in
        // the store.
        for (std::uint32_t u = 0; u < 50; ++u) {
            model::User user;
            user.id = id_of<ids::UserId>(u, 1);
            user.name = "Person " + std::to_string(u) + " Surname";
            out.store.users[user.id] = user;
        }
        // Needs the loop above to have run, since begin() of an empty map cannot be read.
        out.store.me = out.store.users.begin()->second;
        static const char* kEmoji[] = {"👍", "🎉", "❤️", "😂", "👀", "🚀"};
        // The fixed seed repeats the same corpus on every run. Draws are taken in order, so an
        // added or removed next() changes all the messages after it.
        std::uint32_t seed = 11;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        for (std::uint32_t i = 0; i < kCount; ++i) {
            model::Message m;
            m.id = id_of<ids::MessageId>(i, 2);
            m.channel = id_of<ids::ChannelId>(1, 3);
            m.seq = i + 1;
            m.author = id_of<ids::UserId>(next() % 50, 1);
            m.created_at = 1'765'000'000'000 + i * 60'000;
            m.text = "The **build** passed on `main`, thanks <@" +
                     id_of<ids::UserId>(next() % 50, 1).to_string() +
                     "> — see https://example.test/run/" + std::to_string(i);
            // Copied before anything is attached, so the plain row keeps the same text, author and
            // time and the ratio shows the cost of the extras.
            out.plain.push_back(m);
            const int reactions = static_cast<int>(next() % 6);
            // Between 0 and 5 reactions, taken from the start of the list, so no emoji repeats
            // within a message and the index stays in range.
            for (int r = 0; r < reactions; ++r) m.reactions.push_back({kEmoji[r], {m.author}});
            if (next() % 3 == 0) {
                model::LinkPreview p;
                p.url = "https://example.test/run/" + std::to_string(i);
                p.site = "Example CI";
                p.title = "Run " + std::to_string(i) + " passed";
                p.description = "All 1,204 tests passed in 3 minutes and 12 seconds.";
                model::FileInfo image;
                image.id = id_of<ids::FileId>(i, 4);
                // Gives either a wide 1200 × 600 image or a tall 300 × 600 one, so previews come
                // in both proportions.
                image.width = next() % 2 ? 1200 : 300;
                image.height = 600;
                p.image = image;
                m.previews.push_back(p);
            }
            const int files = static_cast<int>(next() % 4);
            for (int f = 0; f < files; ++f) {
                model::FileInfo file;
                // Eight numbers are set aside per message and at most three are used, so ids never
                // collide: message 2 has 16 to 18 and message 3 starts at 24.
                file.id = id_of<ids::FileId>(i * 8 + static_cast<std::uint32_t>(f), 5);
                file.name = "report-" + std::to_string(f) + ".pdf";
                file.mime = "application/pdf";
                file.size = 123'456;
                // The first and third files carry dimensions and the second does not, so rows mix
                // files with and without a picture size.
                if (f % 2 == 0) {
                    file.width = 1600;
                    file.height = 900;
                }
                m.files.push_back(file);
            }
            if (next() % 4 == 0) {
                m.reply_count = 3;
                m.last_reply_at = m.created_at;
            }
            out.varied.push_back(std::move(m));
        }
        return out;
    }();
    return c;
}

// Builds, measures and paints every row of the list, the way a list that scrolls through all of
// them would.
void run(benchmark::State& state, const std::vector<model::Message>& messages, double& seconds) {
    // The corpus is already built by the time the clock starts, so generating it is not part of
    // the result.
    const auto& c = corpus();
    message::Env env;
    env.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    QImage canvas(kWidth, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        QPainter painter(&canvas);
        long height = 0;
        for (const auto& m : messages) {
            // A new model and row for each message and iteration, so nothing a row keeps from an
            // earlier measure or paint can be reused.
            message::Row row(
                message::make_model(c.store, m, tamsel_core::store::Delivery::Sent, true, false),
                nullptr);
            // Measuring comes first because its height sets the rectangle to paint. Each row is
            // painted at the top of the canvas, over the one before.
            const int h = row.measure(kWidth, env);
            row.paint(painter, QRect(0, 0, kWidth, h), std::nullopt, env);
            height += h;
        }
        // Ended before the clock is read, so finishing the painting counts towards the time.
        painter.end();
        benchmark::DoNotOptimize(height);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
}

void BM_Reference_PlainTextRows(benchmark::State& state) {
    run(state, corpus().plain, g_plain);
}
BENCHMARK(BM_Reference_PlainTextRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VariedRows(benchmark::State& state) {
    run(state, corpus().varied, g_varied);
}
// Must have the same iteration count as the plain rows: twice as many here would double the
// printed ratio.
BENCHMARK(BM_VariedRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char name[] = "message_row";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    tamsel::ui::markup::register_fonts();
    tamsel::ui::markup::init_fonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A benchmark that was filtered out leaves its total at 0, and then no ratio is printed.
    // Totals of 0.9 s and 0.3 s print 3.00x.
    if (g_plain > 0 && g_varied > 0)
        std::printf("varied message rows: %.2fx plain-text rows\n", g_varied / g_plain);
    return 0;
}
