// The engine's cache: restored at start, written by its own thread after changes, written once
// more at shutdown, and never a reason for the engine not to start.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "client/inner.hpp"
#include "engine_fixture.hpp"
#include "message_server.hpp"
#include "store_fixture.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "temp_dir.hpp"

namespace cache_engine_test {

namespace {

using namespace engine_testing;
namespace cache = tamsel_core::cache;
namespace fs = std::filesystem;
namespace st = store_testing;
namespace ids = tamsel_proto::ids;

// The limit is only an upper bound: a condition that holds early ends the wait early, so a loaded
// machine gets 20 seconds without slowing a normal run.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    return wait_until(condition, limit);
}

// The "tamsel-cache" thread's entry in /proc/self/task, if it runs.
std::optional<fs::path> cache_thread() {
    // Linux lists each thread of the process here and cuts names to 15 characters; this one has
    // 12, so the whole name can be compared.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // A thread can end between the listing and this open. The stream then fails, the name
        // stays empty and the entry is passed over.
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "tamsel-cache") return task.path();
    }
    return std::nullopt;
}

// How often the cache thread has gone to sleep: once per tick, and while it writes.
std::optional<long> cache_thread_sleeps() {
    // Looked up afresh on each call, so a thread that has ended gives nullopt rather than an old
    // count.
    auto task = cache_thread();
    if (!task) return std::nullopt;
    std::ifstream status(*task / "status");
    const std::string key = "voluntary_ctxt_switches:";
    // The key has to stand at the start of the line, because "nonvoluntary_ctxt_switches:"
    // contains it too. The number follows after a tab, which stol skips.
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return std::nullopt;
}

// Returns once the cache thread has looked at the Store at least `ticks` times more.
void quiet_ticks(int ticks = 3) {
    // Needs a running cache thread. A failed ASSERT leaves only this function, and the calling
    // test goes on.
    const auto start = cache_thread_sleeps();
    ASSERT_TRUE(start);
    ASSERT_TRUE(wait_until([&] {
        auto now = cache_thread_sleeps();
        // Strictly more, because the first sleep counted may belong to a tick that had already
        // begun: from 10 with three ticks, the wait ends at 14.
        return now && *now > *start + ticks;
    }));
}

bool cache_thread_runs() {
    return cache_thread().has_value();
}

// Counts the writes of the snapshot row with triggers of the test's own.
class WriteCount {
  public:
    // The triggers are stored in the database file, so they also fire for writes made over the
    // engine's own connection. Build this after any save that should not count and before the
    // engine starts.
    explicit WriteCount(const fs::path& path) {
        sqlite3_open(path.c_str(), &db_);
        // The cache thread may hold the lock at that moment; wait up to five seconds for it
        // instead of failing with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
        // Inserting the row and updating it both add one, so the count does not depend on which of
        // the two a save uses. The table is created only if no save has made it yet.
        exec(
            "CREATE TABLE IF NOT EXISTS snapshot (id INTEGER PRIMARY KEY CHECK (id = 1), "
            "version INTEGER NOT NULL, data BLOB NOT NULL, saved_at INTEGER NOT NULL);"
            "CREATE TABLE writes (n INTEGER NOT NULL); INSERT INTO writes VALUES (0);"
            "CREATE TRIGGER counted_insert AFTER INSERT ON snapshot "
            "BEGIN UPDATE writes SET n = n + 1; END;"
            "CREATE TRIGGER counted_update AFTER UPDATE ON snapshot "
            "BEGIN UPDATE writes SET n = n + 1; END;");
    }
    ~WriteCount() { sqlite3_close(db_); }

    // Gives -1 if the counter can't be read, which no real count can be. A failed prepare leaves
    // the statement null; stepping it then returns an error and finalizing it does nothing.
    int operator()() {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "SELECT n FROM writes", -1, &s, nullptr);
        int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
        sqlite3_finalize(s);
        return n;
    }

  private:
    void exec(const char* sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        // The message is allocated by SQLite and has to go back through its own free, which
        // accepts null.
        sqlite3_free(err);
    }
    sqlite3* db_ = nullptr;
};

