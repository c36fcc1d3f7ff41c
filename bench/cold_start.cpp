// The start of a fresh process on a cache written beforehand, run by cache_bench: "restore"
// starts the engine with the cache (start_with_cache returns once the Store holds the cached
// workspace) and exits when it has checked that the Store is filled; "blob" only reads the same
// bytes as one SQLite blob and exits, the reference. Exit status 0 when all went well.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "tamsel_core/client/client.hpp"
#include "tamsel_core/store/store.hpp"

namespace {

int restore(const std::filesystem::path& path) {
    tamsel_core::Options options;
    // Nothing listens there: the engine keeps trying in the background while the Store is read.
    auto client =
        tamsel_core::client::Client::start_with_cache("http://127.0.0.1:9", "token", path, options);
    bool filled = false;
    {
        auto store = client.store();
        filled = !store->users.empty() && !store->windows.empty();
    }
    std::fflush(stdout);
    // The engine's threads live until the process ends; nothing is written back.
    std::_Exit(filled ? 0 : 3);
}

int read_blob(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 4;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM blob WHERE id = 1", -1, &s, nullptr);
    int rc = 5;
    if (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string bytes(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
        rc = bytes.empty() ? 6 : 0;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cold_start restore|blob PATH\n");
        return 2;
    }
    if (std::strcmp(argv[1], "restore") == 0) return restore(argv[2]);
    if (std::strcmp(argv[1], "blob") == 0) return read_blob(argv[2]);
    return 2;
}
