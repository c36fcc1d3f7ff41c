#include "tamsel_core/cache/database.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include <sqlite3.h>

#include "tamsel_core/clock.hpp"
#include "tamsel_proto/codec.hpp"

namespace tamsel_core::cache {
namespace {

namespace fs = std::filesystem;
namespace mp = tamsel_proto::mp;

constexpr std::string_view kJournalMode = "PRAGMA journal_mode = WAL";
constexpr std::string_view kSynchronous = "PRAGMA synchronous = NORMAL";

constexpr std::string_view kCreateSnapshot =
    "CREATE TABLE IF NOT EXISTS snapshot (\n"
    "             id       INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "             version  INTEGER NOT NULL,\n"
    "             data     BLOB NOT NULL,\n"
    "             saved_at INTEGER NOT NULL\n"
    "         )";
constexpr std::string_view kSnapshotIsThere =
    "SELECT 1 FROM snapshot WHERE id = 1 AND version = ?1 AND typeof(data) = 'blob'";
constexpr std::string_view kWriteSnapshot =
    "INSERT INTO snapshot (id, version, data, saved_at) VALUES (1, ?1, ?2, ?3)\n"
    "         ON CONFLICT (id) DO UPDATE SET version = ?1, data = ?2, saved_at = ?3";

constexpr std::string_view kCreateOutbox =
    "CREATE TABLE IF NOT EXISTS outbox (\n"
    "             id       INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "             version  INTEGER NOT NULL,\n"
    "             data     BLOB NOT NULL,\n"
    "             saved_at INTEGER NOT NULL\n"
    "         )";
constexpr std::string_view kReadOutbox = "SELECT data FROM outbox WHERE id = 1 AND version = ?1";
constexpr std::string_view kWriteOutbox =
    "INSERT INTO outbox (id, version, data, saved_at) VALUES (1, ?1, ?2, ?3)\n"
    "         ON CONFLICT (id) DO UPDATE SET version = ?1, data = ?2, saved_at = ?3";

constexpr int kBusyTimeoutMs = 5000;

// The layout of the tables above, marked in the file's user_version; files written before the
// mark (0) have the same layout. A later version that changes the layout marks a higher one.
constexpr std::int64_t kLayout = 1;
constexpr std::string_view kReadLayout = "PRAGMA user_version";
constexpr std::string_view kWriteLayout = "PRAGMA user_version = 1";
constexpr std::string_view kReadTables =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
    "ESCAPE '\\'";

// Each of the two tables as `PRAGMA table_info` describes it, column by column.
struct Column {
    std::string_view name;
    std::string_view type;
    bool not_null;
    int primary_key;
};
constexpr Column kRowColumns[] = {
    {"id", "INTEGER", false, 1},
    {"version", "INTEGER", true, 0},
    {"data", "BLOB", true, 0},
    {"saved_at", "INTEGER", true, 0},
};
constexpr std::string_view kSnapshotColumns = "PRAGMA table_info(snapshot)";
constexpr std::string_view kOutboxColumns = "PRAGMA table_info(outbox)";

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// A file that is no database, or a damaged one, refuses every later use too.
bool unusable_code(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

Error error_of(sqlite3* db, int rc) {
    return {rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), unusable_code(rc)};
}

Error not_ours(int rc, std::string text) {
    return {rc, std::move(text), true};
}

tamsel_proto::Result<Statement, Error> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement st(raw);
    if (rc != SQLITE_OK) return tamsel_proto::Err{error_of(db, rc)};
    return st;
}

std::optional<Error> run(sqlite3* db, std::string_view sql) {
    auto st = prepare(db, sql);
    if (!st) return st.error();
    int rc;
    while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return error_of(db, rc);
    return std::nullopt;
}

std::string_view text_at(sqlite3_stmt* s, int column) {
    const auto* text = sqlite3_column_text(s, column);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(s, column))};
}

bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether the table has exactly the columns of ours, in order, with their types.
tamsel_proto::Result<bool, Error> has_our_columns(sqlite3* db, std::string_view sql) {
    auto st = prepare(db, sql);
    if (!st) return tamsel_proto::Err{std::move(st.error())};
    sqlite3_stmt* s = st->get();
    std::size_t n = 0;
    bool same = true;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (n == std::size(kRowColumns)) {
            same = false;
            ++n;
            continue;
        }
        const Column& want = kRowColumns[n++];
        // table_info's columns: cid, name, type, notnull, dflt_value, pk.
        same = same && text_at(s, 1) == want.name && same_word(text_at(s, 2), want.type) &&
               (sqlite3_column_int(s, 3) != 0) == want.not_null &&
               sqlite3_column_type(s, 4) == SQLITE_NULL &&
               sqlite3_column_int(s, 5) == want.primary_key;
    }
    if (rc != SQLITE_DONE) return tamsel_proto::Err{error_of(db, rc)};
    return same && n == std::size(kRowColumns);
}

// Reads the file's layout before anything writes to it: a file of ours holds no tables, or
// ours with their columns (beside which tables of others may stand), and no mark of a later
// layout. The layout it has; an error when the file is not ours.
tamsel_proto::Result<std::int64_t, Error> layout_of(sqlite3* db) {
    auto version = prepare(db, kReadLayout);
    if (!version) return tamsel_proto::Err{std::move(version.error())};
    int rc = sqlite3_step(version->get());
    if (rc != SQLITE_ROW) return tamsel_proto::Err{error_of(db, rc)};
    const std::int64_t layout = sqlite3_column_int64(version->get(), 0);
    if (layout > kLayout || layout < 0)
        return tamsel_proto::Err{not_ours(
            SQLITE_NOTADB, "the cache is of another version (" + std::to_string(layout) + ")")};

    auto tables = prepare(db, kReadTables);
    if (!tables) return tamsel_proto::Err{std::move(tables.error())};
    bool others = false, ours = false;
    while ((rc = sqlite3_step(tables->get())) == SQLITE_ROW) {
        const auto name = text_at(tables->get(), 0);
        std::string_view columns;
        if (name == "snapshot") {
            columns = kSnapshotColumns;
        } else if (name == "outbox") {
            columns = kOutboxColumns;
        } else {
            others = true;
            continue;
        }
        ours = true;
        auto same = has_our_columns(db, columns);
        if (!same) return tamsel_proto::Err{std::move(same.error())};
        if (!*same)
            return tamsel_proto::Err{not_ours(
                SQLITE_NOTADB, "the cache's table " + std::string(name) + " has other columns")};
    }
    if (rc != SQLITE_DONE) return tamsel_proto::Err{error_of(db, rc)};
    if (others && !ours)
        return tamsel_proto::Err{
            not_ours(SQLITE_NOTADB, "the cache holds tables of another program")};
    return layout;
}

// Something other than a file at the path (a folder, a socket) is no cache; a missing file is
// made below.
bool other_than_a_file(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// A shared folder (one with the sticky bit, as the temporary folder has) or one of another
// user's is left as it is.
void close_to_others(const fs::path& dir) {
    struct stat info {};
    if (dir.empty() || ::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if (info.st_uid != ::geteuid() || (info.st_mode & S_ISVTX) != 0) return;
    if ((info.st_mode & 07777) != 0700) ::chmod(dir.c_str(), 0700);
}

// Folders made for the cache hold the account's messages: only the user may look inside.
void make_folders(const fs::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    if (fs::exists(dir, ec)) return;
    fs::path parent = dir.parent_path();
    if (parent != dir) make_folders(parent);
    ::mkdir(dir.c_str(), 0700);
}

// SQLite would create the file with the umask's permissions, and its -wal and -shm files take
// the database file's, so the file is made beforehand, readable by the user alone. A file or
// folder made earlier, by another program or an older version, is closed to others as well;
// the folders above the database's own are the user's business.
void make_file(const fs::path& path) {
    close_to_others(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path file = path;
        file += suffix;
        ::chmod(file.c_str(), 0600);
    }
}

// SQLite may be built with URI file names on by default (the Debian package is), whatever the
// open flags say: a relative name that starts with "file:" would be read as a URI, query
// parameters and all.
std::string plain_name(const fs::path& path) {
    const std::string& name = path.native();
    if (name.size() >= 5 && ::strncasecmp(name.c_str(), "file:", 5) == 0) return "./" + name;
    return name;
}

std::int64_t now_seconds() {
    std::int64_t ms = system_clock().now_ms();
    return ms > 0 ? ms / 1000 : 0;
}

// Calls `use` with the row's bytes while the statement holds them.
template <class Use>
auto read_row_bytes(const fs::path& path, std::string_view sql, std::uint32_t version, Use use)
    -> decltype(use(std::span<const std::uint8_t>())) {
    auto conn = open(path);
    if (!conn) return std::nullopt;
    sqlite3* db = conn->handle();
    auto st = prepare(db, sql);
    if (!st) return std::nullopt;
    sqlite3_stmt* s = st->get();
    if (sqlite3_bind_int64(s, 1, version) != SQLITE_OK) return std::nullopt;
    if (sqlite3_step(s) != SQLITE_ROW) return std::nullopt;
    if (sqlite3_column_type(s, 0) != SQLITE_BLOB) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 0));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, 0));
    return use(std::span<const std::uint8_t>(data, size));
}