// A workspace with something in every part the cache restores.
tamsel_core::store::Store workspace() {
    using namespace store_testing;
    // More messages than a restored window keeps: of 1 to 120 the newest 100 come back, so the
    // first is 120 - 100 + 1 = 21. The pending entry added next is not among the restored entries.
    Store s = with_window(30, run(1, 120));
    s.windows[kChan].entries.push_back(pending(1));
    s.users = {{st::kMe, person(st::kMe, "me")}, {kOther, person(kOther, "Other")}};
    s.workspace = "Acme";
    s.user_seq = 77;
    model::InboxItem item;
    item.key = "direct/1";
    item.channel = kChan;
    item.message = message(5, 5);
    item.updated_at = 9;
    s.inbox = {item};
    s.drafts["d"] = {"d", kChan, std::nullopt, "half written", 5};
    return s;
}

// The folder outlives the engine, whose shutdown writes into it.
struct CacheDir {
    TempDir dir;
};

// Bases are destroyed in reverse order, so CacheDir has to be listed first. As a member of this
// struct the folder would go before the Engine base, whose last write still needs it.
struct CachedEngine : CacheDir, Engine {
    // Only sets the path. The engine reads it at start(), which leaves a test time to put a file
    // there first.
    CachedEngine() { cache_path = dir / "acct.sqlite"; }
    // What the cache file holds now, read as the next start would.
    std::optional<cache::Snapshot> cached() const { return cache::load(*cache_path); }
};

void change_the_store(const Client& client, std::string workspace) {
    // The temporary from write() ends with this statement, so the store is no longer held for
    // writing when the change is emitted.
    client.inner()->store.write()->workspace = std::move(workspace);
    // The emit is what tells the cache thread that there is something to save.
    client.emit(Change::channels());
}

TEST(CacheEngine, CachedWorkspaceIsThereBeforeAnyConnection) {
    CachedEngine e;
    ASSERT_TRUE(cache::save(*e.cache_path, workspace().snapshot()));
    e.server.set_silent(true);  // the connection never gets further than the socket
    e.start();

    auto store = e.client->store();
    EXPECT_EQ(e.client->status(), tamsel_core::client::kConnecting);
    EXPECT_EQ(store->workspace, "Acme");
    EXPECT_EQ(store->user_seq, 77);
    // The sizes and counts are asserted, not just expected, because at() below would throw on a
    // missing entry.
    ASSERT_EQ(store->users.size(), 2u);
    EXPECT_EQ(store->users.at(st::kOther).name, "Other");
    ASSERT_TRUE(store->me);
    EXPECT_EQ(store->inbox.size(), 1u);
    ASSERT_EQ(store->drafts.count("d"), 1u);
    EXPECT_EQ(store->drafts.at("d").text, "half written");
    ASSERT_EQ(store->windows.count(st::kChan), 1u);
    const auto& window = store->windows.at(st::kChan);
    EXPECT_EQ(st::numbers(window.entries).front(), 21u);
    // Messages 21 to 120 and nothing else; a restored pending entry would make it 101.
    EXPECT_EQ(window.entries.size(), 100u);
    EXPECT_TRUE(window.loaded);
    EXPECT_TRUE(window.has_more_before);
    EXPECT_EQ(window.applied_seq, 30);
}

TEST(CacheEngine, WhatTheServerSentComesBackAtTheNextStart) {
    CachedEngine first;
    first.server.on_connection(send_hello);
    first.start();
    // Being connected says nothing about the file yet, so the file is polled next while the engine
    // is still running.
    ASSERT_TRUE(first.status.wait_for(tamsel_core::client::kConnected));
    // The hello's changes reach the file within a tick or two, without a shutdown.
    ASSERT_TRUE(eventually([&] {
        auto s = first.cached();
        return s && s->me && s->me->name == "Me";
    }));
    {
        // Nothing waits for this draft to be saved: shutdown follows at once and has to carry it
        // into the file.
        first.client->inner()->store.write()->drafts["k"] = {"k", st::kChan, std::nullopt, "x", 1};
        first.client->emit(Change::home());
    }
    // The first engine has to be finished with the file before the second opens it. It stays in
    // scope all the same, because it owns the folder.
    first.client->shutdown();

    Engine second;
    second.cache_path = first.cache_path;
    // With a silent server, whatever the second engine's store holds can only have come from the
    // cache.
    second.server.set_silent(true);
    second.start();
    auto store = second.client->store();
    ASSERT_TRUE(store->me);
    EXPECT_EQ(store->me->name, "Me");
    EXPECT_EQ(store->drafts.count("k"), 1u);
}

