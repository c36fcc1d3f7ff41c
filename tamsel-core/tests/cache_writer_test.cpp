/*
 * Checks that a Writer which was switched off or wiped leaves no database file behind, first with
 * another thread saving in a loop, then with saves made after the switch.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tamsel_core/cache/writer.hpp"
#include "temp_dir.hpp"

namespace cache_writer_test {

namespace {

namespace cache = tamsel_core::cache;
namespace fs = std::filesystem;

// SQLite can keep -wal and -shm files beside the database, so a leftover of either counts too.
bool any_database_file(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path p = path;
        p += suffix;
        if (fs::exists(p)) return true;
    }
    return false;
}

// Large enough that a save is still encoding or writing when the sign-out comes.
cache::Snapshot heavy() {
    cache::Snapshot s;
    s.workspace = "acme";
    s.users.resize(4000);
    for (auto& u : s.users) u.name.assign(512, 'n');
    return s;
}

TEST(CacheWriter, SaveRacingSignOutLeavesNoDatabase) {
    const cache::Snapshot snapshot = heavy();
    for (int round = 0; round < 8; ++round) {
        TempDir dir;
        cache::Writer writer(dir / "acct.sqlite");
        std::atomic<int> saves{0};
        std::thread saver([&] {
            while (!writer.is_off()) {
                writer.save(snapshot);
                writer.save_outbox({});
                ++saves;
            }
        });
        while (saves.load() == 0) std::this_thread::yield();
        // Shifts the sign-out by 0 to 2100 microseconds over the rounds, so that it meets a save
        // at different stages.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 300));

        // Switching off also ends the saver's loop. The check waits for the join, since a save
        // still running could create files after it.
        writer.switch_off();
        writer.wipe();
        saver.join();
        EXPECT_FALSE(any_database_file(writer.path())) << "round " << round;
    }
}

TEST(CacheWriter, NothingIsWrittenOnceOff) {
    TempDir dir;
    cache::Writer off(dir / "off.sqlite");
    off.switch_off();
    // A save that is dropped because the writer is off still reports success.
    EXPECT_TRUE(off.save({}));
    EXPECT_TRUE(off.save_outbox({}));
    EXPECT_FALSE(any_database_file(off.path()));

    cache::Writer wiped(dir / "wiped.sqlite");
    // Must succeed, or the wipe would have nothing to remove.
    ASSERT_TRUE(wiped.save({}));
    wiped.wipe();
    EXPECT_TRUE(wiped.is_off());
    EXPECT_TRUE(wiped.save({}));
    EXPECT_FALSE(any_database_file(wiped.path()));
}

}  // namespace

}  // namespace cache_writer_test
