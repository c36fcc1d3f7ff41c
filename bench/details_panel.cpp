// The details panel with 5,000 members: the panel made, the members taken (copied out of the
// Store, laid out as rows) and its first paint, and a render of the open panel again; and the
// pins view with 100 pinned messages built and painted. Against a stock Qt list view of the same
// size taking the same names (or the pins' texts) out of the Store into a string list model and
// painting the rows it shows. Offscreen, into the widget's own pixmap.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QListView>
#include <QStringListModel>

#include "app/theme.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "tamsel_core/store/store.hpp"
#include "ui/details/details_panel.hpp"
#include "ui/markup/fonts.hpp"

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace d = tamsel::ui::details;
using tamsel_core::client::Client;

// The report lines in RatioReporter spell out 5,000 and 100 as plain text, so a change to either
// count has to be made there too.
constexpr int kMembers = 5000;
constexpr int kPins = 100;

// Builds a repeatable id from a kind byte and a number, so separate helpers can name the same
// person without sharing a table. The number goes into the last two bytes, high byte first: 4999
// is 0x1387 and is stored as 0x13, 0x87. Numbers above 65535 would wrap and repeat earlier ids.
template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return Id(b);
}

// Kind 3 keeps the channel's id apart from those of users (kind 1) and messages (kind 2).
const ids::ChannelId kChannel = id_of<ids::ChannelId>(3, 1);

// Filled once, on the first call, and then shared by the stock lists and the panels. A benchmark
// that changed it would alter the data of those run after it.
tamsel_core::store::Store& store() {
    static tamsel_core::store::Store s = [] {
        tamsel_core::store::Store out;
        const char* first[] = {"Ana", "Ben", "Chloé", "Dario", "Elif", "Femi", "Greta", "Hiro"};
        for (int i = 0; i < kMembers; ++i) {
            model::User u;
            u.id = id_of<ids::UserId>(1, i);
            u.name = std::string(first[i % 8]) + " Person" + std::to_string(i);
            // Persons 0, 7, 14 and so on up to 4998 get a status, 715 of the 5,000, so the rows
            // are not all alike.
            if (i % 7 == 0) u.status_text = "On holiday until Monday";
            out.users[u.id] = u;
        }
        // Has to follow the loop, since it copies person 0 as filled in there.
        out.me = out.users[id_of<ids::UserId>(1, 0)];
        model::ChannelState state;
        state.channel.id = kChannel;
        state.channel.kind = model::ChannelKind::Public;
        state.channel.name = "everyone";
        state.channel.topic = "The whole company, all in one place.";
        state.channel.member_count = kMembers;
        // Only the count is stored here; the messages themselves come from pins() and are handed
        // to the panel.
        state.pins = kPins;
        out.channels.upsert(state);
        return out;
    }();
    return s;
}

// Uses the same kind and numbers as store(), so each member is found among its users. Only person
// 3 has the second field set.
std::vector<tamsel_proto::rpc::Member> members() {
    std::vector<tamsel_proto::rpc::Member> out;
    for (int i = 0; i < kMembers; ++i) out.push_back({id_of<ids::UserId>(1, i), i == 3});
    return out;
}

std::vector<model::Message> pins() {
    std::vector<model::Message> out;
    for (int i = 0; i < kPins; ++i) {
        model::Message m;
        m.id = id_of<ids::MessageId>(2, i);
        m.channel = kChannel;
        m.seq = i + 1;
        // Forty authors take turns, so person 0 wrote messages 0, 40 and 80.
        m.author = id_of<ids::UserId>(1, i % 40);
        m.text = "The plan for **next week**: finish the review, then\n- ship it\n- tell everyone";
        // Messages are one minute apart, in milliseconds, and each is pinned one minute after it
        // was written.
        m.created_at = 1'700'000'000'000 + i * 60'000;
        m.pinned = model::Pin{id_of<ids::UserId>(1, 0), m.created_at + 60'000};
        out.push_back(std::move(m));
    }
    return out;
}

// Started on first use and shared by the panel benchmarks. The panels' data does not come through
// it: the store arrives by options(), the members and pins by direct calls.
Client& client() {
    static Client c = Client::start_with_cache("http://127.0.0.1:9", "bench", std::nullopt);
    return c;
}

d::PanelOptions options() {
    d::PanelOptions o;
    // Runs the reader at once on the shared store. The lambda captures nothing, and the store is
    // static, so it outlives the panels.
    o.read_store = [](const auto& read) { read(store()); };
    return o;
}

// The stock list, made, filled with `texts` and painted once at the panel's size.
struct StockList {
    // Declared before the view so that it is destroyed after it.
    QStringListModel model;
    QListView view;
    explicit StockList(const QStringList& texts) {
        const QFont font = tamsel::theme::pixel_font(tamsel::ui::markup::sans_family(), 13, 500);
        view.setFont(font);
        // Lets Qt assume one size for all the items instead of measuring each of the 5,000.
        view.setUniformItemSizes(true);
        view.setModel(&model);
        view.resize(380, 860);
        model.setStringList(texts);
    }
};

QStringList member_names() {
    QStringList names;
    const auto list = members();
    names.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& m : list)
        names.push_back(QString::fromStdString(store().users.at(m.user).name));
    return names;
}