TEST(CacheEngine, WritesOnceForABurstOfChangesAndNotForWhatItNeverHolds) {
    CachedEngine e;
    ASSERT_TRUE(cache::save(*e.cache_path, workspace().snapshot()));
    // Opened after the save above, so the count starts at 0 with the row already there.
    WriteCount writes(*e.cache_path);
    e.server.set_silent(true);
    e.start();
    EXPECT_TRUE(cache_thread_runs());

    // Restored, and nothing changed since: nothing to write.
    quiet_ticks();
    EXPECT_EQ(writes(), 0);

    // Changes are collected until the next tick. If one falls after the 200th emit, the first 200
    // make one write and the other 300 a second.
    for (int i = 0; i < 500; ++i) e.client->emit(Change::channel(st::kChan));
    ASSERT_TRUE(eventually([&] { return writes() >= 1; }));
    quiet_ticks();
    EXPECT_LE(writes(), 2);  // the burst may straddle one tick, no more
    // A second write of the burst waits ten times the first one's length, which on a loaded
    // machine can outlast the quiet ticks: it is done before the count is taken.
    auto& inner = *e.client->inner();
    // A cleared flag shows that the change was picked up, not that the row is written. Taking and
    // dropping cache_mutex afterwards waits out a write that holds it, so the order of the two
    // matters.
    ASSERT_TRUE(eventually([&] { return !inner.dirty.load(); }));
    { std::lock_guard written(inner.cache_mutex); }

    int before = writes();
    // 300 changes of kinds the snapshot has no part for; none of them may mark the cache as
    // needing a write.
    for (int i = 0; i < 100; ++i) {
        e.client->emit(Change::typing(st::kChan));
        e.client->emit(Change::calls());
        e.client->emit(Change::status());
    }
    quiet_ticks();
    EXPECT_EQ(writes(), before);

    // The last write at shutdown comes whether or not anything changed.
    e.client->shutdown();
    // Exactly one more, even though the changes before it caused none. The counter has its own
    // connection and can still read after the engine has let go of the file.
    EXPECT_EQ(writes(), before + 1);
    EXPECT_FALSE(cache_thread_runs());
}

TEST(CacheEngine, ShutdownWritesTheLatestStateAtOnce) {
    CachedEngine e;
    e.server.set_silent(true);
    auto options = fast();
    // No tick can come within the test, so only shutdown can write the change. It also has to wake
    // the cache thread, or it would wait out the hour.
    options.cache_interval = std::chrono::hours(1);
    e.start("tok", options);
    change_the_store(*e.client, "latest");
    e.client->shutdown();
    auto cached = e.cached();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->workspace, "latest");
}

TEST(CacheEngine, WithoutACachePathNothingIsWritten) {
    Engine e;
    e.server.set_silent(true);
    e.start();
    // Without a path no thread is started at all, rather than one that finds nothing to do.
    EXPECT_FALSE(cache_thread_runs());
    e.client->emit(Change::home());
    e.client->shutdown();
    EXPECT_FALSE(e.client->inner()->cache_writer);
}

TEST(CacheEngine, FailedWriteWaitsForTheNextChange) {
    TempDir dir;
    std::ofstream(dir / "plain-file") << "x";
    Engine e;
    e.cache_path = dir / "plain-file" / "acct.sqlite";  // its folder can never be made
    e.server.set_silent(true);
    // Set up before the start, so that a failure on the first tick is captured too.
    tamsel_testing::LogCapture log("tamsel_core=warn");
    e.start();
    auto failures = [&] {
        auto lines = log.lines();
        // Matches the text, the logging module and the error field together, so other warnings
        // don't add to the count.
        return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("writing the cache failed") != std::string::npos &&
                   l.find("tamsel_core::client") != std::string::npos &&
                   l.find("err=") != std::string::npos;
        });
    };
    e.client->emit(Change::home());
    ASSERT_TRUE(eventually([&] { return failures() == 1; }));
    // Several ticks pass without a change. A failed write that left the cache marked as changed
    // would be tried again here and log a second failure.
    quiet_ticks();
    EXPECT_EQ(failures(), 1);
    // The next change is what brings the second try, and with it the second warning.
    e.client->emit(Change::home());
    EXPECT_TRUE(eventually([&] { return failures() == 2; }));
}

