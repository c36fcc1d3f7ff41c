// Start to first frame, and resident memory at that frame: the program's start (Fusion, the
// embedded fonts, the theme, the placeholder window), and its start into the main window of a
// stored account from a filled cache (10,000 people, 1,000 conversations, 201 cached windows of
// 100 messages; its server does not answer), against a bare QApplication showing an empty
// QWidget of the main window's size, all offscreen. Each iteration starts a fresh process of this
// program; the time runs from the spawn to the child's report of its first painted frame, and
// the child reports its peak resident memory then.
//
//   app_start                            the benchmark; the ratios follow the table
//   app_start --child=bare|tamsel|filled one start, used by the benchmark itself

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/app.hpp"
#include "app/entry.hpp"
#include "medians.hpp"
#include "platform/fake/keychain.hpp"
#include "tamsel_core/cache/database.hpp"
#include "temp_folder.hpp"
#include "ui/shell/main_window.hpp"
#include "workspace.hpp"

extern char** environ;

namespace {

// The child reports on a descriptor of its own, apart from any log output.
constexpr int kReportFd = 3;

// Reports once, after the first paint of the watched window has been handled.
class FirstFrame : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                rusage usage{};
                ::getrusage(RUSAGE_SELF, &usage);
                const std::string line = std::to_string(usage.ru_maxrss) + "\n";
                if (::write(kReportFd, line.data(), line.size()) < 0) std::abort();
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

  private:
    bool seen_ = false;
};

// The stored account of the filled start, the large workspace's first person (the viewer); its
// server refuses every connection.
tamsel::platform::keychain::StoredSession filled_account() {
    return {"http://127.0.0.1:9", "bench-token",
            tamsel_proto::ids::UserId(tamsel_bench::bytes(1, 0)).to_string(),
            tamsel_bench::person_name(0)};
}

// Writes the filled cache once, in a folder of its own that the children's XDG_DATA_HOME and
// XDG_CONFIG_HOME point at.
void write_filled_cache() {
    namespace ids = tamsel_proto::ids;
    namespace model = tamsel_proto::model;
    const std::string dir = tamsel_bench::temp_folder("tamsel-start").string();
    ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    tamsel_core::store::Store store = tamsel_bench::large_store();
    unsigned n = 0;
    for (const auto& state : tamsel_bench::large_store().channels.states()) {
        if (n == 201) break;
        auto& w = store.windows[state.channel.id];
        w.loaded = true;
        w.applied_seq = 100;
        for (unsigned k = 0; k < 100; ++k) {
            model::Message m;
            m.id = ids::MessageId(tamsel_bench::bytes(3, n * 100 + k));
            m.channel = state.channel.id;
            m.seq = k + 1;
            m.author = ids::UserId(tamsel_bench::bytes(1, k * 97 % tamsel_bench::kPeople));
            m.text = "a message of ordinary length, with *some* markup and a `code` span";
            m.created_at = 1'700'000'000'000 + k * 60'000;
            w.entries.push_back({std::move(m), tamsel_core::store::Delivery::Sent});
        }
        ++n;
    }
    const auto account = filled_account();
    const auto path = tamsel::cache_path(account.server, account.user);
    std::filesystem::create_directories(path.parent_path());
    if (!tamsel_core::cache::save(path, store.snapshot())) std::abort();
}

int child(const std::string& mode) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("TAMSEL_EMAIL");
    tamsel::Launch launch;
    if (mode == "tamsel" || mode == "filled") launch = tamsel::prepare();
    if (mode == "filled") {
        auto state = std::make_shared<tamsel::platform::fake::KeychainState>();
        state->data = tamsel::platform::keychain::stored_form(filled_account());
        tamsel::platform::keychain::set_backend(tamsel::platform::fake::keychain_backend(state));
    }
    static char name[] = "app_start";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    QApplication application(argc, argv);
    FirstFrame watcher;
    QPointer<QWidget> window;
    QTimer::singleShot(0, [&] {
        if (mode == "tamsel" || mode == "filled") {
            window = tamsel::launched(launch);
        } else {
            window = new QWidget;
            window->resize(tamsel::ui::shell::kMainWidth, tamsel::ui::shell::kMainHeight);
            window->show();
        }
        window->installEventFilter(&watcher);
    });
    QApplication::exec();
    delete window.data();
    return 0;
}

struct Start {
    double seconds = 0;
    long max_rss_kb = 0;
};

Start start_child(const char* mode) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_adddup2(&actions, out[1], kReportFd);
    std::string flag = std::string("--child=") + mode;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, flag.data(), nullptr};
    const auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char buffer[64];
    ssize_t n = 0;
    while (line.find('\n') == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
        line.append(buffer, static_cast<std::size_t>(n));
    const auto reported = std::chrono::steady_clock::now();
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || line.empty()) std::abort();
    return {std::chrono::duration<double>(reported - began).count(), std::atol(line.c_str())};
}

void measure(benchmark::State& state, const char* mode) {
    for (auto _ : state) {
        const Start s = start_child(mode);
        state.SetIterationTime(s.seconds);
        state.counters["max_rss_mb"] = static_cast<double>(s.max_rss_kb) / 1024.0;
    }
}

// Each repetition is one start, so that the figures are medians of starts.
void one_start_each(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20);
}

constexpr const char* kBare = "BM_Reference_BareQtWindow/iterations:1/repeats:20/manual_time";
constexpr const char* kPlaceholder = "BM_PlaceholderStart/iterations:1/repeats:20/manual_time";
constexpr const char* kFilled = "BM_FilledCacheStart/iterations:1/repeats:20/manual_time";

void BM_Reference_BareQtWindow(benchmark::State& state) {
    measure(state, "bare");
}
BENCHMARK(BM_Reference_BareQtWindow)->Apply(one_start_each);

void BM_PlaceholderStart(benchmark::State& state) {
    measure(state, "tamsel");
}
BENCHMARK(BM_PlaceholderStart)->Apply(one_start_each);

void BM_FilledCacheStart(benchmark::State& state) {
    static const bool written = (write_filled_cache(), true);
    benchmark::DoNotOptimize(written);
    measure(state, "filled");
}
BENCHMARK(BM_FilledCacheStart)->Apply(one_start_each);

class StartReporter : public tamsel_bench::Medians {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (ran(kBare) && ran(kFilled))
            std::printf(
                "start from a filled cache to the main window's first frame: %.1f ms, %.2fx "
                "the bare window's %.1f ms (goal 150 ms and 1.5x), medians of 20 starts\n",
                real(kFilled) * 1e3, ratio(kFilled, kBare), real(kBare) * 1e3);
        if (ran(kBare) && ran(kPlaceholder)) {
            std::printf("start to first frame: %.2fx the bare window\n",
                        ratio(kPlaceholder, kBare));
            const double rss = counter(kPlaceholder, "max_rss_mb"),
                         bare = counter(kBare, "max_rss_mb");
            std::printf("max resident memory:  %.2fx the bare window (%.1f MB against %.1f MB)\n",
                        rss / bare, rss, bare);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--child=", 8) == 0) return child(argv[i] + 8);
    benchmark::Initialize(&argc, argv);
    StartReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
