#include "tamsel_core/cache/database.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr std::string_view kReadSnapshot =
    "SELECT data FROM snapshot WHERE id = 1 AND version = ?1";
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

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

Error error_of(sqlite3* db, int rc) {
    return {rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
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

template <class T>
std::optional<T> read_row(const fs::path& path, std::string_view sql, std::uint32_t version) {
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
    auto decoded = mp::decode<T>(std::span<const std::uint8_t>(data, size));
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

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
    make_file(path);

    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(plain_name(path).c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection conn(raw);
    if (rc != SQLITE_OK) return tamsel_proto::Err{error_of(raw, rc)};
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    for (std::string_view sql : {kJournalMode, kSynchronous, kCreateSnapshot, kCreateOutbox}) {
        if (auto e = run(raw, sql)) return tamsel_proto::Err{std::move(*e)};
    }
    return conn;
}

std::optional<Snapshot> load(const fs::path& path) {
    return read_row<Snapshot>(path, kReadSnapshot, kSnapshotVersion);
}

SaveResult save(const fs::path& path, const Snapshot& snapshot) {
    return write_row(path, kWriteSnapshot, kSnapshotVersion, mp::encode_large(snapshot));
}

SaveResult save_encoded(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    return write_row(path, kWriteSnapshot, kSnapshotVersion, bytes);
}

void wipe(const fs::path& path) noexcept {
    std::error_code ec;
    fs::remove(path, ec);
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path companion = path;
        companion += suffix;
        fs::remove(companion, ec);
    }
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
