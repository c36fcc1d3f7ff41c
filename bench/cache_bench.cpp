// Saving and loading a large snapshot against writing and reading the same bytes as one SQLite
// blob, in the same run and the same folder. The blob reference writes its row with an upsert
// of a prepared statement, the fastest honest way to store one row of those bytes, and every
// write, of the reference and of the cache, stores bytes that differ from the row's (SQLite
// skips pages whose bytes did not change). Beside the disk: how long the cache writer holds the
// Store's read lock (the whole copy of the snapshot against the copy of what changed), how fast
// a snapshot encodes against how fast it decodes, and the writer's share of a core while one
// message arrives every 100 ms.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "medians.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/store/snapshot_encoder.hpp"
#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/codec.hpp"
#include "temp_folder.hpp"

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
// the live end. The two versions differ in the text of every message (and have the same
// length), so saving one after the other changes every page.
tamsel_core::store::Store make_workspace(const char* text, std::uint32_t people = 10'000) {
    tamsel_core::store::Store s;
    s.workspace = "Acme";
    for (std::uint32_t i = 0; i < people; ++i) {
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
            m.text = text;
            m.created_at = 1'700'000'000'000 + k;
            w.entries.push_back({std::move(m), tamsel_core::store::Delivery::Sent});
        }
    }
    s.channels.assign(std::move(states));
    return s;
}

const tamsel_core::store::Store& workspace_version(std::size_t n) {
    static const tamsel_core::store::Store a =
        make_workspace("a message of ordinary length, with a <@mention> and *some* markup");
    static const tamsel_core::store::Store b =
        make_workspace("A message of ordinary length, with a <@mention> and *some* markup");
    return n % 2 ? b : a;
}

const tamsel_core::store::Store& workspace() {
    return workspace_version(0);
}

const cache::Snapshot& snapshot_version(std::size_t n) {
    static const cache::Snapshot a = workspace_version(0).snapshot();
    static const cache::Snapshot b = workspace_version(1).snapshot();
    return n % 2 ? b : a;
}

const cache::Snapshot& snapshot() {
    return snapshot_version(0);
}

std::filesystem::path bench_file() {
    static const std::filesystem::path path = [] {
        return tamsel_bench::temp_folder("tamsel-bench") / "acct.sqlite";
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

// Two versions of the snapshot's bytes that differ in every page, written in turn.
const std::vector<std::uint8_t>& bytes_version(std::size_t n) {
    static const std::vector<std::uint8_t> a = tamsel_proto::mp::encode(snapshot());
    static const std::vector<std::uint8_t> b = [] {
        auto out = a;
        for (std::size_t i = 0; i < out.size(); i += 512) out[i] ^= 0x01;
        return out;
    }();
    return n % 2 ? b : a;
}

void BM_Reference_WriteBlob(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        const auto& bytes = bytes_version(n++);
        sqlite3* db = open_reference();
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO blob (id, data) VALUES (1, ?1) "
                           "ON CONFLICT (id) DO UPDATE SET data = ?1",
                           -1, &s, nullptr);
        sqlite3_bind_blob64(s, 1, bytes.data(), bytes.size(), SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError("write failed");
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * bytes_version(0).size()));
}
BENCHMARK(BM_Reference_WriteBlob)->Unit(benchmark::kMillisecond);

// The database write alone, of the same alternating bytes.
void BM_SaveEncoded(benchmark::State& state) {
    std::size_t n = 0;
    for (auto _ : state) {
        if (!cache::save_encoded(bench_file(), bytes_version(n++)))
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * bytes_version(0).size()));
}
BENCHMARK(BM_SaveEncoded)->Unit(benchmark::kMillisecond);

// Encoding the whole snapshot anew, as a save does it, against decoding the same bytes.
void BM_EncodeSnapshot(benchmark::State& state) {
    for (auto _ : state) {
        auto bytes = tamsel_proto::mp::encode_large(snapshot());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * bytes_version(0).size()));
}
BENCHMARK(BM_EncodeSnapshot)->Unit(benchmark::kMillisecond);

