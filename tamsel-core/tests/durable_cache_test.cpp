// What the engine keeps on disk: closed to other users whoever made it first, and the user's
// unsent messages there before the call that queued them returns.

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "tamsel_core/cache/database.hpp"
#include "temp_dir.hpp"

namespace durable_cache_test {

namespace {

using namespace std::chrono_literals;
using engine_testing::fast;
using tamsel_core::client::Client;
namespace fs = std::filesystem;

// Starts real engines at an address where the tests expect no server and checks what they leave on
// disk. The first three tests look at mode bits, at where the files folder lives and at when it
// goes; the last one kills a child process and reads its outbox from the parent. This helper
// returns the permission bits with set-id and sticky bits included, so a comparison with 0700
// fails on those too.
unsigned mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

TEST(PrivateFiles, FoldersAndFilesMadeBeforeAreClosedToOthers) {
    TempDir dir;
    const auto folder = dir.path() / "server";
    const auto cache = folder / "acct.sqlite";
    const auto files = folder / "acct.files";
    fs::create_directories(files);
    // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes;
    // the empty one is the database itself.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto p = cache;
        // Appends to the file name without a separator, giving acct.sqlite-wal, where / would name
        // a child.
        p += suffix;
        std::ofstream(p) << "";
        ::chmod(p.c_str(), 0644);
    }
    ::chmod(folder.c_str(), 0755);
    ::chmod(files.c_str(), 0755);
    auto client = Client::start_with_cache("http://127.0.0.1:1", "tok", cache, fast());
    client.shutdown();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(files), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto p = cache;
        p += suffix;
        // SQLite can remove the two side files when its last connection closes, so only files
        // still there are checked.
        if (fs::exists(p)) {
            EXPECT_EQ(mode_of(p), 0600u) << p;
        }
    }
}

TEST(PrivateFiles, WithoutACacheTheFilesFolderLivesInAFolderOfTheUsersOwn) {
    auto a = Client::start_with_cache("http://127.0.0.1:1", "tok", std::nullopt, fast());
    auto b = Client::start_with_cache("http://127.0.0.1:1", "tok", std::nullopt, fast());
    const auto& dir = a.inner()->files_dir;
    EXPECT_NE(dir, b.inner()->files_dir);
    EXPECT_NE(dir.parent_path(), fs::temp_directory_path() / "tamsel-files");
    struct stat info {};
    ASSERT_EQ(::stat(dir.parent_path().c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_uid, ::geteuid());
    // The mask keeps the group and other bits: 0700 gives 0, while 0755 would give 055.
    EXPECT_EQ(info.st_mode & 077, 0u) << dir;
    a.shutdown();
    b.shutdown();
}

TEST(PrivateFiles, WithoutACacheTheFilesGoWithTheEngine) {
    fs::path dir;
    {
        auto client = Client::start_with_cache("http://127.0.0.1:1", "tok", std::nullopt, fast());
        dir = client.files_dir();
        fs::create_directories(dir / "one");
        std::ofstream(dir / "one" / "a.txt") << "downloaded";
        client.shutdown();
        EXPECT_TRUE(fs::exists(dir / "one" / "a.txt")) << "kept while the engine lives";
    }
    // The client ended with the block above; that, and not shutdown, removes the folder.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(dir.parent_path())) << "the shared folder stays for later engines";
}

// The child is this program started afresh, so the path reaches it through the environment.
constexpr const char* kCacheVariable = "TAMSEL_TEST_DURABLE_CACHE";

TEST(DurableOutbox, MessagesQueuedJustBeforeACrashSurviveIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    // A threadsafe death test runs this body again in the child. There the variable is already set
    // and is kept, so both processes use the parent's folder.
    if (!std::getenv(kCacheVariable))
        ::setenv(kCacheVariable, (dir.path() / "acct.sqlite").c_str(), 1);
    const fs::path cache = std::getenv(kCacheVariable);
    // SIGKILL runs no destructor or handler, so the parent finds just what was written before it.
    EXPECT_EXIT(
        {
            auto options = fast();
            // The cache thread's tick never comes before the crash.
            options.cache_interval = 1h;
            auto client = Client::start_with_cache("http://127.0.0.1:1", "tok", cache, options);
            const tamsel_proto::ids::ChannelId channel(engine_testing::kMe);
            for (const char* text : {"one", "two", "three"})
                client.send_inner(channel, text, std::nullopt, false, {});
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(kCacheVariable);
    auto outbox = tamsel_core::cache::load_outbox(cache);
    ASSERT_TRUE(outbox);
    // Both sizes are asserted before the indexing below.
    ASSERT_EQ(outbox->queue.size(), 3u);
    ASSERT_EQ(outbox->messages.size(), 3u);
    EXPECT_EQ(outbox->messages[0].text, "one");
    EXPECT_EQ(outbox->messages[2].text, "three");
}

}  // namespace

}  // namespace durable_cache_test
