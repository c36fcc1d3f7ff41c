// What drawing message text costs: 10,000 chat messages through the renderer (blocks, runs,
// one QTextLayout per paragraph) laid out at 600 px, against QTextLayout of the same messages'
// plain text with their emoji; the code highlighter over 1 MB of code against a byte-by-byte copy
// of it; and a hostile 64 KiB single line per byte against the chat prose per byte.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTextLayout>

#include "app/theme.hpp"
#include "medians.hpp"
#include "ui/emoji/text.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/markup/highlight.hpp"
#include "ui/markup/markup.hpp"

namespace {

namespace markup = tamsel::ui::markup;
namespace hl = tamsel::ui::highlight;

// The plain reference, the renderer and the hostile line are all wrapped at this one width, so
// their times can be divided by each other.
constexpr double kWidth = 600;

// Deterministic chat lines: plain sentences with emphasis, code, links, mentions, shortcodes
// and now and then a second paragraph or a list.
const std::vector<std::string>& messages() {
    // Built on the first call and shared afterwards. The benchmarks reach it through prose_bytes()
    // before their loops start, so building the corpus is never timed.
    static const std::vector<std::string> all = [] {
        static const char* kWords[] = {"deploy", "the",    "release", "tomorrow", "review",
                                       "please", "thanks", "build",   "failed",   "again",
                                       "looks",  "good",   "merge",   "after",    "lunch"};
        std::vector<std::string> out;
        // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same corpus on every
        // run. From 7 the first draw is 3429651764.
        std::uint32_t seed = 7;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        for (int i = 0; i < 10000; ++i) {
            std::string m;
            // Between 6 and 35 words. The first draw leaves 14 when divided by 30, so the first
            // message has 20 words.
            const int words = 6 + static_cast<int>(next() % 30);
            for (int w = 0; w < words; ++w) {
                if (w) m += ' ';
                // Each word takes two draws, one for the word and one for its markup. The first is
                // spent even where a mention or shortcode replaces the word, so adding or removing
                // a draw changes all the text after it.
                const char* word = kWords[next() % 15];
                // Six of the 24 outcomes add markup, a mention or a shortcode; the other 18 leave
                // the word plain.
                switch (next() % 24) {
                    case 0:
                        m += std::string("**") + word + "**";
                        break;
                    case 1:
                        m += std::string("_") + word + "_";
                        break;
                    case 2:
                        m += std::string("`") + word + "`";
                        break;
                    case 3:
                        m += "<https://example.com/" + std::string(word) + "|" + word + ">";
                        break;
                    case 4:
                        m += "<@0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b>";
                        break;
                    case 5:
                        m += ":thumbsup:";
                        break;
                    default:
                        m += word;
                }
            }
            // Messages 0, 10, 20 and so on get this tail, 1,000 in all. The blank line ends the
            // paragraph, so these have more than one block to lay out.
            if (i % 10 == 0) m += "\n\n- one item\n- another item";
            out.push_back(std::move(m));
        }
        return out;
    }();
    return all;
}

markup::Context context() {
    markup::Context ctx;
    ctx.font = {markup::sans_family(), {}, 400, false};
    ctx.id = QStringLiteral("m-0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a01");
    ctx.palette = &tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    // Any id gets the same name, so mentions need no user store and a lookup adds almost nothing
    // to the time.
    ctx.names = [](const auto&) { return std::optional<std::string>("Mara"); };
    // Reads through the palette pointer, so it must come after the line that sets it.
    ctx.color = ctx.palette->text;
    return ctx;
}

// Runs the work once an iteration; the bytes are what one iteration takes in.
template <class F>
void timed(benchmark::State& state, double bytes, F&& work) {
    // Setup belongs in the caller, before this loop, because everything inside work is timed.
    for (auto _ : state) work();
    state.SetBytesProcessed(
        static_cast<std::int64_t>(static_cast<double>(state.iterations()) * bytes));
}

// Counts the source bytes, markup included. The renderer and the plain reference both report
// throughput against this figure, although the reference lays out converted text.
double prose_bytes() {
    double total = 0;
    for (const auto& m : messages()) total += static_cast<double>(m.size());
    return total;
}

// The plain strings are prepared before timing, so the reference pays for layout alone, while
// BM_Body also pays for building each body from its source.
void BM_Reference_PlainQTextLayout(benchmark::State& state) {
    std::vector<QString> plain;
    for (const auto& m : messages())
        plain.push_back(QString::fromStdString(
            tamsel::ui::emoji::replace_shortcodes(tamsel_proto::markup::plain_inline(m, {}))));
    const QFont font = tamsel::theme::pixel_font(markup::sans_family(), 14);
    timed(state, prose_bytes(), [&] {
        double height = 0;
        for (const auto& text : plain) {
            QTextLayout layout(text, font);
            layout.beginLayout();
            // createLine() returns an invalid line once the text is used up. The width must be set
            // before the next call, because it decides how much text this line takes.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(kWidth);
                // A fixed height per line, so a text of three lines adds 63. The sum mainly gives
                // the loop a result to keep.
                height += 21;
            }
            layout.endLayout();
        }
        benchmark::DoNotOptimize(height);
    });
}
// Google Benchmark adds "/iterations:5" to the name, and main looks the result up by that full
// name. Change the count here and the lookups there together.
BENCHMARK(BM_Reference_PlainQTextLayout)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Body(benchmark::State& state) {
    const auto ctx = context();
    timed(state, prose_bytes(), [&] {
        double height = 0;
        for (const auto& m : messages()) height += markup::body(ctx, m)->layout(kWidth);
        benchmark::DoNotOptimize(height);
    });
}
BENCHMARK(BM_Body)->Unit(benchmark::kMillisecond)->Iterations(5);

