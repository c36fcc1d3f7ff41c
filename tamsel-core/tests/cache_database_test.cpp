/*
 * Runs the account cache against real SQLite files in a temporary folder: saving, loading whole or
 * in two steps, wiping, and the outbox kept beside the snapshot. The tests go through the cache's
 * functions and use a second, plain SQLite connection to look at the file or to plant rows that
 * save would not write. Unusable content has to load as nothing. Several tests keep a connection
 * open, because SQLite removes the -wal and -shm files when the last one closes.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "content_wire.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/clock.hpp"
#include "temp_dir.hpp"

namespace cache_database_test {

namespace {

namespace cache = tamsel_core::cache;
namespace fs = std::filesystem;
namespace ids = tamsel_proto::ids;
using content_wire::id;
using content_wire::wire;

// The test's own way into the file, independent of the code under test.
class Db {
  public:
    explicit Db(const fs::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~Db() { sqlite3_close(db_); }

    void exec(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
        sqlite3_free(err);
    }
    // Puts one row into the snapshot table with the given version and data.
    void put(std::int64_t version, const std::vector<std::uint8_t>& data, bool as_text = false) {
        sqlite3_stmt* s = nullptr;
        // The table admits only id 1, so REPLACE overwrites the row that is there. The table
        // itself must exist already, which is why callers run cache::open first.
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO snapshot VALUES (1, ?1, ?2, 0)", -1, &s,
                           nullptr);
        sqlite3_bind_int64(s, 1, version);
        // Stores the same bytes with the type TEXT. SQLite keeps that type even in a BLOB column,
        // so the reader meets a value of the wrong type.
        if (as_text) {
            sqlite3_bind_text(s, 2, reinterpret_cast<const char*>(data.data()),
                              static_cast<int>(data.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_blob(s, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        }
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    // Gives the first column of the first row, with numbers turned into text by SQLite. No row and
    // NULL both give an empty string.
    std::string text(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
        std::string out;
        if (sqlite3_step(s) == SQLITE_ROW) {
            auto* t = sqlite3_column_text(s, 0);
            // Copied before the statement is finalized, as SQLite's pointer is not valid
            // afterwards.
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(s);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

// Two samples differ only in their workspace, so comparing them tells which save was the last.
cache::Snapshot sample(std::string workspace) {
    cache::Snapshot s;
    s.workspace = std::move(workspace);
    s.user_seq = 12;
    s.windows = {{id<ids::ChannelId>(2), 40, false, {}}};
    return s;
}

void touch(const fs::path& path, std::string_view content = "x") {
    std::ofstream(path) << content;
}

// Keeps the permission bits and drops the file type. A missing file gives 0, which matches none of
// the expected modes.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(CacheDatabase, TableAsCreated) {
    TempDir dir;
    auto path = dir / "acct.sqlite";
    ASSERT_TRUE(cache::open(path));
    Db db(path);
    // SQLite keeps the statement's text as it was given, so even a change of its spacing fails
    // here.
    EXPECT_EQ(db.text("SELECT sql FROM sqlite_master WHERE name = 'snapshot'"),
              "CREATE TABLE snapshot (\n"
              "             id       INTEGER PRIMARY KEY CHECK (id = 1),\n"
              "             version  INTEGER NOT NULL,\n"
              "             data     BLOB NOT NULL,\n"
              "             saved_at INTEGER NOT NULL\n"
              "         )");
    // The mode is stored in the file, so this separate connection sees what cache::open has set.
    EXPECT_EQ(db.text("PRAGMA journal_mode"), "wal");
}

TEST(CacheDatabase, SaveReplacesTheOneRow) {
    TempDir dir;
    auto path = dir / "acct.sqlite";
    {
        ASSERT_TRUE(cache::open(path));
        Db db(path);
        // Starts with a row of another version, which save has to replace as well. The block
        // closes both connections before the saves.
        db.put(2, {0xc0});
    }
    // Whole seconds, as saved_at is kept in them. The times before and after the saves enclose the
    // stored one.
    auto before = tamsel_core::system_clock().now_ms() / 1000;
    ASSERT_TRUE(cache::save(path, sample("first")));
    ASSERT_TRUE(cache::save(path, sample("second")));
    auto after = tamsel_core::system_clock().now_ms() / 1000;

    Db db(path);
    EXPECT_EQ(db.text("SELECT count(*) || ' ' || version FROM snapshot"), "1 1");
    auto saved_at = std::stoll(db.text("SELECT saved_at FROM snapshot"));
    EXPECT_GE(saved_at, before);
    EXPECT_LE(saved_at, after);
    auto loaded = cache::load(path);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == sample("second"));
}

TEST(CacheDatabase, LoadFindsNothing) {
    // A good value, reused with a wrong version and a wrong column type, so that only this one
    // difference can be why nothing loads.
    const auto good = tamsel_proto::mp::encode(sample("acme"));
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;
    };
    const std::vector<Case> cases = {
        {"no file", [](const fs::path&) {}},
        {"no row", [](const fs::path& p) { ASSERT_TRUE(cache::open(p)); }},
        {"another version",
         [&](const fs::path& p) {
             ASSERT_TRUE(cache::open(p));
             Db(p).put(2, good);
         }},
        {"corrupt blob",
         [](const fs::path& p) {
             ASSERT_TRUE(cache::open(p));
             Db(p).put(1, {0x8d, 0xc1});
         }},
        {"duplicate field",
         [](const fs::path& p) {
             ASSERT_TRUE(cache::open(p));
             // All the fields are there, but 'users' comes twice; the value is refused instead of
             // one of the two being chosen.
             Db(p).put(1, wire("87 'version' 01 'users' 90 'channels' 90 'workspace' 'a' "
                               "'user_seq' 07 'windows' 90 'users' 90"));
         }},
        {"text column",
         [&](const fs::path& p) {
             ASSERT_TRUE(cache::open(p));
             Db(p).put(1, good, true);
         }},
        {"not a database", [](const fs::path& p) { touch(p, std::string(4096, 'z')); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "acct.sqlite";
        c.prepare(path);
        EXPECT_FALSE(cache::load(path)) << c.name;
    }
}

// Windows of many times the part they are read in, one of them longer than such a part, as a
// start reads them whole and as it reads them after the rest.
cache::Snapshot with_long_windows() {
    cache::Snapshot s = sample("acme");
    s.windows.clear();
    // Channel 7 gets 12 messages of 200,000 characters, about 2.4 MB, the others 30 of 2,000,
    // about 60 kB each. Long and short windows thus lie next to each other in one value.
    for (std::uint8_t c = 1; c <= 40; ++c) {
        cache::CachedWindow w{id<ids::ChannelId>(c), 100 + c, c % 2 == 0, {}};
        const std::size_t messages = c == 7 ? 12 : 30;
        const std::size_t length = c == 7 ? 200'000 : 2'000;
        for (std::size_t k = 0; k < messages; ++k) {
            tamsel_proto::model::Message m;
            m.channel = w.channel;
            m.seq = static_cast<std::int64_t>(k) + 1;
            // The letter changes from message to message, so parts joined in the wrong order or at
            // the wrong place would not compare equal.
            m.text = std::string(length, static_cast<char>('a' + k % 26));
            w.messages.emplace_back(std::move(m));
        }
        s.windows.push_back(std::move(w));
    }
    return s;
}

TEST(CacheDatabase, WindowsLongerThanAReadComeBackWhole) {
    TempDir dir;
    auto path = dir / "acct.sqlite";
    const auto saved = with_long_windows();
    ASSERT_TRUE(cache::save(path, saved));
    auto loaded = cache::load(path);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == saved);
    // The second way to read: first everything but the windows, then the windows by what the split
    // says of them. Both ways must give the same.
    auto split = cache::load_split(path);
    ASSERT_TRUE(split);
    auto windows = cache::read_windows(path, split->windows);
    ASSERT_TRUE(windows);
    EXPECT_TRUE(*windows == saved.windows);
}

// The long windows' snapshot as save writes it, with `count` for the number of windows that
// follow; there are 40.
std::vector<std::uint8_t> counted_as(std::uint16_t count) {
    auto s = with_long_windows();
    const auto windows = std::move(s.windows);
    s.windows.clear();
    auto bytes = cache::encode(s);
    // The windows are the last field, so with none of them the value ends in the one byte of an
    // empty array. That byte is taken off and a longer array header put in its place.
    EXPECT_EQ(bytes.back(), 0x90);
    bytes.pop_back();
    // The short header counts only up to 15, so 40 needs the one with two count bytes, high byte
    // first: dc 00 28.
    bytes.insert(bytes.end(), {0xdc, static_cast<std::uint8_t>(count >> 8),
                               static_cast<std::uint8_t>(count & 0xff)});
    for (const auto& w : windows) {
        const auto one = tamsel_proto::mp::encode(w);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// A stored value whose windows end early or are fewer than counted gives no snapshot, as when it
// is read in one piece.
TEST(CacheDatabase, WindowsThatDoNotDecodeLeaveNothing) {
    const auto good = counted_as(40);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"cut in the last window", {good.begin(), good.end() - 1}},
        {"cut in the long window", {good.begin(), good.end() - 2'000'000}},
        {"one window more than there are", counted_as(41)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "acct.sqlite";
        ASSERT_TRUE(cache::open(path));
        Db(path).put(1, c.bytes);
        EXPECT_FALSE(cache::load(path)) << c.name;
        // The split itself still succeeds, since it leaves the windows undecoded. The damage shows
        // only when they are read.
        auto split = cache::load_split(path);
        ASSERT_TRUE(split) << c.name;
        EXPECT_FALSE(cache::read_windows(path, split->windows)) << c.name;
    }
    // The bytes spoiled above are those of a snapshot that reads back.
    TempDir dir;
    auto path = dir / "acct.sqlite";
    ASSERT_TRUE(cache::open(path));
    Db(path).put(1, good);
    auto loaded = cache::load(path);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == with_long_windows());
}

TEST(CacheDatabase, FoldersAndFilesArePrivate) {
    TempDir dir;
    // A usual mask, under which new folders and files would be readable by others, so the private
    // modes must come from the cache itself. The mask holds for the whole process and is put back
    // before the checks.
    auto old_mask = ::umask(022);
    auto path = dir / "server" / "team" / "acct.sqlite";
    // A second connection keeps the -wal and -shm files after the save's connection closes.
    auto held = cache::open(path);
    ASSERT_TRUE(held) << held.error().text;
    ASSERT_TRUE(cache::save(path, sample("acme")));
    ::umask(old_mask);

    EXPECT_EQ(mode_of(dir / "server"), 0700u);
    EXPECT_EQ(mode_of(dir / "server" / "team"), 0700u);
    for (const char* name : {"acct.sqlite", "acct.sqlite-wal", "acct.sqlite-shm"})
        EXPECT_EQ(mode_of(dir / "server" / "team" / name), 0600u) << name;
}

TEST(CacheDatabase, NameIsNeverReadAsUri) {
    TempDir dir;
    auto cwd = fs::current_path();
    // The name must be relative to start with "file:", as an absolute path starts with a slash.
    // Read as a URI it would ask for a database in memory, and no file would appear.
    fs::current_path(dir.path());
    const fs::path name = "file:acct.sqlite?mode=memory";
    auto saved = cache::save(name, sample("acme"));
    auto loaded = cache::load(name);
    bool on_disk = fs::exists(dir / name.native());
    // Put back before the first ASSERT, which would otherwise leave the test early with the
    // process still in the temporary folder.
    fs::current_path(cwd);

    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_TRUE(on_disk);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == sample("acme"));
}

TEST(CacheDatabase, SaveReportsTheSqliteError) {
    TempDir dir;
    // A plain file where a folder is needed, so SQLite cannot open anything below it.
    touch(dir / "plain");
    auto path = dir / "plain" / "acct.sqlite";
    auto r = cache::save(path, sample("acme"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, SQLITE_CANTOPEN);
    EXPECT_EQ(r.error().text, "unable to open database file");
}

TEST(CacheDatabase, WipeRemovesTheFileAndItsCompanions) {
    TempDir dir;
    auto path = dir / "acct.sqlite";
    auto held = cache::open(path);
    ASSERT_TRUE(cache::save(path, sample("acme")));
    // Makes sure the companion file is there, else the check that it is gone would prove nothing.
    ASSERT_TRUE(fs::exists(dir / "acct.sqlite-wal"));
    // These two share only the stem with the cache, so wiping must leave them alone.
    touch(dir / "acct-wal");
    touch(dir / "acct.files");
    // A damaged cache set aside earlier may still hold the account's data.
    touch(dir / "acct.unusable");
    touch(dir / "acct.unusable-wal");

    cache::wipe(path);
    for (const char* gone : {"acct.sqlite", "acct.sqlite-wal", "acct.sqlite-shm", "acct.unusable",
                             "acct.unusable-wal"})
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    for (const char* kept : {"acct-wal", "acct.files"}) EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    // With everything gone already, a second wipe must pass quietly.
    cache::wipe(path);
}

cache::Outbox outbox() {
    cache::Outbox o;
    auto general = id<ids::ChannelId>(2);
    auto first = id<ids::ClientMsgId>(5);
    auto reply = id<ids::ClientMsgId>(6);
    // The first message is queued twice while `messages` holds it once; the queue has to come back
    // with its repeat and its order.
    o.queue = {{general, first}, {general, reply}, {general, first}};
    tamsel_proto::model::FileInfo file;
    file.id = id<ids::FileId>(7);
    file.name = "a.png";
    o.messages = {
        {first, general, std::nullopt, "hi", false, {}, 1000},
        {reply, general, id<ids::MessageId>(1), "in thread", true, {file}, 2000},
    };
    return o;
}

TEST(CacheOutbox, WrittenAsOneMap) {
    cache::Outbox o;
    o.queue = {{id<ids::ChannelId>(2), id<ids::ClientMsgId>(5)}};
    o.messages = {
        {id<ids::ClientMsgId>(5), id<ids::ChannelId>(2), std::nullopt, "hi", false, {}, 1000}};
    // Fixes the stored form byte by byte: the order of the keys, a missing thread root written as
    // nil, and 1000 as cd 03 e8.
    EXPECT_EQ(content_wire::written(o),
              content_wire::bytes_of(
                  "82 'queue' 91 82 'channel' @2 'id' @5 'messages' 91 87 'id' @5 'channel' @2 "
                  "'thread_root' c0 'text' 'hi' 'also_in_channel' c2 'files' 90 "
                  "'created_at' cd 03 e8"));
}

TEST(CacheOutbox, KeptBesideTheSnapshot) {
    TempDir dir;
    auto path = dir / "acct.sqlite";
    EXPECT_FALSE(cache::load_outbox(path));

    ASSERT_TRUE(cache::save(path, sample("acme")));
    ASSERT_TRUE(cache::save_outbox(path, outbox()));
    auto back = cache::load_outbox(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == outbox());

    // An empty outbox is stored as such and loads as an empty one, unlike the missing file above,
    // which gives nothing.
    ASSERT_TRUE(cache::save_outbox(path, {}));
    back = cache::load_outbox(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->queue.empty() && back->messages.empty());
    // Writing the outbox twice must not have touched the snapshot in the same file.
    auto snapshot = cache::load(path);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(*snapshot == sample("acme"));
}

}  // namespace

}  // namespace cache_database_test