TEST(CacheEngine, NothingIsWrittenAfterTheSignOutWipe) {
    CachedEngine e;
    e.server.set_silent(true);
    e.start();
    change_the_store(*e.client, "before");
    // Waits for a real file first; otherwise the wipe would have nothing to remove and the checks
    // at the end would prove little.
    ASSERT_TRUE(eventually([&] { return fs::exists(*e.cache_path); }));

    // What the sign-out does with the cache before it shuts the engine down.
    auto& inner = *e.client->inner();
    // Set before the wipe: in the other order the cache thread could save in between and bring the
    // file back.
    inner.cache_off.store(true);
    inner.cache_writer->wipe();
    // Gives both the ticks and the last write at shutdown a reason to save, and neither may do so.
    change_the_store(*e.client, "after");
    quiet_ticks();
    e.client->shutdown();
    // In WAL mode SQLite keeps recent changes in the "-wal" file beside the database, so wiping
    // the database alone could leave data behind.
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(fs::exists(e.cache_path->string() + suffix)) << suffix;
}

std::string garbage(const fs::path&) {
    return "this is not a database, only some text that happens to be long enough";
}

// A database that held a snapshot, cut off in its middle.
std::string truncated(const fs::path& path) {
    auto big = workspace();
    // Forty names of 2000 bytes make some 80,000 bytes of data, so half the file ends amid the
    // content while the database header at its start is still intact.
    for (unsigned n = 0; n < 40; ++n)
        big.users[st::user(100 + n)] = st::person(st::user(100 + n), std::string(2000, 'x'));
    EXPECT_TRUE(cache::save(path, big.snapshot()));
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    return bytes.substr(0, bytes.size() / 2);
}

TEST(CacheEngine, DamagedFileStartsEmptyAndIsWrittenAfresh) {
    for (auto make : {garbage, truncated}) {
        CachedEngine e;
        std::string content = make(*e.cache_path);
        // The maker may have saved a real database at this path; it is cleared so that the damaged
        // bytes are all the engine finds.
        cache::wipe(*e.cache_path);
        std::ofstream(*e.cache_path, std::ios::binary) << content;

        e.server.set_silent(true);
        e.start();
        auto restored = e.client->store()->workspace;
        // A damaged file may be given up or still yield its snapshot. Both are fine as long as the
        // engine starts; any other value would mean a half-read one.
        EXPECT_TRUE(restored == "" || restored == "Acme") << restored;
        change_the_store(*e.client, "fresh");
        e.client->shutdown();
        auto cached = e.cached();
        ASSERT_TRUE(cached);
        EXPECT_EQ(cached->workspace, "fresh");
    }
}

// Users come from a hash map, in no fixed order.
cache::Snapshot normalized(cache::Snapshot s) {
    // Comparing snapshots compares the users in order, so without a common order two equal ones
    // could look different.
    std::sort(s.users.begin(), s.users.end(),
              [](const auto& a, const auto& b) { return a.id.bytes() < b.id.bytes(); });
    return s;
}

TEST(CacheEngine, SaveKilledMidwayLeavesTheLastWholeSnapshot) {
    TempDir dir;
    const fs::path path = dir / "acct.sqlite";
    auto a = workspace();
    a.workspace = "A";
    // 300 names of 500 bytes make each save long enough for a kill to land inside it.
    for (unsigned n = 0; n < 300; ++n)
        a.users[st::user(100 + n)] = st::person(st::user(100 + n), std::string(500, 'a'));
    const cache::Snapshot first = normalized(a.snapshot());
    // Differs from the first only in the workspace, so whatever equals neither is not a whole
    // snapshot.
    cache::Snapshot second = first;
    second.workspace = "B";
    ASSERT_TRUE(cache::save(path, first));

    for (int round = 0; round < 6; ++round) {
        // Forked before this round's engine exists. The child has only the calling thread and
        // never leaves its loop, so it can't run the rest of the test.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i) cache::save(path, i % 2 ? first : second);
        }
        // Waits 5, 12, 19, 26, 33 and 40 ms over the rounds, so that the kill hits different
        // points of a save. A child killed before its first save leaves the file as the round
        // before left it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        ::kill(child, SIGKILL);
        // Waiting for the child makes sure that it is gone, and its file locks with it, before the
        // file is read.
        int status = 0;
        ::waitpid(child, &status, 0);

        auto loaded = cache::load(path);
        ASSERT_TRUE(loaded) << "round " << round;
        auto got = normalized(*loaded);
        EXPECT_TRUE(got == first || got == second) << "round " << round;

        Engine e;
        e.cache_path = path;
        e.server.set_silent(true);
        e.start();
        EXPECT_EQ(e.client->store()->workspace, loaded->workspace);
        EXPECT_EQ(e.client->store()->users.size(), first.users.size());
    }
}

