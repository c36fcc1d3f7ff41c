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

#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/customs.hpp"
#include "ui/emoji/recents.hpp"
#include "ui/emoji/text.hpp"

namespace {

namespace emoji = tamsel::ui::emoji;

constexpr std::int64_t kNow = 1'750'000'000;

// Every prefix of a few typed queries: one search per keystroke.
const std::vector<std::string>& keystrokes() {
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
                if (out.size() == emoji::kMaxRecents) return out;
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
    for (const auto& group : emoji::by_group())
        for (const auto* entry : group.entries) names.push_back(entry->name.data());
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& q : keystrokes())
            for (const char* name : names) hits += std::strstr(name, q.c_str()) != nullptr;
        benchmark::DoNotOptimize(hits);
    }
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
        for (std::size_t i = 0; out.size() < (1u << 20); ++i) out += lines[i % 6];
        return out;
    }();
    return text;
}

const std::string& colons() {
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
    emoji::Registry::Map map;
    for (int i = 0; i < 200; ++i) map.emplace("custom" + std::to_string(i), emoji::Custom{});
    map.emplace("party", emoji::Custom{});
    map.emplace("parrot", emoji::Custom{});
    emoji::customs::CUSTOM.replace(std::move(map));
    const auto& text = input(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(emoji::split_custom(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitCustom)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Prints, after the usual table, each figure against its reference.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const std::string& name, const std::string& reference) {
            auto a = times_.find(name), b = times_.find(reference);
            if (a == times_.end() || b == times_.end() || b->second <= 0) return;
            std::printf("%-24s %6.2fx %s\n", name.c_str(), a->second / b->second,
                        reference.c_str());
        };
        auto search = times_.find("BM_Search");
        if (search != times_.end())
            std::printf("search: %zu keystrokes, %.1f us per keystroke, %zu recents\n",
                        keystrokes().size(), search->second / double(keystrokes().size()),
                        recents().size());
        ratio("BM_Search", "BM_Reference_StrstrNames");
        std::printf("%zu bytes of colons against as many bytes of chat text:\n", colons().size());
        ratio("BM_ReplaceShortcodes/1", "BM_ReplaceShortcodes/0");
        ratio("BM_SplitCustom/1", "BM_SplitCustom/0");
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
