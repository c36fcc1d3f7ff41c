// The figures a benchmark prints after its table. Every repetition of a benchmark is kept (not
// the aggregates Google Benchmark adds under --benchmark_repetitions), and a figure is the
// median of the repetitions, so what is printed does not depend on which row came last.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace tamsel_bench {

class Medians : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Samples& s = samples_[run.benchmark_name()];
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            s.real.push_back(run.GetAdjustedRealTime() / unit);
            s.cpu.push_back(run.GetAdjustedCPUTime() / unit);
            for (const auto& [key, counter] : run.counters)
                s.counters[key].push_back(counter.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds of real time an iteration, the median over the repetitions; 0 when the benchmark
    // did not run (filtered out, or failed).
    double real(std::string_view name) const {
        const Samples* s = find(name);
        return s ? median(s->real) : 0;
    }

    // Seconds of CPU time an iteration, likewise.
    double cpu(std::string_view name) const {
        const Samples* s = find(name);
        return s ? median(s->cpu) : 0;
    }

    // A user counter's value (a rate is per second of the benchmark's clock), likewise.
    double counter(std::string_view name, std::string_view key) const {
        const Samples* s = find(name);
        if (!s) return 0;
        const auto it = s->counters.find(std::string(key));
        return it == s->counters.end() ? 0 : median(it->second);
    }

    bool ran(std::string_view name) const { return find(name) != nullptr; }

    // a's real time over b's; 0 when either is missing.
    double ratio(std::string_view a, std::string_view b) const {
        const double x = real(a), y = real(b);
        return x > 0 && y > 0 ? x / y : 0;
    }

  private:
    struct Samples {
        std::vector<double> real;
        std::vector<double> cpu;
        std::map<std::string, std::vector<double>> counters;
    };

    const Samples* find(std::string_view name) const {
        const auto it = samples_.find(std::string(name));
        return it == samples_.end() ? nullptr : &it->second;
    }

    static double median(std::vector<double> v) {
        if (v.empty()) return 0;
        const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        if (v.size() % 2) return *mid;
        return (*mid + *std::max_element(v.begin(), mid)) / 2;
    }

    std::map<std::string, Samples> samples_;
};

}  // namespace tamsel_bench
