// Saving and loading a large snapshot against writing and reading the same bytes as one SQLite
// blob, in the same run and the same folder.
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "tamsel_core/cache/database.hpp"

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

const cache::Snapshot& snapshot() {
    static const cache::Snapshot s = [] {
        cache::Snapshot s;
        s.workspace = "Acme";
        for (std::uint32_t i = 0; i < 3000; ++i) {
            model::User u;
            u.id = ids::UserId(bytes_for(i, 1));
            u.name = "Person number " + std::to_string(i);
            u.handle = "person" + std::to_string(i);
            u.time_zone = "Europe/Berlin";
            s.users.push_back(std::move(u));
        }
        for (std::uint32_t c = 0; c < 40; ++c) {
            cache::CachedWindow w;
            w.channel = ids::ChannelId(bytes_for(c, 2));
            for (std::uint32_t k = 0; k < 100; ++k) {
                model::Message m;
                m.id = ids::MessageId(bytes_for(c * 100 + k, 3));
                m.channel = w.channel;
                m.seq = k;
                m.author = ids::UserId(bytes_for(k, 1));
                m.text = "a message of ordinary length, with a <@mention> and *some* markup";
                w.messages.push_back(std::move(m));
            }
            s.windows.push_back(std::move(w));
        }
        return s;
    }();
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
BENCHMARK(BM_Reference_WriteBlob);

void BM_SaveSnapshot(benchmark::State& state) {
    const auto size = tamsel_proto::mp::encode(snapshot()).size();
    for (auto _ : state) {
        if (!cache::save(bench_file(), snapshot())) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SaveSnapshot);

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
BENCHMARK(BM_Reference_ReadBlob);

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
BENCHMARK(BM_LoadSnapshot);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(bench_file().parent_path(), ec);
    return 0;
}
