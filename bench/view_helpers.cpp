// What the command bar's matching costs per keystroke: fuzzy::score of queries of one to six
// characters over 10,000 person names and 1,000 channel names, against a case-insensitive ASCII
// substring scan of the same labels (the least any matcher must do: look at every byte once).
// And the sidebar's order of 1,000 channels and conversations, against copying their ids.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fixtures.hpp"
#include "medians.hpp"
#include "ui/fuzzy/fuzzy.hpp"
#include "ui/sidebar/order.hpp"

namespace {

using tamsel_bench::contains_ascii_nocase;

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel::ui::sidebar::Section;

// Built on the first call and shared from then on. The order matters: people come first and
// channel names after them, and channels() finds the channel names by counting from 10,000, so
// that number must agree with kPeople.
const std::vector<std::string>& labels() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (unsigned i = 0; i < tamsel_bench::kPeople; ++i)
            out.push_back(tamsel_bench::person_name(i));
        for (unsigned i = 0; i < tamsel_bench::kConversations; ++i)
            out.push_back(tamsel_bench::channel_name(i));
        return out;
    }();
    return all;
}

// Gives the first letters of one word, so 3 yields "mar". The benchmarks ask for 1 to 6; a greater
// length would silently repeat the six-letter query.
std::string query(std::int64_t length) {
    return std::string("martin").substr(0, static_cast<std::size_t>(length));
}

void BM_Reference_SubstringScan(benchmark::State& state) {
    const auto& all = labels();
    auto q = query(state.range(0));
    for (auto _ : state) {
        std::size_t hits = 0;
        // The hits are summed and handed to DoNotOptimize so that the compiler can't leave the
        // scan out. BM_FuzzyScore does the same, which keeps the two loops alike apart from the
        // matcher.
        for (const auto& label : all) hits += contains_ascii_nocase(label, q);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
// The same range as for BM_FuzzyScore, as Finalize pairs the two by the length at the end of their
// names.
BENCHMARK(BM_Reference_SubstringScan)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

void BM_FuzzyScore(benchmark::State& state) {
    const auto& all = labels();
    auto q = query(state.range(0));
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const auto& label : all) hits += tamsel::ui::fuzzy::score(q, label).has_value();
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_FuzzyScore)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

// 700 channels with names out of order, 300 direct and group conversations between them.
const std::vector<model::ChannelState>& channels() {
    static const std::vector<model::ChannelState> all = [] {
        std::vector<model::ChannelState> out;
        for (unsigned i = 0; i < 1'000; ++i) {
            model::ChannelState s;
            ids::UuidBytes b{};
            // The index goes into the last two bytes, high byte first, which makes the ids
            // distinct: 700 is stored as 2 and 188.
            b[14] = static_cast<std::uint8_t>(i >> 8);
            b[15] = static_cast<std::uint8_t>(i);
            s.channel.id = ids::ChannelId(b);
            if (i % 10 < 7) {
                s.channel.kind = i % 2 ? model::ChannelKind::Public : model::ChannelKind::Private;
                // 7919 shares no factor with 1,000, so different indexes pick different entries,
                // in a scattered order: 1 picks 919 and 2 picks 838, counted from the first
                // channel name.
                s.channel.name = labels()[10'000 + (i * 7919) % 1'000];
                // Multiples of 50 end in 0 and so fall in this branch, which makes 20 archived
                // channels.
                s.channel.archived = i % 50 == 0;
            } else {
                // Reached by indexes ending in 7, 8 or 9. Multiples of 3 among them become groups,
                // so there are 100 groups and 200 direct conversations: 9 is a group, 7 and 8 are
                // not. Their names stay unset.
                s.channel.kind = i % 3 ? model::ChannelKind::Dm : model::ChannelKind::Group;
            }
            // Every fourth entry takes its own index as the unread count. Index 0 therefore has
            // none, which leaves 249 entries with unread messages.
            s.unread = i % 4 == 0 ? i : 0;
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

void BM_Reference_CopyChannelIds(benchmark::State& state) {
    const auto& all = channels();
    for (auto _ : state) {
        std::vector<ids::ChannelId> out;
        // Reserving first leaves a single allocation, so the reference is close to the least that
        // producing a list of this length can cost.
        out.reserve(all.size());
        for (const auto& s : all) out.push_back(s.channel.id);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Reference_CopyChannelIds)->Unit(benchmark::kMicrosecond);

void BM_SidebarOrder(benchmark::State& state) {
    const auto& all = channels();
    // The empty set means that no section is passed as collapsed; BM_SidebarOrderCollapsed passes
    // both.
    for (auto _ : state) benchmark::DoNotOptimize(tamsel::ui::sidebar::order(all, {}));
}
BENCHMARK(BM_SidebarOrder)->Unit(benchmark::kMicrosecond);

void BM_SidebarOrderCollapsed(benchmark::State& state) {
    const auto& all = channels();
    // Built outside the loop, so that filling the set isn't timed.
    const std::unordered_set<Section> both{Section::Channels, Section::Direct};
    for (auto _ : state) benchmark::DoNotOptimize(tamsel::ui::sidebar::order(all, both));
}
BENCHMARK(BM_SidebarOrderCollapsed)->Unit(benchmark::kMicrosecond);

// Prints, after the usual table, each figure against its reference.
class RatioReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto show = [&](const std::string& name, const std::string& reference) {
            // A ratio of zero counts as nothing to show, so its line is left out.
            if (const double r = ratio(name, reference))
                std::printf("%-28s %6.2fx %s\n", name.c_str(), r, reference.c_str());
        };
        std::printf("%zu labels, time against the substring scan of the same query:\n",
                    labels().size());
        // Sets each query length against the scan for the same query, since the cost of both may
        // change with the length.
        for (int n = 1; n <= 6; ++n)
            show("BM_FuzzyScore/" + std::to_string(n),
                 "BM_Reference_SubstringScan/" + std::to_string(n));
        std::printf("%zu channels, time against copying their ids:\n", channels().size());
        show("BM_SidebarOrder", "BM_Reference_CopyChannelIds");
        show("BM_SidebarOrderCollapsed", "BM_Reference_CopyChannelIds");
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