void BM_Reference_StockListOfMembers(benchmark::State& state) {
    for (auto _ : state) {
        // The names are gathered inside the timed loop, because taking them out of the store is
        // part of what is compared.
        StockList list(member_names());
        benchmark::DoNotOptimize(list.view.grab());
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_Reference_StockListOfMembers)->Unit(benchmark::kMillisecond);

// The names taken again into the open list, as the panel's render takes the members again.
void BM_Reference_StockListTakenAgain(benchmark::State& state) {
    StockList list(member_names());
    // Painted once before timing, so the loop measures only the refill and repaint of an existing
    // view.
    benchmark::DoNotOptimize(list.view.grab());
    for (auto _ : state) {
        list.model.setStringList(member_names());
        benchmark::DoNotOptimize(list.view.grab());
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_Reference_StockListTakenAgain)->Unit(benchmark::kMillisecond);

void BM_Reference_StockListOfPins(benchmark::State& state) {
    const auto list = pins();
    for (auto _ : state) {
        QStringList texts;
        // The message text goes in as it stands, with its markup characters and line breaks; the
        // conversion to QString is timed, the making of the messages is not.
        for (const auto& m : list) texts.push_back(QString::fromStdString(m.text));
        StockList stock(texts);
        benchmark::DoNotOptimize(stock.view.grab());
    }
    state.SetItemsProcessed(state.iterations() * kPins);
}
BENCHMARK(BM_Reference_StockListOfPins)->Unit(benchmark::kMillisecond);

void BM_MembersBuiltAndFirstPaint(benchmark::State& state) {
    const auto list = members();
    for (auto _ : state) {
        // A new panel each round, so its construction, first paint and destruction all count.
        d::DetailsPanel panel(client(), kChannel, {}, options());
        panel.resize(380, 860);
        panel.take_members(list);
        benchmark::DoNotOptimize(panel.grab());
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_MembersBuiltAndFirstPaint)->Unit(benchmark::kMillisecond);

// A render of the open panel again, as every change of the channel list makes one.
void BM_MembersRender(benchmark::State& state) {
    d::DetailsPanel panel(client(), kChannel, {}, options());
    panel.resize(380, 860);
    // Members are taken and painted once outside the loop, matching the reference that takes its
    // names again.
    panel.take_members(members());
    benchmark::DoNotOptimize(panel.grab());
    for (auto _ : state) {
        panel.rerender();
        benchmark::DoNotOptimize(panel.grab());
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_MembersRender)->Unit(benchmark::kMillisecond);

void BM_PinsViewBuiltAndPainted(benchmark::State& state) {
    const auto list = pins();
    for (auto _ : state) {
        d::DetailsPanel panel(client(), kChannel, {}, options());
        panel.resize(380, 860);
        // The pins are handed over before the view is opened, so the grab has all 100 to show.
        panel.take_pins(list);
        panel.show_pins();
        benchmark::DoNotOptimize(panel.grab());
    }
    state.SetItemsProcessed(state.iterations() * kPins);
}
BENCHMARK(BM_PinsViewBuiltAndPainted)->Unit(benchmark::kMillisecond);

// Prints the usual console output, then divides each panel time by that of its stock list.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Looks times up by benchmark name, so renaming a benchmark function means changing the
        // strings below. With 30 ms against 20 ms it gives 1.50; a reference time that is not
        // above zero gives -1 instead of a division by zero.
        const auto ratio = [&](const char* name, const char* reference) {
            const double r = real(reference);
            return r > 0 ? real(name) / r : -1.0;
        };
        std::printf("\ntime ratios to a stock Qt list view of the same rows (lower is faster)\n");
        std::printf("  5,000 members, built and first painted: %.2f\n",
                    ratio("BM_MembersBuiltAndFirstPaint", "BM_Reference_StockListOfMembers"));
        std::printf("  5,000 members, rendered again:          %.2f\n",
                    ratio("BM_MembersRender", "BM_Reference_StockListTakenAgain"));
        std::printf("  pins view of 100 pins, built, painted:  %.2f\n",
                    ratio("BM_PinsViewBuiltAndPainted", "BM_Reference_StockListOfPins"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A writable array, as a string literal is const, and static so that it outlasts the
    // application object.
    static char name[] = "details_panel";
    // Must come before the benchmarks run, since Qt widgets need an application object to exist.
    tamsel_bench::OffscreenApp application(name);
    RatioReporter reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    // Stops the client while the application still exists; being static, it is destroyed only
    // after main returns. If no panel benchmark ran, this call is also what first starts it.
    client().shutdown();
    return 0;
}
