// A thousand avatars, as a long list of people paints them: each one's look (colour index,
// initials by ICU's upper-case mapping, badge) and its painting, one in ten with the
// do-not-disturb badge, against bare Qt painting the same number of rounded squares with a
// two-letter text in the same font. Offscreen, into an image of a window's size.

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
#include "ui/avatar/avatar.hpp"
#include "ui/markup/fonts.hpp"

namespace {

// Also multiplies the iteration count in SetItemsProcessed, so the reported rate is per avatar.
// The labels printed at the end spell out 1000 themselves and must be changed along with it.
constexpr int kAvatars = 1000;
constexpr double kSize = 32;

// Built on the first call and kept until exit. The benchmarks fetch it before their timed loops,
// so building the list is never measured.
std::vector<tamsel_proto::model::User>& people() {
    static std::vector<tamsel_proto::model::User> all = [] {
        // Mixed on purpose of the initials: one letter whose full upper-case form is two (sharp s
        // gives SS), stray spaces, lower case, Cyrillic, and an empty name.
        const char* names[] = {"Ada Lovelace",
                               "Grace Hopper",
                               "\u00df",
                               "Katherine Johnson",
                               "  margaret   hamilton ",
                               "\u0430\u0434\u0430 \u0431\u0430\u0439",
                               "Edsger W. Dijkstra",
                               ""};
        std::vector<tamsel_proto::model::User> out;
        for (int i = 0; i < kAvatars; ++i) {
            tamsel_proto::model::User user;
            tamsel_proto::ids::UuidBytes bytes{};
            for (std::size_t b = 0; b < bytes.size(); ++b) {
                // The cast keeps the value modulo 256: person 7 starts with 259 - 256 = 3. Ids
                // therefore repeat after 256 people, and since 256 is a multiple of 8, the name
                // repeats with the id.
                bytes[b] = static_cast<std::uint8_t>(i * 37 + b * 11);
            }
            user.id = tamsel_proto::ids::UserId(bytes);
            // The divisor must match the length of the names array; each name serves 125 of the
            // 1000 people.
            user.name = names[i % 8];
            out.push_back(std::move(user));
        }
        return out;
    }();
    return all;
}

// A grid of 32 columns, 40 apart, fills the 1280 pixel width. Rows are 24 apart, less than the 32
// pixel square, so neighbouring rows overlap but all 1000 fit: number 999 lands at (280, 744) and
// ends at 776 of 800.
QPointF place(int i) {
    return {static_cast<double>(i % 32) * 40, static_cast<double>(i / 32) * 24};
}

void BM_Reference_RoundedSquaresWithText(benchmark::State& state) {
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    const auto& p = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 12, 600);
    // One fixed text for every square, so the reference carries no cost for deriving initials.
    const QString text = QStringLiteral("AL");
    for (auto _ : state) {
        image.fill(Qt::white);
        // Lives for one iteration, so painting has ended before the next fill touches the image.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font);
        for (int i = 0; i < kAvatars; ++i) {
            const QRectF box(place(i), QSizeF(kSize, kSize));
            // Switched off for the square, which would otherwise get an outline, and set again
            // below because drawText draws with the pen.
            painter.setPen(Qt::NoPen);
            painter.setBrush(p.avatar_cyan.color());
            painter.drawRoundedRect(box, 6, 6);
            painter.setPen(p.on_avatar_cyan.color());
            painter.drawText(box, Qt::AlignCenter, text);
        }
    }
    state.SetItemsProcessed(state.iterations() * kAvatars);
}
BENCHMARK(BM_Reference_RoundedSquaresWithText)->Unit(benchmark::kMillisecond);

void BM_Avatars(benchmark::State& state) {
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    const auto& p = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    const auto& all = people();
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int i = 0; i < kAvatars; ++i) {
            const auto& user = all[static_cast<std::size_t>(i)];
            // Computed anew for each avatar inside the timed loop. The last argument is true for
            // 0, 10, ... 990, which is 100 of the 1000.
            const auto look = tamsel::ui::avatar::look(p, &user, user.id, kSize, i % 10 == 0);
            tamsel::ui::avatar::paint(painter, place(i), look);
        }
    }
    state.SetItemsProcessed(state.iterations() * kAvatars);
}
BENCHMARK(BM_Avatars)->Unit(benchmark::kMillisecond);

// The look alone: what a row costs before it paints.
void BM_AvatarLooks(benchmark::State& state) {
    const auto& p = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    const auto& all = people();
    for (auto _ : state) {
        for (int i = 0; i < kAvatars; ++i) {
            const auto& user = all[static_cast<std::size_t>(i)];
            // Keeps the compiler from dropping a look whose result is otherwise unused.
            benchmark::DoNotOptimize(
                tamsel::ui::avatar::look(p, &user, user.id, kSize, i % 10 == 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * kAvatars);
}
BENCHMARK(BM_AvatarLooks)->Unit(benchmark::kMillisecond);

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Looked up by the registered function name, so renaming a benchmark means changing its
        // string here too.
        const double reference = real("BM_Reference_RoundedSquaresWithText");
        // Without a positive reference time there is nothing to divide by, and only the usual
        // table appears.
        if (reference <= 0) return;
        std::printf("\ntime ratios to the bare-Qt reference (lower is faster)\n");
        // With 4 ms for the reference and 6 ms for the avatars this prints 1.50.
        std::printf("  1000 avatars, look and paint: %.2f\n", real("BM_Avatars") / reference);
        std::printf("  1000 avatar looks only:       %.2f\n", real("BM_AvatarLooks") / reference);
    }
};

}  // namespace

// The platform is chosen before the application object is constructed, because Qt reads the
// variable then; fonts follow, as Qt's font database needs that object.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps referring to its argc and argv, so they must outlive the application. Its own pair
    // leaves the real command line to the benchmark library.
    static char name[] = "avatar_bench";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QGuiApplication application(qt_argc, qt_argv);
    // A failure is only printed; the benchmarks still run.
    if (auto failed = tamsel::ui::markup::register_fonts())
        std::fprintf(stderr, "%s\n", failed->c_str());
    tamsel::ui::markup::init_fonts();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
