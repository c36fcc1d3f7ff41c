// Switching conversations: showing another loaded conversation in the main window's place for
// it (the one shown leaves and is hidden, the other is placed and shown) until its first
// painted frame, against repainting the shown conversation without a switch; and the first
// visit of a channel (its screen made and painted) against such a switch, and the first visit
// as the program makes it: the channel chosen in the main window, with its sidebar and header
// bar, until the new rows are painted (median and 90th percentile). Measured on two
// timelines of 5,000 messages each, and on two whole conversation screens (header, timeline,
// typing line, composer) over the real engine and the development server, whose windows hold
// what the engine keeps of a channel. Then the resident memory after visiting 200 channels
// with the real views against the same visits with the stub views (the session's baseline),
// each in a fresh process of its own. Offscreen.
//
//   conversation_switch                    the benchmark; ratios and memory follow the table
//   conversation_switch --child=stub|app   one visit of 200 channels, used by the benchmark

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "app/dev_sign_in.hpp"
#include "app/theme.hpp"
#include "app/view_factory.hpp"
#include "dev_world.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "session/session.hpp"
#include "tamsel_devserver/dev_server.hpp"
#include "tamsel_testing/wait.hpp"
#include "testing/stub_views.hpp"
#include "ui/conversation/conversation_view.hpp"
#include "ui/conversation/timeline_widget.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/shell/main_window.hpp"
#include "ui/sidebar/order.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace tl = tamsel::ui::timeline;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace s = tamsel::session;
using tamsel_core::client::Client;
using tamsel_core::store::Delivery;
using tamsel_core::store::Entry;
using tamsel_core::store::Store;

constexpr int kMessages = 5000;
constexpr std::size_t kVisits = 200;
const QSize kWindow(900, 900);

// The main window's place for the conversation: shows one widget at a time; the one that
// leaves is hidden and unparented, as the window does it.
class Place : public QWidget {
  public:
    Place() : layout_(new QVBoxLayout(this)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        resize(kWindow);
        show();
    }
    void set(QWidget* w) {
        if (w == shown_) return;
        if (shown_) {
            layout_->removeWidget(shown_);
            shown_->hide();
            shown_->setParent(nullptr);
        }
        shown_ = w;
        w->setParent(this);
        layout_->addWidget(w);
        w->show();
    }
    QWidget* shown() const { return shown_; }

  private:
    QVBoxLayout* layout_;
    QWidget* shown_ = nullptr;
};

using tamsel_bench::Painted;

// Two timelines over a store of their own.
template <class Id>
Id id_of(std::uint8_t kind, int n) {
    ids::UuidBytes b{};
    b[0] = kind;
    std::memcpy(b.data() + 8, &n, sizeof n);
    return Id(b);
}

const char* const kWords[] = {"deploy", "the",   "release", "tomorrow", "review", "please",
                              "thanks", "build", "failed",  "again",    "looks",  "good",
                              "merge",  "after", "lunch",   "tonight"};

