// What a list pays for texts that a server without caps may send: a paint of the channel
// browser whose 200 channels have 20 KB or 100 KB names and topics, the one-line text of a
// list row (cleaned, elided to its width, isolated) for names of those lengths, a paint of 30
// search results whose authors and channels have such names, and a paint of a directory page
// of a group with such a description; each against the same work for ordinary texts, measured
// in the same run and printed as a ratio. Then a message of a mebibyte against an ordinary one:
// its arrival (the row built, measured and painted at the end of a timeline) and a paint of a
// screenful from its middle.
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QImage>
#include <QPainter>

#include "app/theme.hpp"
#include "fixtures.hpp"
#include "medians.hpp"
#include "offscreen_app.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/server_frames.hpp"
#include "tamsel_testing/test_server.hpp"
#include "testing/stub_views.hpp"
#include "ui/browser/channel_browser.hpp"
#include "ui/directory/directory_list.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"
#include "ui/message/message_row.hpp"
#include "ui/search/body.hpp"
#include "ui/search/search_view.hpp"

namespace {

using tamsel_bench::bytes;

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace browser = tamsel::ui::browser;
namespace markup = tamsel::ui::markup;
namespace search = tamsel::ui::search;
namespace directory = tamsel::ui::directory;

// A text of about `length` bytes, ordinary for a length of 0.
std::string text(std::int64_t length, unsigned i, const char* ordinary) {
    if (length == 0) return ordinary + std::to_string(i);
    std::string out = "long-" + std::to_string(i) + "-";
    while (out.size() < static_cast<std::size_t>(length)) out += "word \xC3\xA9t\xC3\xA9 ";
    return out;
}

std::vector<model::Channel> channels(std::int64_t length) {
    std::vector<model::Channel> v;
    for (unsigned i = 0; i < 200; ++i) {
        model::Channel c;
        c.id = ids::ChannelId(bytes(2, i));
        c.kind = model::ChannelKind::Public;
        c.name = text(length, i, "team-");
        c.topic = text(length, i, "Where the team talks about ");
        c.member_count = 3 + i % 40;
        v.push_back(std::move(c));
    }
    return v;
}

void BM_BrowserPaint(benchmark::State& state) {
    browser::Services s;
    const auto shown = channels(state.range(0));
    s.browse = [&shown](QObject*, std::function<void(browser::Services::Channels)> done) {
        done(shown);
    };
    s.joined = [] { return std::unordered_set<ids::ChannelId>{}; };
    browser::ChannelBrowser view(std::move(s), {});
    view.resize(560, 620);
    view.show();
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        view.render(&painter);
    }
}
BENCHMARK(BM_BrowserPaint)->Arg(0)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_RowLine(benchmark::State& state) {
    const QFont font = tamsel::theme::pixel_font(markup::sans_family(), 13, 600);
    std::vector<std::string> names;
    for (unsigned i = 0; i < 20; ++i) names.push_back(text(state.range(0), i, "Maria Schmidt "));
    for (auto _ : state)
        for (const auto& name : names)
            benchmark::DoNotOptimize(markup::elided_line(font, markup::clean_line(name), 240));
}
BENCHMARK(BM_RowLine)->Arg(0)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// 30 results by 20 people in 20 channels, all named at the length; rows measured and painted as
// a scroll step does, the rows built once.
void BM_SearchRows(benchmark::State& state) {
    tamsel_core::store::Store store;
    for (unsigned i = 0; i < 20; ++i) {
        model::User u;
        u.id = ids::UserId(bytes(1, i));
        u.name = text(state.range(0), i, "Maria Schmidt ");
        store.users[u.id] = u;
        model::ChannelState c;
        c.channel.id = ids::ChannelId(bytes(2, i));
        c.channel.kind = model::ChannelKind::Public;
        c.channel.name = text(state.range(0), i, "team-");
        store.channels.upsert(c);
    }
    search::Results results;
    for (unsigned i = 0; i < 30; ++i) {
        model::Message m;
        m.id = ids::MessageId(bytes(3, i));
        m.channel = ids::ChannelId(bytes(2, i % 20));
        m.author = ids::UserId(bytes(1, i % 20));
        m.seq = i;
        m.text = "the release plan needs a review before Thursday";
        results.messages.push_back(std::move(m));
    }
    results.message_count = 30;
    tamsel::session::NullMedia media;
    search::Options options;
    options.read_store = [&store](const auto& read) { read(store); };
    auto client =
        tamsel_core::client::Client::start_with_cache("http://127.0.0.1:9", "bench", std::nullopt);
    {
        search::SearchView view(client, media, nullptr, std::move(options));
        view.set_query("plan", 0);
        view.take_results(std::move(results));
        auto& body = *view.body();
        constexpr int kWidth = search::kPanelWidth - 16;
        QImage image(kWidth, 600, QImage::Format_ARGB32_Premultiplied);
        for (auto _ : state) {
            QPainter painter(&image);
            for (int i = 0; i < body.row_count(); ++i) {
                const QRect rect(0, (i % 8) * 72, kWidth, body.measure(i, kWidth));
                body.paint(i, painter, rect);
            }
        }
    }
    client.shutdown();
}
BENCHMARK(BM_SearchRows)->Arg(0)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The page of a group whose description has the length, from a server that sends only its hello.
void BM_GroupPage(benchmark::State& state) {
    using tamsel_testing::MsgpackBuilder;
    const tamsel_testing::server_frames::Uuid me = bytes(1, 1);
    const tamsel_testing::server_frames::Uuid group = bytes(5, 1);
    const std::string description = text(state.range(0), 1, "Everyone who ships the app ");
    tamsel_testing::TestServer server;
    server.on_connection([&](tamsel_testing::Peer& peer) {
        MsgpackBuilder b;
        b.map(5).str("protocol").uint(1);
        b.str("me").map(3).str("id").bin(me).str("name").str("Me").str("handle").str("me");
        b.str("users").array(0).str("channels").array(0);
        b.str("groups").array(1).map(5).str("id").bin(group).str("handle").str("crew");
        b.str("name").str("Crew").str("description").str(description);
        b.str("members").array(1).bin(me);
        peer.send_binary(tamsel_testing::server_frames::frame("hello", b.take()));
    });
    auto client =
        tamsel_core::client::Client::start_with_cache(server.base_url(), "bench", std::nullopt);
    while (client.store()->groups.empty()) QCoreApplication::processEvents();
    {
        directory::DirectoryList list(client, nullptr);
        list.widget()->resize(1100, 700);
        list.widget()->show();
        list.show(directory::entry::Group{ids::GroupId(group)});
        auto* page = list.page();
        QImage image(page->size(), QImage::Format_ARGB32_Premultiplied);
        for (auto _ : state) {
            QPainter painter(&image);
            page->render(&painter);
        }
    }
    client.shutdown();
}
BENCHMARK(BM_GroupPage)->Arg(0)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A message of about `length` bytes of prose, ordinary for a length of 0.
tamsel::ui::message::Model message_model(std::int64_t length) {
    tamsel::ui::message::Model m;
    m.message.id = ids::MessageId(bytes(4, 1));
    m.message.author = ids::UserId(bytes(1, 1));
    m.message.created_at = 1'700'000'000'000;
    m.message.text = "the release goes out tomorrow after the review, thanks all. ";
    while (m.message.text.size() < static_cast<std::size_t>(length))
        m.message.text += "the release goes out tomorrow after the review, thanks all. ";
    return m;
}

