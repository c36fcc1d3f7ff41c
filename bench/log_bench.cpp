// What a log call costs on a hot path: a line below the filter against one that is formatted
// and written (to a sink that drops it), with a bare string copy of the message as reference.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include "tamsel_core/log.hpp"

namespace {

namespace log = tamsel_core::log;

void setup() {
    static bool done = [] {
        log::install(log::Filter::parse("info"), std::make_shared<spdlog::sinks::null_sink_mt>());
        return true;
    }();
    (void)done;
}

void BM_Reference_CopyMessage(benchmark::State& state) {
    std::string_view message = "frame received";
    for (auto _ : state) {
        std::string copy(message);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_Reference_CopyMessage);

void BM_FilteredDebugLine(benchmark::State& state) {
    setup();
    for (auto _ : state) log::debug("tamsel_core::conn", "frame received", {{"len", 42}});
}
BENCHMARK(BM_FilteredDebugLine);

void BM_WrittenInfoLine(benchmark::State& state) {
    setup();
    for (auto _ : state) log::info("tamsel_core::conn", "frame received", {{"len", 42}});
}
BENCHMARK(BM_WrittenInfoLine);

}  // namespace

BENCHMARK_MAIN();