namespace ms = message_server;
using tamsel_core::store::Delivery;
using Shown = std::vector<std::pair<Delivery, std::string>>;

const ms::Uuid kQueueChannel = ms::channel(1);

// Empty if the channel has no window yet, so callers can poll it. Delivery and text are paired in
// window order, so one comparison checks content, state and order.
Shown window_of(const Client& client) {
    Shown out;
    auto s = client.store();
    if (auto w = s->windows.find(ids::ChannelId(kQueueChannel)); w != s->windows.end())
        for (const auto& e : w->second.entries) out.emplace_back(e.delivery(), e.message().text);
    return out;
}

// Each send is answered at once, so a message that arrives twice can't be put down to a missing
// reply.
ms::Step always(const ms::Send&, int) {
    return ms::Step::reply;
}

// A file that can't be opened reads as empty. Binary mode keeps the bytes as they are, for
// comparing a file before and after.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Starts on the cache while the server holds its hello back, queues the text and quits once
// the cache holds it: written by the cache's own writes, not only at shutdown. The workspace
// restored at the start is given back.
ids::ClientMsgId queue_offline(const fs::path& path, const std::string& text,
                               std::string* restored = nullptr) {
    Engine offline;
    offline.cache_path = path;
    ms::MessageServer server(offline.server, {kQueueChannel}, always);
    // Has to come before the start: without a hello the engine never counts as connected, and the
    // message stays queued.
    server.hold_hello();
    offline.start();
    // Read before the send, so it shows only what the start restored.
    if (restored) *restored = offline.client->store()->workspace;
    auto id =
        offline.client->send_inner(ids::ChannelId(kQueueChannel), text, std::nullopt, false, {});
    // Read from the file itself while the engine runs. Both the queue and the messages must hold
    // the entry, since a restart needs the order as well as the content.
    EXPECT_TRUE(eventually([&] {
        auto kept = cache::load_outbox(path);
        return kept && kept->queue.size() == 1 && kept->messages.size() == 1;
    }));
    offline.client->shutdown();
    EXPECT_TRUE(server.received().empty());
    return id;
}

// Starts online on the cache: the messages show as pending at once, reach the server once each,
// in order, and are not sent again by the start after.
void sent_once_after_restart(const fs::path& path, const std::vector<ids::ClientMsgId>& ids,
                             const std::vector<std::string>& texts) {
    {
        // The inner scope ends this engine before the next one opens the same file.
        Engine online;
        online.cache_path = path;
        ms::MessageServer server(online.server, {kQueueChannel}, always);
        // Held back so that the restored messages can be seen as pending; with a hello at once
        // they might already be sent.
        server.hold_hello();
        online.start();
        Shown pending;
        for (const auto& t : texts) pending.emplace_back(Delivery::Pending, t);
        EXPECT_EQ(window_of(*online.client), pending);
        server.release_hello();
        ASSERT_TRUE(eventually([&] {
            // The size is checked as well because all_of is true for an empty window.
            auto w = window_of(*online.client);
            return w.size() == texts.size() && std::all_of(w.begin(), w.end(), [](auto& e) {
                       return e.first == Delivery::Sent;
                   });
        }));
        const auto received = server.received();
        ASSERT_EQ(received.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // The id given when the message was queued has to survive the restart; a new one would
            // make it a different message to the server.
            EXPECT_EQ(ids::ClientMsgId(received[i].client_msg_id), ids[i]);
            EXPECT_EQ(received[i].text, texts[i]);
        }
        online.client->shutdown();
    }
    // Confirmed before the last shutdown: nothing is left to send.
    Engine again;
    again.cache_path = path;
    // No reply can clear the outbox here, so an empty one means that the file held nothing unsent.
    again.server.set_silent(true);
    again.start();
    EXPECT_TRUE(again.client->store()->outbox.empty());
    EXPECT_TRUE(tamsel_core::client::outbox_for_cache(*again.client).messages.empty());
}