const std::string& code() {
    static const std::string all = [] {
        // The chunk mixes line and block comments, a lifetime, character and string literals,
        // escapes and a suffixed hex number, so the scan meets many kinds of token. Whole chunks
        // are appended, so the text ends at a chunk boundary just past 1 MiB.
        const std::string chunk =
            "// Counts the words of a line.\n"
            "fn count<'a>(text: &'a str) -> Option<usize> {\n"
            "    let n = text.split(' ').filter(|w| !w.is_empty()).count(); /* 42 */\n"
            "    println!(\"{} words in {:?}\", n, Some(0x1F_u8));\n"
            "    Some(n)\n"
            "}\n";
        std::string out;
        while (out.size() < (1u << 20)) out += chunk;
        return out;
    }();
    return all;
}

void BM_Reference_ByteCopy(benchmark::State& state) {
    const std::string& src = code();
    std::string dst(src.size(), '\0');
    timed(state, static_cast<double>(src.size()), [&] {
        for (std::size_t i = 0; i < src.size(); ++i) {
            dst[i] = src[i];
            // Makes the compiler store each byte separately; without it the loop could become one
            // block copy and stop being a byte-by-byte reference.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(dst.data());
    });
}
BENCHMARK(BM_Reference_ByteCopy)->Unit(benchmark::kMillisecond);

void BM_HighlightScan(benchmark::State& state) {
    // Looked up once outside the timed work, so the figure covers the scan and not the choice of
    // language.
    const auto profile = hl::profile("rust");
    timed(state, static_cast<double>(code().size()),
          [&] { benchmark::DoNotOptimize(hl::tokens(code(), profile).size()); });
}
BENCHMARK(BM_HighlightScan)->Unit(benchmark::kMillisecond);

// One 64 KiB line of markers that look like they nest, half-open links and mentions.
const std::string& hostile() {
    static const std::string all = [] {
        std::string out;
        // One round of the twelve pieces is 16 bytes, so 4,096 rounds give exactly 65,536. No
        // piece holds a line break, which keeps it all on one line.
        const char* pieces[] = {"*", "_", "~", "`", "<", "[", "](", "<@", "**a", " ", "x", ":"};
        std::size_t i = 0;
        while (out.size() < 64 * 1024) out += pieces[i++ % 12];
        return out;
    }();
    return all;
}

void BM_HostileLine(benchmark::State& state) {
    const auto ctx = context();
    timed(state, static_cast<double>(hostile().size()),
          [&] { benchmark::DoNotOptimize(markup::body(ctx, hostile())->layout(kWidth)); });
}
BENCHMARK(BM_HostileLine)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps referring to this argument list, so it must outlive the application. The
    // real arguments go to the benchmark library instead.
    static char name[] = "markup_render";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    // Fonts are loaded after the application exists, as Qt's font database needs it, and before a
    // benchmark lays out text.
    markup::register_fonts();
    markup::init_fonts();
    benchmark::Initialize(&argc, argv);
    tamsel_bench::Medians reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Medians of the repetitions, per byte where the inputs differ in size.
    const auto per_byte = [&](const char* name, double bytes) {
        // real() gives 0 for a benchmark that did not run, so the result is 0 too and the test
        // before printing can catch it.
        return reporter.real(name) / bytes;
    };
    const double prose = per_byte("BM_Body/iterations:5", prose_bytes());
    // ratio() gives 0 when either side is missing, which counts as false here, so a filtered run
    // leaves the line out.
    if (const double r =
            reporter.ratio("BM_Body/iterations:5", "BM_Reference_PlainQTextLayout/iterations:5"))
        std::printf("renderer layout: %.2fx QTextLayout of the plain text\n", r);
    if (const double r = reporter.ratio("BM_HighlightScan", "BM_Reference_ByteCopy"))
        std::printf("highlighter scan: %.2fx a byte-by-byte copy\n", r);
    if (const double hostile_line =
            per_byte("BM_HostileLine", static_cast<double>(hostile().size()));
        hostile_line > 0 && prose > 0)
        std::printf("hostile line: %.2fx chat prose per byte (at most 4x)\n", hostile_line / prose);
    return 0;
}
