// What a list pays for texts that a server without caps may send: a paint of the channel
// browser whose 200 channels have 20 KB or 100 KB names and topics, and the one-line text of a
// list row (cleaned, elided to its width, isolated) for names of those lengths, each against
// the same work for ordinary texts, measured in the same run and printed as a ratio.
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
#include "ui/browser/channel_browser.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/line_text.hpp"

namespace {

using tamsel_bench::bytes;

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace browser = tamsel::ui::browser;
namespace markup = tamsel::ui::markup;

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

class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\ntime ratios to the same list with ordinary texts (lower is faster)\n");
        std::printf("  text      browser paint  row line\n");
        for (const char* length : {"20000", "100000"}) {
            const auto at = [&](const char* name, const char* arg) {
                return std::string(name) + "/" + arg;
            };
            std::printf("  %-8s  %13.1f  %8.1f\n", length,
                        ratio(at("BM_BrowserPaint", length), at("BM_BrowserPaint", "0")),
                        ratio(at("BM_RowLine", length), at("BM_RowLine", "0")));
        }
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