// Opening creates the file if there is none, so the makers below can build a database from
// nothing.
void sql(const fs::path& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// This table and the next have the columns the cache expects. Each is paired below with a wrong
// version of the other, so that a single bad table decides the case.
constexpr const char* kOurSnapshotTable =
    "CREATE TABLE snapshot (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL, "
    "data BLOB NOT NULL, saved_at INTEGER NOT NULL);";
constexpr const char* kOurOutboxTable =
    "CREATE TABLE outbox (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL, "
    "data BLOB NOT NULL, saved_at INTEGER NOT NULL);";

// A cache with a snapshot, in rollback-journal mode so that the file alone holds all of it.
void good_cache(const fs::path& path, const char* workspace) {
    auto s = tamsel_core::store::Store{};
    s.workspace = workspace;
    ASSERT_TRUE(cache::save(path, s.snapshot()));
    sql(path, "PRAGMA journal_mode = DELETE");
}

// One state in which a start may find the cache path: how to make it, and what has to become of
// it.
struct Found {
    const char* name;
    std::function<void(const fs::path&)> make;
    // Not usable as it stands: set aside, and a fresh cache in its place.
    bool set_aside;
    // The workspace restored from it.
    std::string workspace;
};

// Found by googletest through the argument's type; without it a failure would print the raw bytes
// of the struct.
void PrintTo(const Found& f, std::ostream* os) {
    *os << f.name;
}

class WhateverTheCacheHolds : public ::testing::TestWithParam<Found> {};

// The same path goes through three starts: one offline that queues, one online that sends, and one
// that has to find nothing left. Cases differ only in what lay there at first.
TEST_P(WhateverTheCacheHolds, AMessageQueuedOfflineReachesTheServerOnceAfterARestart) {
    const Found& found = GetParam();
    TempDir dir;
    const fs::path path = dir / "acct.sqlite";
    const fs::path aside = cache::unusable_path(path);
    EXPECT_EQ(aside, dir / "acct.unusable");
    // Left by an earlier start: a newer unusable file replaces it.
    std::ofstream(aside) << "older";
    found.make(path);
    const bool was_folder = fs::is_directory(path);
    // Taken before any engine touches the path, to compare with the set-aside file. A folder has
    // no bytes to read, so only its kind is checked.
    const std::string before = was_folder ? "" : read_file(path);

    std::string restored;
    const auto id = queue_offline(path, "hello", &restored);
    EXPECT_EQ(restored, found.workspace);
    if (found.set_aside) {
        // Kept as it was found, nothing written into it.
        EXPECT_EQ(fs::is_directory(aside), was_folder);
        if (!was_folder) {
            EXPECT_EQ(read_file(aside), before);
        }
    } else {
        // A usable cache must leave the earlier set-aside file alone.
        EXPECT_EQ(read_file(aside), "older");
    }
    // Holds in all cases, even where a folder stood in the way.
    ASSERT_TRUE(fs::is_regular_file(path));
    sent_once_after_restart(path, {id}, {"hello"});
}

INSTANTIATE_TEST_SUITE_P(
    CacheEngine, WhateverTheCacheHolds,
    ::testing::Values(
        Found{"no_file", [](const fs::path&) {}, false, ""},
        Found{"an_earlier_layout",
              [](const fs::path& p) {
                  good_cache(p, "Acme");
                  // Without the outbox table and with version 0 the file still counts as usable:
                  // the snapshot is restored and the outbox is added to it.
                  sql(p, "DROP TABLE outbox; PRAGMA user_version = 0");
              },
              false, "Acme"},
        Found{"a_read_only_file",
              [](const fs::path& p) {
                  good_cache(p, "Acme");
                  ::chmod(p.c_str(), 0400);
              },
              false, "Acme"},
        Found{"a_zero_length_file",
              [](const fs::path& p) { std::ofstream(p, std::ios::binary).close(); }, false, ""},
        Found{"wrong_columns",
              [](const fs::path& p) {
                  // The snapshot table is right and only the outbox has other columns, which is
                  // enough to set the whole file aside.
                  sql(p, (std::string(kOurSnapshotTable) +
                          "CREATE TABLE outbox (key TEXT PRIMARY KEY, body BLOB);")
                             .c_str());
              },
              true, ""},
        Found{"wrong_types",
              [](const fs::path& p) {
                  // Here the outbox is right and the snapshot's data column is TEXT instead of
                  // BLOB, so column names alone can't decide.
                  sql(p, (std::string(kOurOutboxTable) +
                          "CREATE TABLE snapshot (id INTEGER PRIMARY KEY, version INTEGER NOT "
                          "NULL, data TEXT NOT NULL, saved_at INTEGER NOT NULL);")
                             .c_str());
              },
              true, ""},
        Found{"a_later_version",
              [](const fs::path& p) {
                  good_cache(p, "Acme");
                  // Tables and data are as the cache wrote them. The version number alone has to
                  // keep "Acme" from being restored.
                  sql(p, "PRAGMA user_version = 2");
              },
              true, ""},
        Found{"foreign_tables_only",
              [](const fs::path& p) {
                  // A sound database that belongs to something else: its row has to survive,
                  // unchanged, in the set-aside file.
                  sql(p,
                      "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                      "INSERT INTO notes (body) VALUES ('keep me');");
              },
              true, ""},
        Found{"a_folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, true,
              ""},
        Found{"random_bytes",
              [](const fs::path& p) {
                  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
                  std::mt19937 random(72);
                  std::string bytes(8192, '\0');
                  for (auto& b : bytes) b = static_cast<char>(random());
                  std::ofstream(p, std::ios::binary) << bytes;
              },
              true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CacheEngine, AnUnwritableCacheKeepsTheOutboxInMemoryAndWritesItAtTheNextSave) {
    TempDir dir;
    // A file where the cache's folder should be: nothing can be written, nothing set aside.
    const fs::path blocked = dir / "server";
    std::ofstream(blocked) << "x";
    const fs::path path = blocked / "acct.sqlite";
    std::vector<ids::ClientMsgId> sent;
    {
        Engine offline;
        offline.cache_path = path;
        ms::MessageServer server(offline.server, {kQueueChannel}, always);
        server.hold_hello();
        offline.start();
        sent.push_back(offline.client->send_inner(ids::ChannelId(kQueueChannel), "one",
                                                  std::nullopt, false, {}));
        // Gives the cache thread a reason to try a save, which fails while the plain file is in
        // the way.
        change_the_store(*offline.client, "first");
        quiet_ticks();
        auto& inner = *offline.client->inner();
        {
            // Guards saved_outbox, the engine's record of what the file holds. If a failed write
            // were recorded here, "one" would pass for saved while no file has it.
            std::lock_guard lock(inner.cache_mutex);
            EXPECT_TRUE(inner.saved_outbox.messages.empty()) << "not on disk, not told so";
        }
        EXPECT_EQ(window_of(*offline.client), (Shown{{Delivery::Pending, "one"}}));

        // Once the folder can be made, the next save writes the outbox too.
        fs::remove(blocked);
        // A failed write is not repeated by itself, so removing the obstacle is not enough: this
        // change brings the save that has to include the outbox.
        change_the_store(*offline.client, "second");
        ASSERT_TRUE(eventually([&] {
            auto kept = cache::load_outbox(path);
            return kept && kept->messages.size() == 1;
        }));
        {
            std::lock_guard lock(inner.cache_mutex);
            EXPECT_EQ(inner.saved_outbox.messages.size(), 1u);
        }
        // Queued once the file works again and followed directly by shutdown, so "two" has to be
        // on disk by the time shutdown returns.
        sent.push_back(offline.client->send_inner(ids::ChannelId(kQueueChannel), "two",
                                                  std::nullopt, false, {}));
        offline.client->shutdown();
    }
    EXPECT_FALSE(fs::exists(cache::unusable_path(path)));
    // Both ids in the order of sending: the message kept in memory through the failed writes must
    // not fall behind the later one.
    sent_once_after_restart(path, sent, {"one", "two"});
}

}  // namespace

}  // namespace cache_engine_test
