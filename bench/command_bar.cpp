// What one keystroke in the command bar costs: the model's rebuild for queries of one to six
// characters over a workspace of 10,000 people and 1,000 conversations (700 channels, 300
// direct and group conversations) and the action table, against a case-insensitive ASCII
// substring scan of the same labels (every name, handle, conversation and action label
// looked at once: the least any matcher must do). Also the empty query, a pasted text of
// 10,000 characters, the copy of the Store the bar takes when it opens, and the whole way of a
// keystroke in the real bar (offscreen): from the key event to the next painted frame of the
// results, with the bar alone and as the window shows it (in the overlay layer over a
// conversation), against the model's rebuild for the same queries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/theme.hpp"
#include "fixtures.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "ui/command_bar/command_bar.hpp"
#include "ui/command_bar/model.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/overlay/host.hpp"
#include "ui/rows/row_list.hpp"
#include "workspace.hpp"

namespace {

using tamsel_bench::bytes;
using tamsel_bench::contains_ascii_nocase;
using tamsel_bench::Paints;

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel::ui::command_bar::action_table;
using tamsel::ui::command_bar::Model;
using tamsel::ui::command_bar::Snapshot;

const tamsel_core::store::Store& store() {
    return tamsel_bench::large_store();
}

const Snapshot& snapshot() {
    static const Snapshot s = Snapshot::of(store());
    return s;
}

// The conversation under the bar: one channel whose window holds `messages` messages of one to
// four lines by a few people, a minute apart.
const ids::ChannelId kConversation(tamsel_bench::bytes(9, 1));
tamsel_core::store::Store conversation_store(int messages) {
    tamsel_core::store::Store st;
    for (unsigned i = 0; i < 4; ++i) {
        model::User u;
        u.id = ids::UserId(tamsel_bench::bytes(1, i));
        u.name = tamsel_bench::person_name(i);
        st.users.emplace(u.id, u);
    }
    st.me = st.users.at(ids::UserId(tamsel_bench::bytes(1, 0)));
    auto& w = st.windows[kConversation];
    w.loaded = true;
    w.has_more_before = true;
    w.generation = 1;
    const std::string line = "the release goes out after the review, once the build is green. ";
    for (int n = 0; n < messages; ++n) {
        model::Message m;
        m.id = ids::MessageId(tamsel_bench::bytes(3, static_cast<unsigned>(n)));
        m.channel = kConversation;
        m.seq = n + 1;
        m.author = ids::UserId(tamsel_bench::bytes(1, static_cast<unsigned>(n % 4)));
        m.created_at = 1709812800000 + n * 60000LL;
        for (int k = 0; k <= n % 7; ++k) m.text += line;
        w.entries.push_back(tamsel_core::store::Entry{m, tamsel_core::store::Delivery::Sent});
    }
    return st;
}

std::string query(std::int64_t length) {
    return std::string("martin").substr(0, static_cast<std::size_t>(length));
}

void BM_Reference_SubstringScan(benchmark::State& state) {
    const auto& s = snapshot();
    const auto table = action_table(s, std::nullopt);
    const auto q = query(state.range(0));
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& c : s.channels) hits += contains_ascii_nocase(c.label, q);
        for (const auto& [id, u] : s.users)
            hits += contains_ascii_nocase(u.name, q) || contains_ascii_nocase(u.handle, q);
        for (const auto& a : table) hits += contains_ascii_nocase(a.label, q);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_Reference_SubstringScan)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

void BM_Rebuild(benchmark::State& state) {
    Model m(std::nullopt, {});
    m.set_snapshot(snapshot());
    const auto q = query(state.range(0));
    for (auto _ : state) {
        m.rebuild(q);
        benchmark::DoNotOptimize(m.groups().data());
    }
}
BENCHMARK(BM_Rebuild)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

