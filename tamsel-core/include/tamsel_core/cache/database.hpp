#pragma once

// The account's cache database: one SQLite file holding the latest snapshot and the unsent
// messages, each as the one row of its table. No call keeps a connection: each opens its own
// and closes it before returning, on the caller's thread.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamsel_core/cache/outbox.hpp"
#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_proto/result.hpp"

struct sqlite3;

namespace tamsel_core::cache {

// A SQLite failure: its extended result code and text.
struct Error {
    int code = 0;
    std::string text;
    // The file at the path is no cache this engine can ever use as it stands: not a database,
    // a damaged one, one of another layout or of a later version, one it may not write, or no
    // file at all. Busy, full or missing folders are not such failures.
    bool unusable = false;
};

struct Saved {
    // The file was no usable cache: it was set aside (cache::unusable_path) and made anew, so
    // what else it held is no longer there.
    bool fresh_file = false;
    // Why the old file was set aside.
    std::string set_aside_for;
};
using SaveResult = tamsel_proto::Result<Saved, Error>;

// An open connection, closed when the value goes.
class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* handle() const { return db_; }

  private:
    sqlite3* db_;
};

// Creates the missing folders (0700) and the file (0600), opens it in write-ahead-log mode and
// makes sure the tables exist. The path is always a file name, never a URI. A file whose tables
// of these names have other columns, that holds only tables of another program, or that a later
// version marked as its own is left untouched and reported as unusable.
tamsel_proto::Result<Connection, Error> open(const std::filesystem::path& path);

// The stored snapshot; none for a missing or unreadable file, a row of another format version
// or a value that does not decode. Logs nothing.
std::optional<Snapshot> load(const std::filesystem::path& path);

// The message windows of a stored snapshot, still encoded: read already, or where they lie in the
// stored value (save writes them last, so that they need not be read with the rest).
struct LaterWindows {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t total = 0;  // of the stored value, which must not have changed

    bool empty() const { return bytes.empty() && size == 0; }
};

// The stored snapshot read for a start that shows the workspace before its message windows are
// in: everything but the windows, and the windows for read_windows on another thread. A snapshot
// whose windows cannot be told apart is read whole, into `rest`.
struct SplitSnapshot {
    Snapshot rest;
    LaterWindows windows;
};
// None where load gives none; windows that do not decode come to light only in read_windows.
std::optional<SplitSnapshot> load_split(const std::filesystem::path& path);
// The windows of a split snapshot; none when they do not decode, or when the stored value they
// were in has been replaced or cannot be read.
std::optional<std::vector<CachedWindow>> read_windows(const std::filesystem::path& path,
                                                      const LaterWindows& windows);
// The bytes save writes: the snapshot's map with its windows last.
std::vector<std::uint8_t> encode(const Snapshot& snapshot);

// Replaces the stored snapshot in one transaction; on failure the previous one stays.
SaveResult save(const std::filesystem::path& path, const Snapshot& snapshot);
// The same with a snapshot already encoded.
SaveResult save_encoded(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Deletes the file and its "-wal" and "-shm" companions; every failure is ignored.
void wipe(const std::filesystem::path& path) noexcept;

// Where an unusable cache is kept for whoever wants to look at it: "<name>.unusable" for
// "<name>.sqlite", its companions beside it.
std::filesystem::path unusable_path(const std::filesystem::path& path);
// Moves whatever stands at the path (a file, a folder) and its companions to unusable_path,
// replacing what an earlier call left there; the error when the move failed.
std::optional<Error> set_aside(const std::filesystem::path& path);

// The unsent messages, kept beside the snapshot with the same rules.
std::optional<Outbox> load_outbox(const std::filesystem::path& path);
SaveResult save_outbox(const std::filesystem::path& path, const Outbox& outbox);

// The unsent messages of an account that the server signed out, kept beside its database until
// the same account starts again: "<name>.unsent" for "<name>.sqlite", readable by the user alone.
std::filesystem::path kept_outbox_path(const std::filesystem::path& path);
// Replaces the kept messages at once (a temporary file, then a rename); the error's text when it
// could not.
std::optional<std::string> keep_outbox(const std::filesystem::path& path, const Outbox& outbox);
// The kept messages; none for a missing or unreadable file.
std::optional<Outbox> load_kept_outbox(const std::filesystem::path& path);
// Every failure is ignored.
void remove_kept_outbox(const std::filesystem::path& path) noexcept;

}  // namespace tamsel_core::cache
