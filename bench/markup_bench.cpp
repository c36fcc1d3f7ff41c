// How fast the inline markup scanner reads text: ordinary chat prose against one-line inputs
// built to make a naive scanner quadratic (openers that never close), with cmark-gfm parsing
// the same prose as the reference. The ratios at the end are what to watch: the adversarial
// inputs should stay within a small factor of prose, and prose should scan faster than
// cmark-gfm parses it. Under a loaded machine, compare with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <cmark-gfm.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "markup_corpora.hpp"
#include "medians.hpp"
#include "tamsel_proto/markup.hpp"

namespace {

namespace markup = tamsel_proto::markup;

constexpr std::size_t kSize = 64 * 1024;

const std::string& prose() {
    static const std::string text = markup_corpora::prose(kSize);
    return text;
}

const std::map<std::string, std::string>& inputs() {
    static const std::map<std::string, std::string> all = markup_corpora::inputs(kSize);
    return all;
}

void scan_input(benchmark::State& state, const std::string& name) {
    const std::string& text = inputs().at(name);
    std::vector<markup::Span> spans;
    for (auto _ : state) {
        spans.clear();
        markup::scan(text, 0, text.size(), spans);
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// What a conversation view does with a message: blocks, then the inline scan of each block
// on the whole text, as the views hand stretches over.
void blocks_and_scan(benchmark::State& state, const std::string& text) {
    std::vector<markup::Span> spans;
    for (auto _ : state) {
        spans.clear();
        for (const markup::Block& b : markup::blocks(text)) {
            if (const auto* p = std::get_if<markup::Block::Paragraph>(&b.value)) {
                markup::scan(text, p->range.start, p->range.end, spans);
            } else if (const auto* l = std::get_if<markup::Block::List>(&b.value)) {
                for (const auto& item : l->items)
                    markup::scan(text, item.range.start, item.range.end, spans);
            } else if (const auto* q = std::get_if<markup::Block::Quote>(&b.value)) {
                for (const auto& r : q->lines) markup::scan(text, r.start, r.end, spans);
            }
        }
        benchmark::DoNotOptimize(spans.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BlocksAndScan_prose(benchmark::State& state) {
    blocks_and_scan(state, prose());
}
BENCHMARK(BM_BlocksAndScan_prose);

// Thousands of short paragraphs whose openers never close: each block's look-ahead must stop
// at the block's end.
void BM_BlocksAndScan_star_x_paragraphs(benchmark::State& state) {
    static const std::string text = markup_corpora::star_x_paragraphs(kSize);
    blocks_and_scan(state, text);
}
BENCHMARK(BM_BlocksAndScan_star_x_paragraphs);

void BM_Reference_CmarkGfm_prose(benchmark::State& state) {
    const std::string& text = prose();
    for (auto _ : state) {
        cmark_node* doc = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(doc);
        cmark_node_free(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Reference_CmarkGfm_prose);

// Prints the console table, then the figures the scanner is judged by: how much longer a byte
// of each adversarial line takes than a byte of prose (at most 4), and how many times as fast
// as cmark-gfm prose is scanned (at least 10).
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto rate = [&](const std::string& name) { return counter(name, "bytes_per_second"); };
        double prose = rate("BM_Scan/prose");
        double cmark = rate("BM_Reference_CmarkGfm_prose");
        if (prose <= 0) return;
        fmt::print("\ntime a byte takes against a byte of prose (at most 4)\n");
        for (const auto& [name, text] : inputs()) {
            (void)text;
            if (name == "prose") continue;
            double r = rate("BM_Scan/" + name);
            if (r > 0) fmt::print("  scan {:<13} / scan prose: {:.2f}\n", name, prose / r);
        }
        double full = rate("BM_BlocksAndScan_prose");
        double paragraphs = rate("BM_BlocksAndScan_star_x_paragraphs");
        if (full > 0 && paragraphs > 0) {
            fmt::print("  blocks+scan star_x paragraphs / blocks+scan prose: {:.2f}\n",
                       full / paragraphs);
        }
        if (cmark > 0) {
            fmt::print("\nspeed against cmark-gfm parsing the same prose (at least 10)\n");
            fmt::print("  scan prose: {:.2f}\n", prose / cmark);
            if (full > 0) fmt::print("  blocks+scan prose: {:.2f}\n", full / cmark);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [name, text] : inputs()) {
        (void)text;
        benchmark::RegisterBenchmark(("BM_Scan/" + name).c_str(),
                                     [name = name](benchmark::State& s) { scan_input(s, name); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