constexpr int kMessageWidth = 720;
constexpr int kViewport = 800;

// Paints the row into a viewport whose top lies `top` px below the row's top, measuring again
// as the timeline does when the paint laid out more of the text.
void paint_row(tamsel::ui::message::Row& row, const tamsel::ui::message::Env& env, QImage& image,
               int top) {
    const int height = row.measure(kMessageWidth, env);
    {
        QPainter painter(&image);
        painter.setClipRect(image.rect());
        row.paint(painter, QRect(0, -top, kMessageWidth, height), std::nullopt, env);
    }
    if (row.take_resized()) benchmark::DoNotOptimize(row.measure(kMessageWidth, env));
}

// A message arrives at the end of the timeline: its row is built, measured and its end painted.
void BM_MessageArrival(benchmark::State& state) {
    const auto model = message_model(state.range(0));
    tamsel::ui::message::Env env;
    env.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    QImage image(kMessageWidth, kViewport, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        tamsel::ui::message::Row row(model, nullptr);
        const int height = row.measure(kMessageWidth, env);
        paint_row(row, env, image, std::max(0, height - kViewport));
    }
}
BENCHMARK(BM_MessageArrival)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A screenful of the message's middle painted again, as hover and scrolling nearby do.
void BM_MessagePaint(benchmark::State& state) {
    const auto model = message_model(state.range(0));
    tamsel::ui::message::Env env;
    env.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    QImage image(kMessageWidth, kViewport, QImage::Format_ARGB32_Premultiplied);
    tamsel::ui::message::Row row(model, nullptr);
    const int middle = std::max(0, row.measure(kMessageWidth, env) / 2 - kViewport / 2);
    paint_row(row, env, image, middle);
    for (auto _ : state) paint_row(row, env, image, middle);
}
BENCHMARK(BM_MessagePaint)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\ntime ratios to the same list with ordinary texts (lower is faster)\n");
        std::printf("  text      browser paint  row line  search rows  group page\n");
        for (const char* length : {"20000", "100000"}) {
            const auto at = [&](const char* name, const char* arg) {
                return std::string(name) + "/" + arg;
            };
            std::printf("  %-8s  %13.1f  %8.1f  %11.1f  %10.1f\n", length,
                        ratio(at("BM_BrowserPaint", length), at("BM_BrowserPaint", "0")),
                        ratio(at("BM_RowLine", length), at("BM_RowLine", "0")),
                        ratio(at("BM_SearchRows", length), at("BM_SearchRows", "0")),
                        ratio(at("BM_GroupPage", length), at("BM_GroupPage", "0")));
        }
        const auto ms = [&](const char* name) { return real(name) * 1e3; };
        std::printf("\na message of 1 MiB against an ordinary one\n");
        std::printf("  arrival  %8.2f ms against %6.3f ms  (%.0fx)\n",
                    ms("BM_MessageArrival/1048576"), ms("BM_MessageArrival/0"),
                    ratio("BM_MessageArrival/1048576", "BM_MessageArrival/0"));
        std::printf("  paint    %8.2f ms against %6.3f ms  (%.1fx)\n",
                    ms("BM_MessagePaint/1048576"), ms("BM_MessagePaint/0"),
                    ratio("BM_MessagePaint/1048576", "BM_MessagePaint/0"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "hostile_text";
    tamsel_bench::OffscreenApp application(name);
    RatioReporter reporter;
    tamsel_bench::run_benchmarks(argc, argv, &reporter);
    return 0;
}