model::Message message(const ids::ChannelId& channel, int n, std::int64_t at) {
    model::Message m;
    m.id = id_of<ids::MessageId>(static_cast<std::uint8_t>(2 + channel.bytes()[15]), n);
    m.channel = channel;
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

ids::ChannelId local_channel(std::uint8_t n) {
    ids::UuidBytes b{};
    b[0] = 3;
    b[15] = n;
    return ids::ChannelId(b);
}

Store& local_store() {
    static Store st = [] {
        Store store;
        for (int i = 0; i < 3; ++i) {
            model::User u;
            u.id = id_of<ids::UserId>(1, i);
            u.name = i == 0 ? "Ana Alves" : i == 1 ? "Ben Brown" : "Cy Chen";
            store.users[u.id] = u;
        }
        store.me = store.users.begin()->second;
        const std::int64_t start = 1709812800000 - 30LL * 86400000;
        for (std::uint8_t c : {1, 2}) {
            auto& w = store.windows[local_channel(c)];
            w.loaded = true;
            w.has_more_before = true;
            w.generation = 1;
            for (int n = 0; n < kMessages; ++n)
                w.entries.push_back(
                    Entry{message(local_channel(c), n, start + n * 120000LL), Delivery::Sent});
        }
        return store;
    }();
    return st;
}

struct Timelines {
    Place place;
    std::unique_ptr<tl::TimelineWidget> views[2];
    Painted painted;
    Timelines() {
        for (int i = 0; i < 2; ++i) {
            const auto channel = local_channel(static_cast<std::uint8_t>(i + 1));
            auto c = tl::make_conversation(local_store(), channel, false);
            tl::refresh(c, local_store(), true, std::chrono::steady_clock::now());
            views[i] = std::make_unique<tl::TimelineWidget>(std::move(c));
            place.set(views[i].get());
            views[i]->take(tl::Reset{tamsel::ui::rows::ToEnd{}});
            painted.watch(views[i]->list().viewport());
            painted.wait();
        }
    }
    ~Timelines() {
        for (auto& v : views) {
            v->hide();
            v->setParent(nullptr);
        }
    }
};

void BM_SwitchTimelines(benchmark::State& state) {
    Timelines t;
    int next = 0;
    for (auto _ : state) {
        auto& view = *t.views[next];
        t.painted.watch(view.list().viewport());
        t.place.set(&view);
        t.painted.wait();
        next = 1 - next;
    }
}
BENCHMARK(BM_SwitchTimelines)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_Reference_RepaintTimeline(benchmark::State& state) {
    Timelines t;
    t.painted.watch(t.views[1]->list().viewport());
    for (auto _ : state) {
        t.place.update();
        t.views[1]->list().viewport()->update();
        t.painted.wait();
    }
}
BENCHMARK(BM_Reference_RepaintTimeline)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The development server's workspace, signed in as its first person.
class NoMedia : public s::Media {
  public:
    tamsel::ui::emoji::PictureHandle picture(const model::FileInfo&, std::uint32_t) override {
        return nullptr;
    }
};

struct World : tamsel_bench::DevWorld {
    NoMedia media;
};

// Kept for the whole run; its Qt parts are never destroyed after the application.
World& world() {
    static World& w = *new World;
    if (w.client) return w;
    tamsel_devserver::Config c;
    c.channels = 206;
    c.messages = 8000;
    tamsel_bench::start(
        w, c,
        [](const tamsel_core::store::Store& store) { return store.channels.size() >= kVisits; },
        30s);
    return w;
}

std::size_t entries_of(const Client& client, const ids::ChannelId& channel) {
    const auto store = client.store();
    const auto found = store->windows.find(channel);
    return found == store->windows.end() || !found->second.loaded ? 0
                                                                  : found->second.entries.size();
}

// The two channels with the most messages, each loaded as far back as the engine keeps.
struct Screens {
    Place place;
    std::unique_ptr<tl::ConversationScreen> views[2];
    Painted painted;
    std::size_t rows[2] = {0, 0};
    Screens() {
        auto& w = world();
        const auto& client = *w.client;
        std::vector<ids::ChannelId> order;
        {
            const auto store = client.store();
            order = tamsel::ui::sidebar::order(store->channels.states(), {});
        }
        for (int i = 0; i < 2; ++i) {
            s::ConversationSpec spec;
            spec.channel = order[static_cast<std::size_t>(i)];
            spec.placeholder = "Message";
            views[i] = std::make_unique<tl::ConversationScreen>(client, w.media, spec,
                                                                [](s::ConversationEvent) {});
            client.open_channel(spec.channel);
            place.set(views[i].get());
            std::size_t had = 0;
            for (int page = 0; page < 20; ++page) {
                tamsel_testing::wait_until(
                    [&] {
                        QCoreApplication::processEvents();
                        return entries_of(client, spec.channel) > had;
                    },
                    5s);
                const std::size_t now = entries_of(client, spec.channel);
                if (now == had || now >= tamsel_core::store::kWindowCap) break;
                had = now;
                client.load_older(spec.channel);
            }
            views[i]->refresh();
            views[i]->timeline().list().scroll_to(tamsel::ui::rows::ToEnd{});
            rows[i] = views[i]->conversation().rows.size();
            painted.watch(views[i]->timeline().list().viewport());
            views[i]->update();
            painted.wait();
        }
    }
    ~Screens() {
        for (auto& v : views) {
            v->hide();
            v->setParent(nullptr);
        }
    }
};

void BM_SwitchScreens(benchmark::State& state) {
    Screens t;
    int next = 0;
    for (auto _ : state) {
        auto& view = *t.views[next];
        t.painted.watch(view.timeline().list().viewport());
        t.place.set(&view);
        t.painted.wait();
        next = 1 - next;
    }
    state.counters["rows_a"] = static_cast<double>(t.rows[0]);
    state.counters["rows_b"] = static_cast<double>(t.rows[1]);
}
BENCHMARK(BM_SwitchScreens)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_Reference_RepaintScreen(benchmark::State& state) {
    Screens t;
    t.painted.watch(t.views[1]->timeline().list().viewport());
    for (auto _ : state) {
        t.place.update();
        t.views[1]->timeline().list().viewport()->update();
        t.painted.wait();
    }
}
BENCHMARK(BM_Reference_RepaintScreen)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The channels in the sidebar's order, at most 152: the first two are those the screens above
// show, the others are visited. Every first page of these is loaded before anything is timed,
// as the engine's cache holds them.
std::vector<ids::ChannelId> first_pages(const Client& client) {
    std::vector<ids::ChannelId> order;
    {
        const auto store = client.store();
        order = tamsel::ui::sidebar::order(store->channels.states(), {});
    }
    order.resize(std::min<std::size_t>(order.size(), 2 + 150));
    for (std::size_t i = 2; i < order.size(); ++i) {
        client.open_channel(order[i]);
        tamsel_testing::wait_until(
            [&] {
                QCoreApplication::processEvents();
                return entries_of(client, order[i]) > 0;
            },
            5s);
    }
    return order;
}

// The first visit of a channel whose first page the engine holds already: the screen is made,
// takes the page, is placed and painted once. Against switching back to a screen already made
// (BM_SwitchScreens). Each iteration visits another channel; the times of single visits give
// the median and the 90th percentile. What the screen does right after its first paint (the
// rows out of view are measured then) runs before the next visit, untimed, as while a person
// reads; its median is shown on its own.
void BM_FirstVisit(benchmark::State& state) {
    auto& w = world();
    const auto& client = *w.client;
    const std::vector<ids::ChannelId> order = first_pages(client);
    const std::size_t visits = order.size() - 2;
    Place place;
    Painted painted;
    std::vector<std::unique_ptr<tl::ConversationScreen>> made;
    std::vector<double> times, after;
    std::size_t next = 2;
    for (auto _ : state) {
        if (next >= 2 + visits) {
            state.SkipWithError("more iterations than channels");
            break;
        }
        s::ConversationSpec spec;
        spec.channel = order[next++];
        spec.placeholder = "Message";
        const auto began = std::chrono::steady_clock::now();
        auto view = std::make_unique<tl::ConversationScreen>(client, w.media, spec,
                                                             [](s::ConversationEvent) {});
        view->refresh();
        painted.watch(view->timeline().list().viewport());
        place.set(view.get());
        painted.wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        const auto painted_at = std::chrono::steady_clock::now();
        QCoreApplication::processEvents();
        after.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - painted_at).count());
        made.push_back(std::move(view));
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        std::sort(after.begin(), after.end());
        state.counters["p50_us"] = times[times.size() / 2] * 1e6;
        state.counters["p90_us"] = times[times.size() * 9 / 10] * 1e6;
        state.counters["after_us"] = after[after.size() / 2] * 1e6;
    }
    for (auto& v : made) {
        v->hide();
        v->setParent(nullptr);
    }
}
BENCHMARK(BM_FirstVisit)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

