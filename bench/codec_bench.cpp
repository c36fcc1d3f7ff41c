// Decoding a large list of small records: the typed reader against a plain copy of the same
// bytes and against a generic MessagePack-to-tree decoder, in the same run.
#include <cstring>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "tamsel_proto/record.hpp"

namespace {

struct Item {
    std::uint64_t id = 0;
    std::string name;
    bool active = false;
    std::uint32_t count = 0;
    std::optional<std::int64_t> edited_at;
};

}  // namespace

namespace tamsel_proto::mp {
// Ties each key string to the Item member it fills. encode and decode for vectors of Item, used
// below, rely on this specialization, so it has to come before their first use and a new member
// needs an entry here.
template <>
struct Record<Item> {
    static constexpr std::string_view kName = "Item";
    static constexpr auto kFields =
        std::tuple{required("id", &Item::id), defaulted("name", &Item::name),
                   defaulted("active", &Item::active), defaulted("count", &Item::count),
                   optional_defaulted("edited_at", &Item::edited_at)};
};
}  // namespace tamsel_proto::mp

namespace {

// Builds and encodes the list once, on the first call; later calls return the same bytes, so every
// benchmark works on identical input. Each one calls this before its loop, which keeps the
// building out of the timings.
const std::vector<std::uint8_t>& input() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<Item> items(100'000);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Ids run from 0 to 99,999 × 7919 = 791,892,081, so the numbers differ in size.
            items[i].id = i * 7919;
            items[i].name = "item number " + std::to_string(i);
            items[i].active = i % 3 == 0;
            items[i].count = static_cast<std::uint32_t>(i % 1000);
            // Odd items get a time and even ones stay empty, so half the list takes each path:
            // item 1 holds 1,700,000,000,001, item 2 nothing.
            if (i % 2) items[i].edited_at = 1'700'000'000'000 + static_cast<std::int64_t>(i);
        }
        return tamsel_proto::mp::encode(items);
    }();
    return bytes;
}

void BM_Reference_CopyBytes(benchmark::State& state) {
    const auto& in = input();
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        // Together with the clobber below, this makes the copied bytes count as used; otherwise
        // the compiler could drop the memcpy.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Reference_CopyBytes);

void BM_Reference_GenericTree(benchmark::State& state) {
    const auto& in = input();
    for (auto _ : state) {
        // The tree is destroyed at the end of each pass, so the time includes freeing it.
        auto tree = nlohmann::json::from_msgpack(in);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Reference_GenericTree)->Unit(benchmark::kMillisecond);

void BM_TypedDecode(benchmark::State& state) {
    const auto& in = input();
    for (auto _ : state) {
        auto items = tamsel_proto::mp::decode<std::vector<Item>>(in);
        if (!items) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_TypedDecode)->Unit(benchmark::kMillisecond);

void BM_BufferedDecode(benchmark::State& state) {
    const auto& in = input();
    for (auto _ : state) {
        tamsel_proto::mp::Reader reader(in);
        // Both steps are timed: taking the value out of the reader, then decoding the items from
        // that value. The gap to BM_TypedDecode is the price of the detour.
        auto value = reader.buffer();
        auto items = tamsel_proto::mp::decode<std::vector<Item>>(value);
        benchmark::DoNotOptimize(items);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_BufferedDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
