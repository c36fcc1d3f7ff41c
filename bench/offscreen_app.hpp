#pragma once

// How the benchmarks of views start: an offscreen Qt application that sees none of the
// benchmark's flags, with the program's fonts and the light theme; and the run of the
// benchmarks the flags name.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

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

// Notes the paints of a widget: `seen` is set by each, and cleared by whoever waits for one.
class Paints : public QObject {
  public:
    explicit Paints(QWidget* w) { w->installEventFilter(this); }
    bool seen = false;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen = true;
        return false;
    }
};

// Waits for the next paint of a widget.
class Painted : public QObject {
  public:
    void watch(QWidget* w) {
        if (watched_) watched_->removeEventFilter(this);
        watched_ = w;
        w->installEventFilter(this);
    }
    // Runs the event loop until the widget has painted; gives up after ten seconds.
    void wait() {
        seen_ = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!seen_ && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents();
        if (!seen_) {
            std::fprintf(stderr, "no paint of %s visible=%d exposed=%d\n",
                         watched_->metaObject()->className(), watched_->isVisible(),
                         watched_->window()->windowHandle() &&
                             watched_->window()->windowHandle()->isExposed());
            std::abort();
        }
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) seen_ = true;
        return false;
    }

  private:
    QWidget* watched_ = nullptr;
    bool seen_ = false;
};

// With no reporter, to the console.
inline void run_benchmarks(int& argc, char** argv,
                           benchmark::BenchmarkReporter* reporter = nullptr) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
}

}  // namespace tamsel_bench