template <class T>
std::optional<T> decoded(std::span<const std::uint8_t> bytes) {
    auto value = mp::decode<T>(bytes);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

template <class T>
std::optional<T> read_row(const fs::path& path, std::string_view sql, std::uint32_t version) {
    return read_row_bytes(path, sql, version, decoded<T>);
}

// Where a snapshot's encoding holds its windows.
struct WindowsPlace {
    std::size_t key = 0;    // where the entry begins: its key in the map form
    std::size_t value = 0;  // the value's first byte
    std::size_t end = 0;    // after the value; the end of the input for the last field
    bool last = false;      // no field follows
};

// How far a search for the windows came before its input ended: the fields before `field` are
// whole, and the next begins at `at` (0 while the snapshot's own marker is not read).
struct PlaceSearch {
    std::size_t field = 0;
    std::size_t at = 0;
    std::uint32_t fields = 0;
    bool map = false;
};

// Finds the snapshot's "windows" value without decoding the rest: by its key in the map form, by
// its place in the array form. The last field is not read, so the input may end inside it.
// `more`, when given, is set where the input ended before the windows were found. With `search`,
// a search that ended so goes on where it stopped, given the same bytes and more.
std::optional<WindowsPlace> windows_place(std::span<const std::uint8_t> bytes, bool* more,
                                          PlaceSearch* search = nullptr) {
    constexpr auto& names = mp::RecordCodec<Snapshot>::kNames;
    constexpr auto index = static_cast<std::size_t>(
        std::find(names.begin(), names.end(), std::string_view("windows")) - names.begin());
    PlaceSearch fresh;
    PlaceSearch& s = search ? *search : fresh;
    try {
        mp::Reader r(bytes.subspan(s.at));
        // Every step below ends on a whole value, with no marker held back.
        const auto at = [&] { return bytes.size() - r.remaining(); };
        if (s.at == 0) {
            const std::uint8_t m = r.next();
            s.map = mp::marker::is_map(m);
            if (!s.map && !mp::marker::is_array(m)) return std::nullopt;
            s.fields = r.length(m);
            s.at = at();
        }
        const std::uint32_t n = s.fields;
        for (std::size_t i = s.field; i < n; ++i) {
            const std::size_t key = at();
            s.field = i;
            s.at = key;
            bool here = i == index;
            if (s.map) {
                const std::uint8_t k = r.next();
                if (!mp::marker::is_str(k)) return std::nullopt;
                here = r.take(r.length(k)) == "windows";
            }
            const std::size_t value = at();
            if (here && i + 1 == n) return WindowsPlace{key, value, bytes.size(), true};
            r.skip();
            if (here) return WindowsPlace{key, value, at(), false};
        }
    } catch (const mp::DecodeError& e) {
        if (more && e.kind == mp::ErrorKind::EndOfInput) *more = true;
    }
    return std::nullopt;
}

// The rest decodes as a snapshot whose windows are an empty array.
std::optional<Snapshot> without_windows(std::span<const std::uint8_t> bytes,
                                        const WindowsPlace& place) {
    std::vector<std::uint8_t> rest;
    rest.reserve(bytes.size() - (place.end - place.value) + 1);
    rest.insert(rest.end(), bytes.begin(),
                bytes.begin() + static_cast<std::ptrdiff_t>(place.value));
    rest.push_back(0x90);
    rest.insert(rest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(place.end), bytes.end());
    return decoded<Snapshot>(rest);
}

// A whole stored value, in memory.
std::optional<SplitSnapshot> split(std::span<const std::uint8_t> bytes) {
    const auto place = windows_place(bytes, nullptr);
    if (!place) {
        auto whole = decoded<Snapshot>(bytes);
        if (!whole) return std::nullopt;
        return SplitSnapshot{std::move(*whole), {}};
    }
    auto rest = without_windows(bytes, *place);
    if (!rest) return std::nullopt;
    LaterWindows windows;
    windows.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(place->value),
                         bytes.begin() + static_cast<std::ptrdiff_t>(place->end));
    return SplitSnapshot{std::move(*rest), std::move(windows)};
}

