// The group editor's member list with 10,000 people, one keystroke at a time (typing "ben o"
// and deleting it again): the search text changed, the list filtered, laid out and painted,
// against bare Qt filtering the same 10,000 names by a case-blind substring at each keystroke
// and painting the rows that fit. Also the editor opened, which orders the people. Offscreen,
// into the widget's own pixmap.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/theme.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/group_editor/group_editor.hpp"
#include "ui/markup/fonts.hpp"

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace g = tamsel::ui::group_editor;
using tamsel_core::client::Client;

constexpr int kPeople = 10000;
constexpr int kRow = 36;
// What a person types, one keystroke after another, and deletes again.
const char* const kKeystrokes[] = {"b", "be", "ben", "ben ", "ben o", "ben ", "ben", "be", "b", ""};

ids::UserId person(int n) {
    ids::UuidBytes b{};
    b[0] = 1;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return ids::UserId(b);
}

tamsel_core::store::Store& store() {
    static tamsel_core::store::Store s = [] {
        tamsel_core::store::Store out;
        const char* first[] = {"Ana", "Ben", "Chloé", "Dario", "Elif", "Femi", "Greta", "Hiro"};
        const char* last[] = {"Okafor", "Martin", "Rossi", "Kaya", "Lind", "Tanaka", "Berg"};
        for (int i = 0; i < kPeople; ++i) {
            model::User u;
            u.id = person(i);
            u.name = std::string(first[i % 8]) + " " + last[(i / 8) % 7] + " " + std::to_string(i);
            u.handle = std::string(first[i % 8]) + std::to_string(i);
            out.users[u.id] = u;
        }
        out.me = out.users[person(0)];
        return out;
    }();
    return s;
}

Client& client() {
    static Client c = Client::start_with_cache("http://127.0.0.1:9", "bench", std::nullopt);
    return c;
}

g::Options options() {
    g::Options o;
    o.read_store = [](const auto& read) { read(store()); };
    return o;
}

void BM_Reference_FilterNames(benchmark::State& state) {
    QStringList names;
    for (const auto& [id, u] : store().users) names.push_back(QString::fromStdString(u.name));
    QImage image(518, 220, QImage::Format_ARGB32_Premultiplied);
    const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 13);
    for (auto _ : state) {
        for (const char* keys : kKeystrokes) {
            const QString query = QString::fromUtf8(keys).trimmed();
            const QStringList shown =
                query.isEmpty() ? names : names.filter(query, Qt::CaseInsensitive);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            for (int i = 0; i < std::min<int>(7, static_cast<int>(shown.size())); ++i)
                painter.drawText(QRectF(44, i * kRow, 400, kRow), Qt::AlignVCenter, shown[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::size(kKeystrokes));
}
BENCHMARK(BM_Reference_FilterNames)->Unit(benchmark::kMillisecond);

// Each round starts from a change of the people, so that no list found before is kept.
void BM_Keystroke(benchmark::State& state) {
    g::GroupEditor editor(client(), std::nullopt, {{}, {}, {}, {person(0)}}, {}, options());
    editor.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        editor.set_query({});
        editor.people_changed();
        state.ResumeTiming();
        for (const char* keys : kKeystrokes) {
            editor.set_query(QString::fromUtf8(keys));
            benchmark::DoNotOptimize(editor.list()->viewport()->grab());
        }
    }
    state.SetItemsProcessed(state.iterations() * std::size(kKeystrokes));
}
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond);

// The editor opened, its people ordered and the list first painted.
void BM_Opened(benchmark::State& state) {
    for (auto _ : state) {
        g::GroupEditor editor(client(), std::nullopt, {{}, {}, {}, {person(0)}}, {}, options());
        benchmark::DoNotOptimize(editor.grab());
    }
    state.SetItemsProcessed(state.iterations() * kPeople);
}
BENCHMARK(BM_Opened)->Unit(benchmark::kMillisecond);

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double reference = real("BM_Reference_FilterNames");
        if (reference <= 0) return;
        std::printf("\ntime ratios to filtering 10,000 names in bare Qt (lower is faster)\n");
        std::printf("  a keystroke in the member search: %.2f\n", real("BM_Keystroke") / reference);
        std::printf("  the editor opened:                %.2f\n", real("BM_Opened") / reference);
    }
};

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "group_editor";
    tamsel_bench::OffscreenApp application(name);
    RatioReporter reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    client().shutdown();
    return 0;
}
