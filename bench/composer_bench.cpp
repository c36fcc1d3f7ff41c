// What the composer costs per keystroke: restyling a 4 KB message with 20 misspelled words
// (markup, fences and the spell check with its word cache) against scanning the same text for
// inline markup; ranking 10,000 people for the mention menu against lower-casing their names
// once; and wire text over 64 KB with 1,000 chips, written and read back (in the text area too),
// against the same at 16 KB with 250 chips, which a linear cost keeps near 4x.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "app/theme.hpp"
#include "offscreen_app.hpp"
#include "tamsel_proto/markup.hpp"
#include "ui/compose_style/compose_style.hpp"
#include "ui/composer/text_area.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/mentions/mentions.hpp"

namespace {

namespace cs = tamsel::ui::compose_style;
namespace m = tamsel::ui::mentions;
namespace model = tamsel_proto::model;
namespace ids = tamsel_proto::ids;

struct Clock {
    double seconds = 0;
    double runs = 0;
};
Clock g_scan, g_restyle, g_lower, g_rank, g_wire16, g_wire64, g_load16, g_load64;

template <class F>
void timed(benchmark::State& state, Clock& clock, F&& work) {
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        work();
        clock.seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        clock.runs += 1;
    }
}

double per_run(const Clock& c) {
    return c.seconds / c.runs;
}

// About 4 KB of chat prose with markup, a fenced block and 20 misspelled words.
const std::string& message() {
    static const std::string text = [] {
        static const char* kWords[] = {"deploy", "the",    "release", "tomorrow", "review",
                                       "please", "thanks", "build",   "failed",   "again",
                                       "looks",  "good",   "merge",   "after",    "lunch"};
        static const char* kWrong[] = {"teh", "recieve", "tommorow", "definately", "seperate"};
        std::string out;
        std::uint32_t seed = 11;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        int wrong = 0;
        for (int i = 0; out.size() < 4000; ++i) {
            if (i) out += ' ';
            if (i % 30 == 7 && wrong < 20) {
                out += kWrong[wrong++ % 5];
                continue;
            }
            const char* word = kWords[next() % 15];
            switch (next() % 20) {
                case 0:
                    out += std::string("**") + word + "**";
                    break;
                case 1:
                    out += std::string("`") + word + "`";
                    break;
                case 2:
                    out += "https://example.com/" + std::string(word);
                    break;
                default:
                    out += word;
            }
            if (i == 200) out += "\n```\nlet x = 1;\n```\n";
        }
        return out;
    }();
    return text;
}

void BM_Reference_Scan(benchmark::State& state) {
    const std::string& text = message();
    timed(state, g_scan, [&] {
        std::vector<tamsel_proto::markup::Span> spans;
        tamsel_proto::markup::scan(text, 0, text.size(), spans);
        benchmark::DoNotOptimize(spans.data());
    });
}
BENCHMARK(BM_Reference_Scan)->Unit(benchmark::kMicrosecond);

void BM_Restyle(benchmark::State& state) {
    const std::string& text = message();
    const auto& palette = tamsel::theme::palette_for(tamsel::theme::Variant::Light);
    cs::SpellChecker* checker = cs::system_checker();
    if (!checker) state.SkipWithError("no dictionary");
    timed(state, g_restyle, [&] {
        auto list = cs::decorations(text, {}, palette, checker);
        benchmark::DoNotOptimize(list.data());
    });
}
BENCHMARK(BM_Restyle)->Unit(benchmark::kMicrosecond);

const std::vector<model::User>& people() {
    static const std::vector<model::User> all = [] {
        static const char* kFirst[] = {"Ana",  "Ben",   "Chloé", "Dario", "Elif",
                                       "Femi", "Greta", "Hiro",  "Ines",  "Jonas"};
        static const char* kLast[] = {"Alves",   "Okafor", "Martin", "Rossi", "Demir",
                                      "Adeyemi", "Berg",   "Tanaka", "Ruiz",  "Schmidt"};
        std::vector<model::User> out;
        for (int i = 0; i < 10000; ++i) {
            model::User u;
            ids::UuidBytes b{};
            b[14] = static_cast<std::uint8_t>(i >> 8);
            b[15] = static_cast<std::uint8_t>(i);
            u.id = ids::UserId(b);
            u.name =
                std::string(kFirst[i % 10]) + " " + kLast[(i / 10) % 10] + " " + std::to_string(i);
            u.handle = "user" + std::to_string(i);
            out.push_back(std::move(u));
        }
        return out;
    }();
    return all;
}