struct BlobCloser {
    void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
};
using Blob = std::unique_ptr<sqlite3_blob, BlobCloser>;

// The stored snapshot's value, when it is of this format version, open for reading in parts.
Blob snapshot_blob(sqlite3* db) {
    auto st = prepare(db, kSnapshotIsThere);
    if (!st) return nullptr;
    sqlite3_stmt* s = st->get();
    if (sqlite3_bind_int64(s, 1, kSnapshotVersion) != SQLITE_OK) return nullptr;
    if (sqlite3_step(s) != SQLITE_ROW) return nullptr;
    sqlite3_blob* raw = nullptr;
    const int rc = sqlite3_blob_open(db, "main", "snapshot", "data", 1, 0, &raw);
    Blob blob(raw);
    return rc == SQLITE_OK ? std::move(blob) : nullptr;
}

// Reads the stored value's bytes [from, to) into `out`.
bool read_part(sqlite3_blob* blob, std::uint8_t* out, std::size_t from, std::size_t to) {
    return sqlite3_blob_read(blob, out, static_cast<int>(to - from), static_cast<int>(from)) ==
           SQLITE_OK;
}

// Reads on to `to`, after what `bytes` holds.
bool read_on(sqlite3_blob* blob, std::vector<std::uint8_t>& bytes, std::size_t to) {
    const std::size_t from = bytes.size();
    bytes.resize(to);
    return read_part(blob, bytes.data() + from, from, to);
}

// The first read of a stored snapshot; each further one reads as much again.
constexpr std::size_t kFirstPart = std::size_t{256} << 10;
// The start's read maps the file instead of copying its pages through SQLite's cache.
constexpr std::string_view kMapForReading = "PRAGMA mmap_size = 268435456";

