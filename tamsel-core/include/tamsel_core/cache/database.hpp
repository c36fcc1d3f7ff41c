#pragma once

// The account's cache database: one SQLite file holding the latest snapshot and the unsent
// messages, each as the one row of its table. No call keeps a connection: each opens its own
// and closes it before returning, on the caller's thread.

#include <filesystem>
#include <optional>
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
};

struct Saved {
    // The file was no usable database and was made anew: what else it held is gone.
    bool fresh_file = false;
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
// makes sure the tables exist. The path is always a file name, never a URI.
tamsel_proto::Result<Connection, Error> open(const std::filesystem::path& path);

// The stored snapshot; none for a missing or unreadable file, a row of another format version
// or a value that does not decode. Logs nothing.
std::optional<Snapshot> load(const std::filesystem::path& path);

// Replaces the stored snapshot in one transaction; on failure the previous one stays.
SaveResult save(const std::filesystem::path& path, const Snapshot& snapshot);
// The same with a snapshot already encoded.
SaveResult save_encoded(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Deletes the file and its "-wal" and "-shm" companions; every failure is ignored.
void wipe(const std::filesystem::path& path) noexcept;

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