void BM_DecodeSnapshot(benchmark::State& state) {
    const auto& bytes = bytes_version(0);
    for (auto _ : state) {
        auto decoded = tamsel_proto::mp::decode<cache::Snapshot>(bytes);
        if (!decoded) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeSnapshot)->Unit(benchmark::kMillisecond);

void BM_SaveSnapshot(benchmark::State& state) {
    const auto size = bytes_version(0).size();
    std::size_t n = 0;
    for (auto _ : state) {
        if (!cache::save(bench_file(), snapshot_version(n++))) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SaveSnapshot)->Unit(benchmark::kMillisecond);

// A new message in one window of the workspace, as the engine applies it.
void one_more_message(tamsel_core::store::Store& s, std::uint32_t n) {
    auto it = s.windows.begin();
    std::advance(it, n % s.windows.size());
    auto& w = it->second;
    model::Message m = w.entries.back().message();
    m.seq = w.applied_seq + 1;
    m.id = ids::MessageId(bytes_for(1'000'000 + n, 3));
    s.apply(it->first, m.seq, model::Event(model::event::MessageCreated{std::move(m)}));
}

// The time the cache writer holds the Store's read lock: the whole copy of the snapshot, as the
// writer took it before, against the copy of what changed since the last write (ten windows).
void BM_Reference_ReadLockHoldWholeCopy(benchmark::State& state) {
    for (auto _ : state) {
        auto copy = workspace().snapshot();
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_Reference_ReadLockHoldWholeCopy)->Unit(benchmark::kMillisecond);

void BM_ReadLockHold(benchmark::State& state) {
    auto s = workspace();
    tamsel_core::store::SnapshotEncoder encoder;
    encoder.encode(encoder.take(s));
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 10; ++k) one_more_message(s, n++ * 7919);
        state.ResumeTiming();
        auto taken = encoder.take(s);
        state.PauseTiming();
        encoder.encode(std::move(taken));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReadLockHold)->Unit(benchmark::kMillisecond);

// One tick of the cache writer while the workspace is active: ten new messages came in the
// second since the last write; the copy, the encoding and the write.
void BM_WriterTick(benchmark::State& state) {
    auto s = workspace();
    tamsel_core::store::SnapshotEncoder encoder;
    if (!cache::save_encoded(bench_file(), encoder.encode(encoder.take(s))))
        state.SkipWithError("save failed");
    std::uint32_t n = 0;
    std::size_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 10; ++k) one_more_message(s, n++ * 7919);
        state.ResumeTiming();
        const auto& bytes = encoder.encode(encoder.take(s));
        size = bytes.size();
        if (!cache::save_encoded(bench_file(), bytes)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriterTick)->Unit(benchmark::kMillisecond);

// The reference's read: the row's value copied into fresh memory, and the database closed.
void copy_blob(benchmark::State& state, sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM blob WHERE id = 1", -1, &s, nullptr);
    if (sqlite3_step(s) != SQLITE_ROW) state.SkipWithError("read failed");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    std::memcpy(out.data(), sqlite3_column_blob(s, 0), out.size());
    benchmark::DoNotOptimize(out.data());
    sqlite3_finalize(s);
    sqlite3_close(db);
}

void BM_Reference_ReadBlob(benchmark::State& state) {
    const auto size = tamsel_proto::mp::encode(snapshot()).size();
    for (auto _ : state) {
        sqlite3* db = open_reference();
        copy_blob(state, db);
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

// The cache writer's whole work as it was: the whole copy taken from the Store, then encoding
// and writing.
void BM_SaveStore(benchmark::State& state) {
    const auto size = bytes_version(0).size();
    std::size_t n = 0;
    for (auto _ : state) {
        if (!cache::save(bench_file(), workspace_version(n++).snapshot()))
            state.SkipWithError("save failed");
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

// The workspace with 1,000, 10,000 or 50,000 people, saved as the cache saves it and as one
// blob, each in a file of its own.
struct PeopleFiles {
    std::filesystem::path cache;
    std::filesystem::path blob;
    std::size_t size = 0;
};

const PeopleFiles& people_files(std::uint32_t people) {
    static std::map<std::uint32_t, PeopleFiles> files;
    auto [it, fresh] = files.try_emplace(people);
    if (!fresh) return it->second;
    PeopleFiles& f = it->second;
    const auto name = "people-" + std::to_string(people);
    f.cache = bench_file();
    f.cache.replace_filename(name + ".sqlite");
    f.blob = bench_file();
    f.blob.replace_filename(name + "-blob.sqlite");
    const auto snapshot =
        make_workspace("a message of ordinary length, with a <@mention> and *some* markup", people)
            .snapshot();
    if (!cache::save(f.cache, snapshot)) std::abort();
    const auto bytes = cache::encode(snapshot);
    f.size = bytes.size();
    sqlite3* db = nullptr;
    sqlite3_open(f.blob.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                 "CREATE TABLE blob (id INTEGER PRIMARY KEY, data BLOB NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO blob (id, data) VALUES (1, ?1)", -1, &s, nullptr);
    sqlite3_bind_blob64(s, 1, bytes.data(), bytes.size(), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
    sqlite3_finalize(s);
    sqlite3_close(db);
    return f;
}

constexpr std::uint32_t kPeople[] = {1'000, 10'000, 50'000};

void for_each_people(benchmark::internal::Benchmark* b) {
    for (const auto people : kPeople) b->Arg(people);
    b->Unit(benchmark::kMillisecond);
}

// Load and restore as a start does them, for each number of people...
void BM_RestorePeople(benchmark::State& state) {
    const auto& f = people_files(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto loaded = cache::load(f.cache);
        if (!loaded) {
            state.SkipWithError("load failed");
            break;
        }
        tamsel_core::store::Store store;
        store.restore(std::move(*loaded));
        benchmark::DoNotOptimize(store.users.size());
        // A start keeps what it restored: the teardown is no part of it.
        state.PauseTiming();
        { auto gone = std::move(store); }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}
BENCHMARK(BM_RestorePeople)->Apply(for_each_people);

// ...against reading the same bytes as one blob.
void BM_Reference_ReadBlobPeople(benchmark::State& state) {
    const auto& f = people_files(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(f.blob.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        copy_blob(state, db);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}
BENCHMARK(BM_Reference_ReadBlobPeople)->Apply(for_each_people);

// The blob read above spends most of its time on first touches of the 2 x the bytes of fresh
// memory that SQLite's copy and its own take, which take from 1 to 20 times as long from one
// run to the next on a loaded machine. Beside it, the read alone: the same bytes read out of
// the row into one buffer that every repetition uses again.
void BM_Reference_ReadBlobPeopleInPlace(benchmark::State& state) {
    const auto& f = people_files(static_cast<std::uint32_t>(state.range(0)));
    std::vector<std::uint8_t> out(f.size);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(f.blob.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_blob* blob = nullptr;
        if (sqlite3_blob_open(db, "main", "blob", "data", 1, 0, &blob) != SQLITE_OK ||
            sqlite3_blob_read(blob, out.data(), static_cast<int>(out.size()), 0) != SQLITE_OK)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
        sqlite3_blob_close(blob);
        sqlite3_close(db);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}
BENCHMARK(BM_Reference_ReadBlobPeopleInPlace)->Apply(for_each_people);

// Runs the cold-start program and waits for it: from spawn to exit.
bool run_fresh_process(const char* mode, const std::filesystem::path& path) {
    std::string program = TAMSEL_COLD_START;
    std::string file = path.string();
    char* argv[] = {program.data(), const_cast<char*>(mode), file.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fresh process that starts the engine on the cache and finds the Store filled, against a
// fresh process that reads the same bytes as one blob (the page cache is warm for both).
void BM_ColdStart(benchmark::State& state) {
    if (!cache::save(bench_file(), snapshot())) state.SkipWithError("save failed");
    for (auto _ : state) {
        if (!run_fresh_process("restore", bench_file())) state.SkipWithError("start failed");
    }
}
BENCHMARK(BM_ColdStart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Reference_ColdStartBlob(benchmark::State& state) {
    {
        sqlite3* db = open_reference();
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO blob (id, data) VALUES (1, ?1) "
                           "ON CONFLICT (id) DO UPDATE SET data = ?1",
                           -1, &s, nullptr);
        const auto& bytes = bytes_version(0);
        sqlite3_bind_blob64(s, 1, bytes.data(), bytes.size(), SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError("write failed");
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    for (auto _ : state) {
        if (!run_fresh_process("blob", reference_file())) state.SkipWithError("read failed");
    }
}
BENCHMARK(BM_Reference_ColdStartBlob)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints, after the usual table, each cache figure against its blob reference.
class RatioReporter : public tamsel_bench::Medians {
  public:
    // Seconds of CPU time a repetition, or of real time for the benchmarks that wait for a
    // process: the machine may be shared, and a benchmark's own CPU time is what it spent.
    double seconds(const std::string& name) const {
        const std::string waited = name + "/real_time";
        return ran(waited) ? real(waited) : cpu(name);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        auto ratio = [&](const char* name, const char* reference) {
            const double a = seconds(name), b = seconds(reference);
            if (a <= 0 || b <= 0) return;
            std::printf("%-16s %6.2fx %s\n", name, a / b, reference);
        };
        auto ms = [&](const char* name) {
            const double a = seconds(name);
            return a > 0 ? a * 1000 : -1.0;
        };
        std::printf(
            "snapshot of %zu bytes, time against the same bytes as one blob (an upsert of a "
            "prepared statement, bytes changed at every write):\n",
            bytes_version(0).size());
        ratio("BM_SaveEncoded", "BM_Reference_WriteBlob");
        ratio("BM_SaveSnapshot", "BM_Reference_WriteBlob");
        ratio("BM_SaveStore", "BM_Reference_WriteBlob");
        ratio("BM_WriterTick", "BM_Reference_WriteBlob");
        ratio("BM_LoadSnapshot", "BM_Reference_ReadBlob");
        ratio("BM_RestoreStore", "BM_Reference_ReadBlob");
        std::printf(
            "load and restore with 1,000 channels of 100 messages, against a blob read of the "
            "same bytes (goal 1.5x at each, the same ratio at each):\n");
        for (const auto people : kPeople) {
            const auto arg = "/" + std::to_string(people);
            const double a = seconds("BM_RestorePeople" + arg);
            const double b = seconds("BM_Reference_ReadBlobPeople" + arg);
            const double c = seconds("BM_Reference_ReadBlobPeopleInPlace" + arg);
            if (a <= 0 || b <= 0 || c <= 0) continue;
            std::printf(
                "  %6u people, %9zu bytes: %7.1f ms against %6.1f ms, %5.2fx (the read alone "
                "%5.1f ms, %5.2fx)\n",
                people, people_files(people).size, a * 1000, b * 1000, a / b, c * 1000, a / c);
        }
        std::printf(
            "a fresh process, from spawn to a filled Store, against one that only reads "
            "the blob (goal 1.5x):\n");
        ratio("BM_ColdStart", "BM_Reference_ColdStartBlob");
        std::printf("encoding, time against decoding the same bytes:\n");
        ratio("BM_EncodeSnapshot", "BM_DecodeSnapshot");
        std::printf(
            "read lock held by the cache writer: %.2f ms (goal 5 ms), the whole copy "
            "%.2f ms\n",
            ms("BM_ReadLockHold"), ms("BM_Reference_ReadLockHoldWholeCopy"));
        double tick = ms("BM_WriterTick");
        if (tick > 0) {
            // A write waits at least ten times the last one's length, and at least the 1 s tick.
            double interval = std::max(1000.0, 10 * tick);
            std::printf(
                "cache writer, one message every 100 ms: %.1f ms a write every %.0f ms, "
                "%.1f %% of a core (goal 10 %%), %.1f MB/s written\n",
                tick, interval, 100 * tick / interval,
                static_cast<double>(bytes_version(0).size()) / 1e6 * 1000 / interval);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The inputs are made before anything is timed.
    bytes_version(0);
    bytes_version(1);
    snapshot_version(1);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(bench_file().parent_path(), ec);
    return 0;
}