SaveResult write_row(const fs::path& path, std::string_view sql, std::uint32_t version,
                     const std::vector<std::uint8_t>& bytes) {
    auto conn = open(path);
    if (!conn) return tamsel_proto::Err{std::move(conn.error())};
    sqlite3* db = conn->handle();
    auto st = prepare(db, sql);
    if (!st) return tamsel_proto::Err{std::move(st.error())};
    sqlite3_stmt* s = st->get();
    int rc = sqlite3_bind_int64(s, 1, version);
    if (rc == SQLITE_OK) rc = sqlite3_bind_blob64(s, 2, bytes.data(), bytes.size(), SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(s, 3, now_seconds());
    if (rc == SQLITE_OK) rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return tamsel_proto::Err{error_of(db, rc)};
    return Saved{};
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    if (db_) sqlite3_close(db_);
}

tamsel_proto::Result<Connection, Error> open(const fs::path& path) {
    // Failures here are left for the open below to report.
    make_folders(path.parent_path());
    if (other_than_a_file(path))
        return tamsel_proto::Err{not_ours(SQLITE_CANTOPEN, "the cache is no file")};
    make_file(path);

    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(plain_name(path).c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection conn(raw);
    if (rc != SQLITE_OK) return tamsel_proto::Err{error_of(raw, rc)};
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // SQLite opens a file it may only read without a word; every write would then fail.
    if (sqlite3_db_readonly(raw, "main") == 1)
        return tamsel_proto::Err{not_ours(SQLITE_READONLY, "the cache file is read-only")};
    auto layout = layout_of(raw);
    if (!layout) return tamsel_proto::Err{std::move(layout.error())};
    for (std::string_view sql : {kJournalMode, kSynchronous, kCreateSnapshot, kCreateOutbox}) {
        if (auto e = run(raw, sql)) return tamsel_proto::Err{std::move(*e)};
    }
    if (*layout < kLayout) {
        if (auto e = run(raw, kWriteLayout)) return tamsel_proto::Err{std::move(*e)};
    }
    return conn;
}

namespace {

// The stored value split as load_split gives it, from the open value.
std::optional<SplitSnapshot> split_stored(sqlite3_blob* blob) {
    const auto total = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
    std::vector<std::uint8_t> bytes;
    // Room for all of it, so that reading on never moves what was read; only what is read is
    // touched.
    bytes.reserve(total);
    // Each read goes on with the fields after the last whole one.
    PlaceSearch search;
    for (std::size_t want = std::min(total, kFirstPart);; want = std::min(total, 2 * want)) {
        if (!read_on(blob, bytes, want)) return std::nullopt;
        bool more = false;
        const auto place = windows_place(bytes, &more, &search);
        if (place && place->last) {
            // What stands before the windows, with an empty array in their place.
            bytes.resize(place->value);
            bytes.push_back(0x90);
            auto rest = decoded<Snapshot>(bytes);
            if (!rest) return std::nullopt;
            LaterWindows windows;
            windows.offset = place->value;
            windows.size = total - place->value;
            windows.total = total;
            return SplitSnapshot{std::move(*rest), std::move(windows)};
        }
        // A snapshot of an earlier version holds its windows before other fields.
        if (!more || want == total) break;
    }
    if (!read_on(blob, bytes, total)) return std::nullopt;
    return split(bytes);
}

// The first part of the windows read at once; a window longer than a part doubles it.
constexpr std::size_t kWindowsPart = std::size_t{1} << 20;

// Decodes the array of windows at [from, to) of the stored value a part at a time, each window
// from a buffer that serves the next ones too: the whole array's bytes are never in memory
// beside the windows made of them. A window the part ends in is decoded again from the next.
// None when the bytes are no such array, or cannot be read.
std::optional<std::vector<CachedWindow>> streamed_windows(sqlite3_blob* blob, std::size_t from,
                                                          std::size_t to) {
    std::vector<std::uint8_t> part;  // the stored value's bytes [at, at + part.size())
    std::size_t at = from;
    std::size_t size = kWindowsPart;
    // Drops the first `done` bytes of the part and reads on to fill it.
    const auto read_more = [&](std::size_t done) {
        part.erase(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(done));
        at += done;
        const std::size_t have = part.size();
        const std::size_t want = std::min(size, to - at);
        part.resize(want);
        return read_part(blob, part.data() + have, at + have, at + want);
    };
    if (from >= to || !read_more(0)) return std::nullopt;
    std::vector<CachedWindow> out;
    std::size_t pos = 0;  // in the part, of the next window
    std::uint32_t count = 0;
    try {
        mp::Reader r(part);
        const std::uint8_t m = r.next();
        if (!mp::marker::is_array(m)) return std::nullopt;
        count = r.length(m);
        pos = part.size() - r.remaining();
    } catch (const mp::DecodeError&) {
        return std::nullopt;
    }
    // Each window stands for at least one byte: a count beyond them is a lie.
    if (count > to - from) return std::nullopt;
    out.reserve(count);
    while (out.size() < count) {
        try {
            mp::Reader r(std::span<const std::uint8_t>(part).subspan(pos));
            out.push_back(mp::Codec<CachedWindow>::read(r));
            pos = part.size() - r.remaining();
        } catch (const mp::DecodeError& e) {
            // The part ends within this window, or it is no window at all; what follows the
            // last window is left unread, as a read of the whole value does.
            if (e.kind != mp::ErrorKind::EndOfInput || at + part.size() >= to) return std::nullopt;
            if (pos == 0) size *= 2;
            if (!read_more(pos)) return std::nullopt;
            pos = 0;
        }
    }
    return out;
}

}  // namespace

std::optional<Snapshot> load(const fs::path& path) {
    auto conn = open(path);
    if (!conn) return std::nullopt;
    const Blob blob = snapshot_blob(conn->handle());
    if (!blob) return std::nullopt;
    auto split = split_stored(blob.get());
    if (!split) return std::nullopt;
    const LaterWindows& later = split->windows;
    if (later.empty()) return std::move(split->rest);
    auto windows = later.bytes.empty()
                       ? streamed_windows(blob.get(), later.offset, later.offset + later.size)
                       : decoded<std::vector<CachedWindow>>(later.bytes);
    if (!windows) return std::nullopt;
    split->rest.windows = std::move(*windows);
    return std::move(split->rest);
}

std::optional<SplitSnapshot> load_split(const fs::path& path) {
    auto conn = open(path);
    if (!conn) return std::nullopt;
    // Without the mapping the pages are read as before.
    (void)run(conn->handle(), kMapForReading);
    const Blob blob = snapshot_blob(conn->handle());
    if (!blob) return std::nullopt;
    return split_stored(blob.get());
}

std::optional<std::vector<CachedWindow>> read_windows(const fs::path& path,
                                                      const LaterWindows& windows) {
    if (!windows.bytes.empty()) return decoded<std::vector<CachedWindow>>(windows.bytes);
    auto conn = open(path);
    if (!conn) return std::nullopt;
    const Blob blob = snapshot_blob(conn->handle());
    if (!blob || static_cast<std::size_t>(sqlite3_blob_bytes(blob.get())) != windows.total)
        return std::nullopt;
    return streamed_windows(blob.get(), windows.offset, windows.offset + windows.size);
}

std::vector<std::uint8_t> encode(const Snapshot& snapshot) {
    auto bytes = mp::encode_large(snapshot);
    const auto place = windows_place(bytes, nullptr);
    if (place && !place->last && mp::marker::is_map(bytes.front()))
        std::rotate(bytes.begin() + static_cast<std::ptrdiff_t>(place->key),
                    bytes.begin() + static_cast<std::ptrdiff_t>(place->end), bytes.end());
    return bytes;
}

SaveResult save(const fs::path& path, const Snapshot& snapshot) {
    return write_row(path, kWriteSnapshot, kSnapshotVersion, encode(snapshot));
}

SaveResult save_encoded(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    return write_row(path, kWriteSnapshot, kSnapshotVersion, bytes);
}

void wipe(const fs::path& path) noexcept {
    std::error_code ec;
    // With the cache goes one set aside as unusable, which may still hold the account's data.
    for (const fs::path& file : {path, unusable_path(path)}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::path companion = file;
            companion += suffix;
            fs::remove(companion, ec);
        }
    }
}

fs::path unusable_path(const fs::path& path) {
    fs::path aside = path;
    aside.replace_extension("unusable");
    if (aside == path) aside += ".unusable";
    return aside;
}

std::optional<Error> set_aside(const fs::path& path) {
    const fs::path aside = unusable_path(path);
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path older = aside;
        older += suffix;
        fs::remove_all(older, ec);
    }
    // The companions go with the file: a log left beside a new file would be read into it.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path from = path, to = aside;
        from += suffix;
        to += suffix;
        if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) continue;
        const int failed = errno;
        if (*suffix == '\0')
            return Error{SQLITE_CANTOPEN,
                         "setting the cache aside failed: " + std::string(std::strerror(failed))};
        fs::remove(from, ec);
        if (ec) return Error{SQLITE_CANTOPEN, "setting the cache aside failed: " + ec.message()};
    }
    return std::nullopt;
}