// Every channel shown in full: the rows made for all matches, not five.
void BM_RebuildExpanded(benchmark::State& state) {
    Model m(std::nullopt, {});
    m.set_snapshot(snapshot());
    m.input_changed("m");
    for (std::size_t i = 0; i < m.row_count(); ++i) {
        if (std::holds_alternative<tamsel::ui::command_bar::target::Expand>(m.row(i)->target)) {
            m.select(i);
            m.activate();
            break;
        }
    }
    for (auto _ : state) {
        m.rebuild("m");
        benchmark::DoNotOptimize(m.groups().data());
    }
}
BENCHMARK(BM_RebuildExpanded)->Unit(benchmark::kMicrosecond);

void BM_RebuildEmpty(benchmark::State& state) {
    Model m(std::nullopt, {});
    m.set_snapshot(snapshot());
    for (auto _ : state) {
        m.rebuild("");
        benchmark::DoNotOptimize(m.groups().data());
    }
}
BENCHMARK(BM_RebuildEmpty)->Unit(benchmark::kMicrosecond);

void BM_RebuildPastedPage(benchmark::State& state) {
    Model m(std::nullopt, {});
    m.set_snapshot(snapshot());
    const std::string q(10'000, 'x');
    for (auto _ : state) {
        m.rebuild(q);
        benchmark::DoNotOptimize(m.groups().data());
    }
}
BENCHMARK(BM_RebuildPastedPage)->Unit(benchmark::kMicrosecond);

void BM_SnapshotOnOpening(benchmark::State& state) {
    const auto& s = store();
    for (auto _ : state) benchmark::DoNotOptimize(Snapshot::of(s));
}
BENCHMARK(BM_SnapshotOnOpening)->Unit(benchmark::kMicrosecond);

// The keystrokes typed in turn: "martin" letter by letter, then erased again to the empty
// field.
struct Keystroke {
    int key;
    QString text;
    std::string query;  // the field's text after it
};
std::vector<Keystroke> keystrokes() {
    std::vector<Keystroke> out;
    const std::string word = "martin";
    for (std::size_t n = 1; n <= word.size(); ++n)
        out.push_back(
            {Qt::Key_A + (word[n - 1] - 'a'), QString(QChar(word[n - 1])), word.substr(0, n)});
    for (std::size_t n = word.size(); n-- > 0;)
        out.push_back({Qt::Key_Backspace, QString(), word.substr(0, n)});
    return out;
}

bool wait_for_paint(Paints& paints) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!paints.seen && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents();
    return paints.seen;
}

tamsel::ui::command_bar::Services bench_services() {
    tamsel::ui::command_bar::Services services;
    services.search = [](QObject*, std::string,
                         std::function<void(tamsel::ui::command_bar::Services::Messages)>) {};
    services.browse = [](QObject*,
                         std::function<void(tamsel::ui::command_bar::Services::Channels)>) {};
    services.snapshot = [] { return snapshot(); };
    return services;
}

// Types the keystrokes into the shown bar, one per iteration, each timed from the key event to
// the end of the frame that painted the results.
void type_into(benchmark::State& state, tamsel::ui::command_bar::CommandBar& bar) {
    bar.input()->setFocus();
    Paints paints(bar.list()->viewport());
    wait_for_paint(paints);
    const auto typed = keystrokes();
    std::vector<double> times;
    std::size_t next = 0, missed = 0;
    for (auto _ : state) {
        const auto& k = typed[next++ % typed.size()];
        paints.seen = false;
        const auto began = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, k.text);
        QCoreApplication::sendEvent(bar.input(), &press);
        QKeyEvent release(QEvent::KeyRelease, k.key, Qt::NoModifier, k.text);
        QCoreApplication::sendEvent(bar.input(), &release);
        if (!wait_for_paint(paints)) ++missed;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    if (bar.input()->text().toStdString() != typed[(next - 1) % typed.size()].query)
        state.SkipWithError(
            ("the field holds \"" + bar.input()->text().toStdString() + "\"").c_str());
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["p50_ms"] = times[times.size() / 2] * 1e3;
        state.counters["p90_ms"] = times[times.size() * 9 / 10] * 1e3;
    }
    state.counters["no_paint"] = static_cast<double>(missed);
}