// The first visit as the program makes it: the channel chosen in the main window (its Session
// with the program's views, beside the sidebar and the header bar), until the new conversation's
// rows are painted. Each iteration visits a channel not shown before whose first page the engine
// holds; the times of single visits give the median and the 90th percentile.
void BM_FirstVisitInWindow(benchmark::State& state) {
    auto& w = world();
    const auto& client = *w.client;
    const std::vector<ids::ChannelId> order = first_pages(client);
    const std::size_t visits = order.size() - 2;
    tamsel::ui::shell::MainWindow window(client, tamsel::app::view_factory());
    window.resize(1280, 800);
    window.show();
    window.session().select(order[0]);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    Painted painted;
    std::vector<double> times;
    std::size_t next = 2;
    for (auto _ : state) {
        if (next >= 2 + visits) {
            state.SkipWithError("more iterations than channels");
            break;
        }
        const auto channel = order[next++];
        const auto began = std::chrono::steady_clock::now();
        window.session().select(channel);
        auto* screen = dynamic_cast<tl::ConversationScreen*>(
            window.session().conversations.at(channel)->widget());
        if (!screen) {
            state.SkipWithError("no conversation screen");
            break;
        }
        painted.watch(screen->timeline().list().viewport());
        painted.wait();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        // What follows the first paint runs before the next visit, as while a person reads.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["p50_us"] = times[times.size() / 2] * 1e6;
        state.counters["p90_us"] = times[times.size() * 9 / 10] * 1e6;
    }
}
BENCHMARK(BM_FirstVisitInWindow)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

