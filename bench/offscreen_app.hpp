#pragma once

// How the benchmarks of views start: an offscreen Qt application that sees none of the
// benchmark's flags, with the program's fonts and the light theme; and the run of the
// benchmarks the flags name.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <QApplication>

#include "app/theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel_bench {

class OffscreenApp {
  public:
    explicit OffscreenApp(char* name)
        : argv_{name, nullptr}, application_(offscreen(argc_), argv_) {
        if (auto failed = tamsel::ui::markup::register_fonts())
            std::fprintf(stderr, "%s\n", failed->c_str());
        tamsel::ui::markup::init_fonts();
        tamsel::theme::apply_variant(tamsel::theme::Variant::Light);
    }

  private:
    // Qt reads the platform when the application is made.
    static int& offscreen(int& argc) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return argc;
    }

    int argc_ = 1;
    char* argv_[2];
    QApplication application_;
};

// With no reporter, to the console.
inline void run_benchmarks(int& argc, char** argv,
                           benchmark::BenchmarkReporter* reporter = nullptr) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
}

}  // namespace tamsel_bench