void BM_Reference_LowerNames(benchmark::State& state) {
    const auto& users = people();
    std::string lowered;
    timed(state, g_lower, [&] {
        std::size_t total = 0;
        for (const auto& u : users) {
            m::lower_into(u.name, lowered);
            total += lowered.size();
        }
        benchmark::DoNotOptimize(total);
    });
}
BENCHMARK(BM_Reference_LowerNames)->Unit(benchmark::kMicrosecond);

void BM_RankPeople(benchmark::State& state) {
    const auto& users = people();
    timed(state, g_rank, [&] {
        auto ranked = m::matches("ben", users, users.front().id);
        benchmark::DoNotOptimize(ranked.data());
    });
}
BENCHMARK(BM_RankPeople)->Unit(benchmark::kMicrosecond);

// Text of about `bytes` bytes with `chips` user chips spread through it.
m::Read chipped(std::size_t bytes, int chips) {
    m::Read out;
    const std::size_t stretch = bytes / static_cast<std::size_t>(chips);
    for (int i = 0; i < chips; ++i) {
        while (out.text.size() < stretch * static_cast<std::size_t>(i) + stretch - 12)
            out.text += "words and ";
        const std::size_t start = out.text.size();
        out.text += "@Ben Okafor";
        out.chips.push_back({"0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b", start, out.text.size()});
    }
    return out;
}

void wire_round(benchmark::State& state, Clock& clock, std::size_t bytes, int chips) {
    const auto source = chipped(bytes, chips);
    const auto name_of = [](const ids::UserId&) {
        return std::optional<std::string>("Ben Okafor");
    };
    timed(state, clock, [&] {
        const std::string wire = m::to_wire(source.text, source.chips);
        auto back = m::read_wire(wire, name_of);
        benchmark::DoNotOptimize(back.text.data());
    });
}
void BM_Wire16K(benchmark::State& state) {
    wire_round(state, g_wire16, 16 * 1024, 250);
}
void BM_Wire64K(benchmark::State& state) {
    wire_round(state, g_wire64, 64 * 1024, 1000);
}
BENCHMARK(BM_Wire16K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Wire64K)->Unit(benchmark::kMicrosecond);

void load_round(benchmark::State& state, Clock& clock, std::size_t bytes, int chips) {
    const auto source = chipped(bytes, chips);
    tamsel::ui::composer::TextArea area({});
    timed(state, clock, [&] {
        area.load(source.text, source.chips);
        benchmark::DoNotOptimize(area.logical().text().size());
    });
}
void BM_Load16K(benchmark::State& state) {
    load_round(state, g_load16, 16 * 1024, 250);
}
void BM_Load64K(benchmark::State& state) {
    load_round(state, g_load64, 64 * 1024, 1000);
}
BENCHMARK(BM_Load16K)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Load64K)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    static char name[] = "composer_bench";
    tamsel_bench::OffscreenApp application(name);
    tamsel_bench::run_benchmarks(argc, argv);
    if (g_scan.runs > 0 && g_restyle.runs > 0)
        std::printf("restyle of 4 KB with 20 misspellings: %.2fx markup scan (goal at most 5x)\n",
                    per_run(g_restyle) / per_run(g_scan));
    if (g_lower.runs > 0 && g_rank.runs > 0)
        std::printf(
            "mention ranking of 10,000 people: %.2fx lower-casing their names (goal at "
            "most 3x)\n",
            per_run(g_rank) / per_run(g_lower));
    if (g_wire16.runs > 0 && g_wire64.runs > 0)
        std::printf("wire text written and read, 64 KB / 16 KB: %.2fx (linear: about 4x)\n",
                    per_run(g_wire64) / per_run(g_wire16));
    if (g_load16.runs > 0 && g_load64.runs > 0)
        std::printf(
            "wire text loaded into the text area, 64 KB / 16 KB: %.2fx (linear: about "
            "4x)\n",
            per_run(g_load64) / per_run(g_load16));
    return 0;
}
