// Saving and loading a large snapshot against writing and reading the same bytes as one SQLite
// blob, in the same run and the same folder.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/store/store.hpp"

namespace {

namespace cache = tamsel_core::cache;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

ids::UuidBytes bytes_for(std::uint32_t n, std::uint8_t kind) {
    ids::UuidBytes b{};
    b[0] = kind;
    std::memcpy(b.data() + 12, &n, 4);
    return b;
}

// A large workspace: 10,000 people and 1,000 channels whose windows hold 100 messages each at
// the live end.
const tamsel_core::store::Store& workspace() {
    static const tamsel_core::store::Store s = [] {
        tamsel_core::store::Store s;
        s.workspace = "Acme";
        for (std::uint32_t i = 0; i < 10'000; ++i) {
            model::User u;
            u.id = ids::UserId(bytes_for(i, 1));
            u.name = "Person number " + std::to_string(i);
            u.handle = "person" + std::to_string(i);
            u.time_zone = "Europe/Berlin";
            s.users.emplace(u.id, std::move(u));
        }
        std::vector<model::ChannelState> states;
        for (std::uint32_t c = 0; c < 1'000; ++c) {
            auto channel = ids::ChannelId(bytes_for(c, 2));
            model::ChannelState state;
            state.channel.id = channel;
            state.channel.name = "channel-" + std::to_string(c);
            state.last_seq = 100;
            states.push_back(std::move(state));
            auto& w = s.windows[channel];
            w.loaded = true;
            w.applied_seq = 100;
            for (std::uint32_t k = 0; k < 100; ++k) {
                model::Message m;
                m.id = ids::MessageId(bytes_for(c * 100 + k, 3));
                m.channel = channel;
                m.seq = k + 1;
                m.author = ids::UserId(bytes_for(k, 1));
                m.text = "a message of ordinary length, with a <@mention> and *some* markup";
                m.created_at = 1'700'000'000'000 + k;
                w.entries.push_back({std::move(m), tamsel_core::store::Delivery::Sent});
            }
        }
        s.channels.assign(std::move(states));
        return s;
    }();
    return s;
}

const cache::Snapshot& snapshot() {
    static const cache::Snapshot s = workspace().snapshot();
    return s;
}

std::filesystem::path bench_file() {
    static const std::filesystem::path path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        return std::filesystem::path(dir) / "acct.sqlite";
    }();
    return path;
}

std::filesystem::path reference_file() {
    auto p = bench_file();
    p.replace_filename("reference.sqlite");
    return p;
}

sqlite3* open_reference() {
    sqlite3* db = nullptr;
    sqlite3_open(reference_file().c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                 "CREATE TABLE IF NOT EXISTS blob (id INTEGER PRIMARY KEY, data BLOB NOT NULL)",
                 nullptr, nullptr, nullptr);
    return db;
}

void BM_Reference_WriteBlob(benchmark::State& state) {
    const auto bytes = tamsel_proto::mp::encode(snapshot());
    for (auto _ : state) {
        sqlite3* db = open_reference();
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO blob VALUES (1, ?1)", -1, &s, nullptr);
        sqlite3_bind_blob64(s, 1, bytes.data(), bytes.size(), SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError("write failed");
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Reference_WriteBlob)->Unit(benchmark::kMillisecond);

void BM_SaveSnapshot(benchmark::State& state) {
    const auto size = tamsel_proto::mp::encode(snapshot()).size();
    for (auto _ : state) {
        if (!cache::save(bench_file(), snapshot())) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SaveSnapshot)->Unit(benchmark::kMillisecond);

void BM_Reference_ReadBlob(benchmark::State& state) {
    const auto size = tamsel_proto::mp::encode(snapshot()).size();
    for (auto _ : state) {
        sqlite3* db = open_reference();
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT data FROM blob WHERE id = 1", -1, &s, nullptr);
        if (sqlite3_step(s) != SQLITE_ROW) state.SkipWithError("read failed");
        std::vector<std::uint8_t> out(static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
        std::memcpy(out.data(), sqlite3_column_blob(s, 0), out.size());
        benchmark::DoNotOptimize(out.data());
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Reference_ReadBlob)->Unit(benchmark::kMillisecond);

void BM_LoadSnapshot(benchmark::State& state) {
    const auto size = tamsel_proto::mp::encode(snapshot()).size();
    if (!cache::save(bench_file(), snapshot())) state.SkipWithError("save failed");
    for (auto _ : state) {
        auto loaded = cache::load(bench_file());
        if (!loaded) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_LoadSnapshot)->Unit(benchmark::kMillisecond);

// The cache writer's whole work: the copy taken from the Store, then encoding and writing.
void BM_SaveStore(benchmark::State& state) {
    const auto size = tamsel_proto::mp::encode(snapshot()).size();
    for (auto _ : state) {
        if (!cache::save(bench_file(), workspace().snapshot())) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SaveStore)->Unit(benchmark::kMillisecond);

// The start: reading and decoding the row, then rebuilding a new Store from it.
void BM_RestoreStore(benchmark::State& state) {
    const auto size = tamsel_proto::mp::encode(snapshot()).size();
    if (!cache::save(bench_file(), snapshot())) state.SkipWithError("save failed");
    for (auto _ : state) {
        auto loaded = cache::load(bench_file());
        if (!loaded) {
            state.SkipWithError("load failed");
            break;
        }
        tamsel_core::store::Store store;
        store.restore(std::move(*loaded));
        benchmark::DoNotOptimize(store.windows.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RestoreStore)->Unit(benchmark::kMillisecond);

// Prints, after the usual table, each cache figure against its blob reference.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* name, const char* reference) {
            auto a = times_.find(name), b = times_.find(reference);
            if (a == times_.end() || b == times_.end() || b->second <= 0) return;
            std::printf("%-16s %6.2fx %s\n", name, a->second / b->second, reference);
        };
        std::printf("snapshot of %zu bytes, time against the same bytes as one blob:\n",
                    tamsel_proto::mp::encode(snapshot()).size());
        ratio("BM_SaveSnapshot", "BM_Reference_WriteBlob");
        ratio("BM_SaveStore", "BM_Reference_WriteBlob");
        ratio("BM_LoadSnapshot", "BM_Reference_ReadBlob");
        ratio("BM_RestoreStore", "BM_Reference_ReadBlob");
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
    std::error_code ec;
    std::filesystem::remove_all(bench_file().parent_path(), ec);
    return 0;
}