std::optional<Outbox> load_outbox(const fs::path& path) {
    return read_row<Outbox>(path, kReadOutbox, kOutboxVersion);
}

SaveResult save_outbox(const fs::path& path, const Outbox& outbox) {
    return write_row(path, kWriteOutbox, kOutboxVersion, mp::encode(outbox));
}

fs::path kept_outbox_path(const fs::path& path) {
    fs::path kept = path;
    kept.replace_extension("unsent");
    return kept;
}

std::optional<std::string> keep_outbox(const fs::path& path, const Outbox& outbox) {
    const fs::path kept = kept_outbox_path(path);
    make_folders(kept.parent_path());
    fs::path temporary = kept;
    temporary += ".tmp";
    const auto bytes = mp::encode(KeptOutbox{kOutboxVersion, outbox});
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::string(std::strerror(errno));
    std::optional<std::string> failed;
    std::size_t done = 0;
    while (!failed && done < bytes.size()) {
        const auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            failed = std::strerror(errno);
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (!failed && ::fsync(fd) != 0) failed = std::strerror(errno);
    if (::close(fd) != 0 && !failed) failed = std::strerror(errno);
    if (!failed && ::rename(temporary.c_str(), kept.c_str()) != 0) failed = std::strerror(errno);
    if (failed) ::unlink(temporary.c_str());
    return failed;
}

std::optional<Outbox> load_kept_outbox(const fs::path& path) {
    const fs::path kept = kept_outbox_path(path);
    const int fd = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    for (;;) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    auto decoded = mp::decode<KeptOutbox>(std::span<const std::uint8_t>(bytes));
    if (!decoded || decoded.value().version != kOutboxVersion) return std::nullopt;
    return std::move(decoded.value().outbox);
}

void remove_kept_outbox(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove(kept_outbox_path(path), ec);
}

}  // namespace tamsel_core::cache