// The bar alone in a window of its own.
void BM_KeystrokeToPaint(benchmark::State& state) {
    using namespace tamsel::ui::command_bar;
    CommandBar bar(bench_services(), std::nullopt, {}, [](tamsel::ui::overlay::OverlayEvent) {});
    bar.resize(kWidth, 560);
    bar.show();
    type_into(state, bar);
}
// Five runs at least, so that one run of the program gives medians (a busy machine stretches
// single runs).
BENCHMARK(BM_KeystrokeToPaint)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120)
    ->Repetitions(5)
    ->UseManualTime();

// The bar as the main window shows it: in the overlay layer, with its scrim and shadow, over a
// conversation of 400 messages at its end that fills the window.
void BM_KeystrokeToPaintOverConversation(benchmark::State& state) {
    using namespace tamsel::ui::command_bar;
    namespace tl = tamsel::ui::timeline;
    static const tamsel_core::store::Store conversation = conversation_store(400);
    QWidget window;
    window.resize(1280, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto c = tl::make_conversation(conversation, kConversation, false);
    tl::refresh(c, conversation, true, std::chrono::steady_clock::now());
    auto* timeline = new tl::TimelineWidget(std::move(c), &window);
    layout->addWidget(timeline);
    window.show();
    timeline->take(tl::Reset{tamsel::ui::rows::ToEnd{}});
    QApplication::processEvents();
    tamsel::ui::overlay::Host host(&window);
    CommandBar bar(bench_services(), std::nullopt, {}, [](tamsel::ui::overlay::OverlayEvent) {});
    host.show_view(tamsel::ui::overlay::OverlayType::CommandBar, &bar);
    // The bar has risen into place before the first keystroke.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (host.rise().moving() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents();
    type_into(state, bar);
    host.clear();
}
BENCHMARK(BM_KeystrokeToPaintOverConversation)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120)
    ->Repetitions(5)
    ->UseManualTime();

// The model's rebuilds for the same keystrokes, one after the other.
void BM_RebuildPerKeystroke(benchmark::State& state) {
    Model m(std::nullopt, {});
    m.set_snapshot(snapshot());
    const auto typed = keystrokes();
    std::size_t next = 0;
    for (auto _ : state) {
        m.rebuild(typed[next++ % typed.size()].query);
        benchmark::DoNotOptimize(m.groups().data());
    }
}
BENCHMARK(BM_RebuildPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(120)->Repetitions(5);

// Prints, after the usual table, each figure against its reference and in milliseconds.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "10,000 people, 1,000 conversations; rebuild per keystroke against the "
            "substring scan of the same labels (one frame is 16.7 ms):\n");
        for (int n = 1; n <= 6; ++n) {
            const double a = real("BM_Rebuild/" + std::to_string(n));
            const double b = real("BM_Reference_SubstringScan/" + std::to_string(n));
            if (a <= 0 || b <= 0) continue;
            std::printf("%d characters: %7.3f ms %6.2fx\n", n, a * 1e3, a / b);
        }
        for (const char* name : {"BM_RebuildExpanded", "BM_RebuildEmpty", "BM_RebuildPastedPage",
                                 "BM_SnapshotOnOpening"}) {
            if (ran(name)) std::printf("%-22s %7.3f ms\n", name, real(name) * 1e3);
        }
        const double rebuild = real("BM_RebuildPerKeystroke/iterations:120/repeats:5");
        const std::pair<const char*, const char*> typings[] = {
            {"BM_KeystrokeToPaint/iterations:120/repeats:5/manual_time", "the bar alone"},
            {"BM_KeystrokeToPaintOverConversation/iterations:120/repeats:5/manual_time",
             "over a conversation"},
        };
        for (const auto& [typed, where] : typings) {
            if (!ran(typed) || rebuild <= 0) continue;
            std::printf(
                "keystroke to painted results, %s: median %.2f ms, 90th percentile %.2f ms "
                "(%.2fx the rebuild of %.2f ms; goal 2x and 8 ms)\n",
                where, counter(typed, "p50_ms"), counter(typed, "p90_ms"),
                counter(typed, "p90_ms") / (rebuild * 1e3), rebuild * 1e3);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "command_bar_bench";
    tamsel_bench::OffscreenApp application(name);
    RatioReporter reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    return 0;
}
