// What the emoji layer costs: search per keystroke over the catalogue with a full recents
// list, against one strstr pass of the same query over the catalogue's names (the least any
// search must do); shortcode replacement and custom-emoji splitting of chat text in MB/s, and
// of text made only of colons (the worst case of the code scan) against that prose.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "medians.hpp"
#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/recents.hpp"
#include "ui/emoji/text.hpp"

namespace {

namespace emoji = tamsel::ui::emoji;

// A fixed present, so that the ages in recents() and the searches that use them do not change with
// the clock.
constexpr std::int64_t kNow = 1'750'000'000;

// Every prefix of a few typed queries: one search per keystroke.
const std::vector<std::string>& keystrokes() {
    // Gives 66 queries; "fire" alone adds f, fi, fir and fire. The benchmarks run all of them in
    // one iteration.
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (std::string_view typed : {"smiling face", "thumbs up", "party popper", "red heart",
                                       "fire", "rocket", "cat", "flag: japan"})
            for (std::size_t n = 1; n <= typed.size(); ++n) out.emplace_back(typed.substr(0, n));
        return out;
    }();
    return all;
}

// A full recents list: 72 catalogue emoji with mixed counts and ages.
const std::vector<emoji::EmojiUse>& recents() {
    static const std::vector<emoji::EmojiUse> all = [] {
        std::vector<emoji::EmojiUse> out;
        std::size_t i = 0;
        for (const auto& group : emoji::by_group())
            for (const auto* entry : group.entries) {
                // Stops as soon as the list is full; a catalogue that ran out first would leave it
                // shorter.
                if (out.size() == emoji::kMaxRecents) return out;
                // Takes one entry in 23, which spreads the picks over the catalogue. i has moved
                // on by one before the count and age are made: entry 0 gets count 2 and age 1 *
                // 3600, entry 23 gets count 7 and age 24 * 3600.
                if (i++ % 23 == 0)
                    out.push_back({std::string(entry->glyph), static_cast<std::uint32_t>(1 + i % 9),
                                   kNow - static_cast<std::int64_t>(i) * 3600});
            }
        return out;
    }();
    return all;
}

void BM_Reference_StrstrNames(benchmark::State& state) {
    std::vector<const char*> names;
    // strstr reads up to a NUL, so each name must end with one in memory; the length kept with the
    // name is not used here.
    for (const auto& group : emoji::by_group())
        for (const auto* entry : group.entries) names.push_back(entry->name.data());
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& q : keystrokes())
            for (const char* name : names) hits += std::strstr(name, q.c_str()) != nullptr;
        benchmark::DoNotOptimize(hits);
    }
    // Counts keystrokes, not iterations, so the printed rate is queries per second and can be set
    // beside that of BM_Search.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keystrokes().size()));
}
BENCHMARK(BM_Reference_StrstrNames)->Unit(benchmark::kMicrosecond);

void BM_Search(benchmark::State& state) {
    const auto& uses = recents();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& q : keystrokes()) hits += emoji::search(q, 120, uses, kNow).size();
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keystrokes().size()));
}
BENCHMARK(BM_Search)->Unit(benchmark::kMicrosecond);

// About 1 MiB of chat lines with shortcodes, custom emoji, times and stray colons.
const std::string& prose() {
    static const std::string text = [] {
        const char* lines[] = {
            "Deploy is done :rocket: thanks everyone :+1:\n",
            "meeting moved to 10:30, see notes: https://example.org/notes\n",
            "lol :joy::joy: that was :party: :nope: honestly\n",
            "Can you review the pull request before lunch? It touches the parser.\n",
            "ratio is 3:2 now :fire: :fire: :thisisnotacode:\n",
            "welcome :wave: :parrot: glad you are here\n",
        };
        std::string out;
        // The size is checked before each line is added, so the text reaches 1,048,576 bytes and
        // overshoots by less than one line. The 6 is the number of lines in the array.
        for (std::size_t i = 0; out.size() < (1u << 20); ++i) out += lines[i % 6];
        return out;
    }();
    return text;
}

const std::string& colons() {
    // Exactly as long as prose(), so the two runs of a benchmark differ in content alone and their
    // times can be divided directly.
    static const std::string text(prose().size(), ':');
    return text;
}

const std::string& input(std::int64_t which) {
    return which == 0 ? prose() : colons();
}

void BM_ReplaceShortcodes(benchmark::State& state) {
    const auto& text = input(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(emoji::replace_shortcodes(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceShortcodes)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SplitCustom(benchmark::State& state) {
    // Holds two of the codes in prose(), party and parrot; nope and thisisnotacode are absent, so
    // the splitter meets both known and unknown names.
    emoji::Registry::Map map;
    for (int i = 0; i < 200; ++i) map.emplace("custom" + std::to_string(i), emoji::Custom{});
    map.emplace("party", emoji::Custom{});
    map.emplace("parrot", emoji::Custom{});
    // CUSTOM is shared by the whole process; it is filled before the timed loop and stays in place
    // afterwards.
    emoji::customs::CUSTOM.replace(std::move(map));
    const auto& text = input(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(emoji::split_custom(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitCustom)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Prints, after the usual table, each figure against its reference.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Prints nothing when the ratio is 0.
        auto show = [&](const std::string& name, const std::string& reference) {
            if (const double r = ratio(name, reference))
                std::printf("%-24s %6.2fx %s\n", name.c_str(), r, reference.c_str());
        };
        // real() is in seconds for one iteration, which covers all 66 keystrokes: 0.0066 s would
        // print as 100 us per keystroke.
        if (ran("BM_Search"))
            std::printf("search: %zu keystrokes, %.1f us per keystroke, %zu recents\n",
                        keystrokes().size(), real("BM_Search") * 1e6 / double(keystrokes().size()),
                        recents().size());
        show("BM_Search", "BM_Reference_StrstrNames");
        std::printf("%zu bytes of colons against as many bytes of chat text:\n", colons().size());
        // Argument 1 is the colons and 0 the chat text, so a figure above 1 means the colons took
        // longer.
        show("BM_ReplaceShortcodes/1", "BM_ReplaceShortcodes/0");
        show("BM_SplitCustom/1", "BM_SplitCustom/0");
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags, such as a filter, out of argv, and must come before the run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