// Resident memory now, in KiB.
long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// One visit of 200 channels; prints the resident memory before and after in KiB and the
// number of views on stdout. (The peak is no use here: Linux keeps it across exec, so a child
// would report its parent's.)
int child(const std::string& mode, const std::string& server) {
    static char name[] = "conversation_switch";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    if (auto failed = tamsel::ui::markup::register_fonts())
        std::fprintf(stderr, "%s\n", failed->c_str());
    tamsel::ui::markup::init_fonts();
    tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    auto outcome = tamsel::dev::sign_in(server, "ana@tamsel.test");
    auto* ok = std::get_if<tamsel::dev::Succeeded>(&outcome);
    if (!ok) return 2;
    auto client = Client::start_with_cache(ok->server, ok->token, std::nullopt);
    const bool up = tamsel_testing::wait_until(
        [&] {
            return client.status() == tamsel_core::client::kConnected &&
                   client.store()->channels.size() >= kVisits;
        },
        30s);
    if (!up) return 3;
    std::vector<ids::ChannelId> order;
    {
        const auto store = client.store();
        order = tamsel::ui::sidebar::order(store->channels.states(), {});
    }
    order.resize(std::min(order.size(), kVisits));
    Place place;
    QCoreApplication::processEvents();
    const long before = rss_kb();
    {
        s::Session session(client, mode == "app" ? tamsel::app::view_factory() : s::stub_factory());
        // As a person visits them: each conversation's first page arrives and is taken by its
        // view before the next one is chosen; the one left is no longer shown.
        for (const auto& channel : order) {
            session.select(channel);
            if (QWidget* shown = session.conversations.at(channel)->widget()) place.set(shown);
            tamsel_testing::wait_until(
                [&] {
                    QCoreApplication::processEvents();
                    return entries_of(client, channel) > 0;
                },
                5s);
        }
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        std::printf("%ld %ld %zu\n", before, rss_kb(), session.conversations.size());
        std::fflush(stdout);
        if (place.shown()) place.shown()->setParent(nullptr);
    }
    client.shutdown();
    return 0;
}

struct Visit {
    long before = 0, after = 0;
    std::size_t views = 0;
};

std::optional<Visit> visit(const char* self, const std::string& mode) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string child_arg = "--child=" + mode;
    const std::string server_arg = "--server=" + world().server->base_url();
    std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>(child_arg.c_str()),
                               const_cast<char*>(server_arg.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Visit v;
    if (std::sscanf(text.c_str(), "%ld %ld %zu", &v.before, &v.after, &v.views) != 3)
        return std::nullopt;
    return v;
}

void report_memory(const char* self) {
    const auto stub = visit(self, "stub");
    const auto app = visit(self, "app");
    if (!stub || !app) {
        std::printf("\nresident memory: a visiting process failed\n");
        return;
    }
    const auto line = [](const char* what, const Visit& v) {
        std::printf("  %-12s %zu views: %.1f MB before, %.1f MB after (+%.1f MB)\n", what, v.views,
                    v.before / 1024.0, v.after / 1024.0, (v.after - v.before) / 1024.0);
    };
    std::printf("\nresident memory after visiting %zu channels\n", kVisits);
    line("stub views", *stub);
    line("real views", *app);
    if (stub->after > stub->before && app->after > app->before)
        std::printf("  growth of the real views / growth of the stub views: %.2f\n",
                    static_cast<double>(app->after - app->before) /
                        static_cast<double>(stub->after - stub->before));
    std::printf("  resident after, real / stub: %.2f\n",
                static_cast<double>(app->after) / static_cast<double>(stub->after));
}

class RatioReporter : public tamsel_bench::Medians {
  public:
    explicit RatioReporter(const char* self) : self_(self) {}
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\ntime ratios (lower is faster)\n");
        const auto show = [&](const char* what, const std::string& a, const std::string& b) {
            if (const double r = ratio(a, b)) std::printf("  %s: %.2f\n", what, r);
        };
        show("switch to a timeline of 5,000 messages / repainting it in place",
             "BM_SwitchTimelines/iterations:200", "BM_Reference_RepaintTimeline/iterations:200");
        show("switch to another conversation screen / repainting it in place",
             "BM_SwitchScreens/iterations:200", "BM_Reference_RepaintScreen/iterations:200");
        const char* first = "BM_FirstVisit/iterations:100/manual_time";
        const double revisit = real("BM_SwitchScreens/iterations:200");
        if (ran(first) && revisit > 0)
            std::printf(
                "  first visit of a channel / switching back to a screen made before: %.2f "
                "(median %.1f us, 90th percentile %.1f us; then %.1f us after the paint)\n",
                counter(first, "p50_us") / (revisit * 1e6), counter(first, "p50_us"),
                counter(first, "p90_us"), counter(first, "after_us"));
        const char* in_window = "BM_FirstVisitInWindow/iterations:100/manual_time";
        if (ran(in_window))
            std::printf(
                "  first visit of a channel chosen in the main window: median %.1f us, 90th "
                "percentile %.1f us (goal at most 16 ms)\n",
                counter(in_window, "p50_us"), counter(in_window, "p90_us"));
        report_memory(self_);
    }

  private:
    const char* self_;
};

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string mode, server;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--child=", 0) == 0) mode = arg.substr(8);
        if (arg.rfind("--server=", 0) == 0) server = arg.substr(9);
    }
    if (!mode.empty()) return child(mode, server);

    static char name[] = "conversation_switch";
    tamsel_bench::OffscreenApp application(name);
    RatioReporter reporter(argv[0]);
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    if (world().client) world().client->shutdown();
    return 0;
}
