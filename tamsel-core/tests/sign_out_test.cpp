// Sign-out and shutdown: what is left of an engine afterwards, on both sides of the wire.

#include <atomic>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "temp_dir.hpp"

namespace sign_out_test {

namespace {

using namespace std::chrono_literals;
using engine_testing::AppRuntime;
using engine_testing::Engine;
using engine_testing::fast;
using engine_testing::send_hello;
using tamsel_core::client::Change;
using tamsel_core::client::Client;
using tamsel_core::client::ClientError;
using tamsel_testing::HttpAnswer;
using tamsel_testing::Peer;
using tamsel_testing::TestServer;
namespace fs = std::filesystem;

// Linux keeps one entry per thread of the process in this folder, the calling thread included.
std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A thread's entry can outlast its work for a moment, so the count is polled. It may also fall
// below the limit when unrelated threads end.
bool wait_for_threads_at_most(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    return tamsel_testing::wait_until([&] { return thread_count() <= count; }, timeout);
}

// The account's data on disk: the database with its companions and a downloaded file.
void leave_account_data(const fs::path& cache) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto p = cache;
        // Appends to the whole name, so acct.sqlite gives acct.sqlite-wal.
        p += suffix;
        std::ofstream(p) << "data";
    }
    auto files = cache;
    // Replaces the extension instead of appending, so the folder beside acct.sqlite is acct.files.
    files.replace_extension("files");
    fs::create_directories(files / "some-id");
    std::ofstream(files / "some-id" / "a.txt") << "data";
}

// Folders are listed as well as files, so an empty result means that not even an empty folder is
// left.
std::vector<fs::path> left_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(entry.path());
    return out;
}

// Counts changes without holding a handle of the engine.
struct ChangeCount {
    // The listener captures a copy of this pointer, so the counter stays valid for both sides
    // whichever goes first.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    void attach(const Client& client) {
        client.on_change(std::make_shared<const std::function<void(Change)>>(
            [count = count](Change) { ++*count; }));
    }
};

TEST(SignOut, LogsOutThenWipesTheDatabaseAndTheFilesFolder) {
    // Captures from before the engine starts and at the most detailed level, so the check for the
    // token at the end covers the whole run.
    tamsel_testing::LogCapture logs("trace");
    TempDir dir;
    Engine e;
    e.server.set_fallback(send_hello);
    e.server.route("POST", "/api/auth/logout", HttpAnswer{200, "{}"});
    const auto cache = dir.path() / "acct.sqlite";
    e.cache_path = cache;
    e.start("tok-secret-5150");
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    // Written only once the engine is connected, so the files are there for the sign-out whatever
    // the engine itself has stored by then.
    leave_account_data(cache);
    e.run(e.client->sign_out());
    std::vector<tamsel_testing::HttpRequest> logouts;
    // Other requests may have reached the server too, so only logouts are counted, and exactly one
    // is expected.
    for (auto& r : e.server.http_requests())
        if (r.path == "/api/auth/logout") logouts.push_back(r);
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].method, "POST");
    EXPECT_EQ(logouts[0].header("authorization"), "Bearer tok-secret-5150");
    EXPECT_TRUE(left_in(dir.path()).empty());
    EXPECT_TRUE(e.server.wait_for_open_connections(0));
    EXPECT_FALSE(logs.contains({"tok-secret-5150"}));
}

TEST(SignOut, AStalledOrMissingServerStillLosesTheAccountsData) {
    // The silent server takes the connection and never answers, while the other case has nobody to
    // connect to. The wipe must follow in both.
    for (bool silent : {true, false}) {
        TempDir dir;
        AppRuntime app;
        // Nothing listens on port 1; a closed server's port may be taken by another test.
        std::optional<TestServer> server;
        std::string base = "http://127.0.0.1:1";
        if (silent) {
            server.emplace();
            server->set_silent(true);
            base = server->base_url();
        }
        auto options = fast();
        // Only the logout's own bound may end its wait.
        options.http_timeout = 60s;
        options.logout_timeout = 200ms;
        const auto cache = dir.path() / "acct.sqlite";
        auto client = Client::start_with_cache(base, "tok", cache, options);
        leave_account_data(cache);
        const auto began = std::chrono::steady_clock::now();
        tamsel_testing::run_on(app.context, client.sign_out());
        // Far above the 200 ms bound to allow for a slow machine, and far below the 60 s that the
        // general HTTP timeout would take.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 10s) << "silent " << silent;
        EXPECT_TRUE(left_in(dir.path()).empty()) << "silent " << silent;
    }
}

// Messages written while no server answers, then a sign-out of either kind, then the same
// account started again on the same cache path.
TEST(SignOut, UnsentMessagesOutliveOnlyASignOutTheServerChose) {
    using tamsel_core::client::Unsent;
    for (const Unsent unsent : {Unsent::Keep, Unsent::Remove}) {
        SCOPED_TRACE(unsent == Unsent::Keep ? "keep" : "remove");
        TempDir dir;
        AppRuntime app;
        auto options = fast();
        options.logout_timeout = 100ms;
        // Nothing listens there.
        const std::string base = "http://127.0.0.1:1";
        const auto cache = dir.path() / "server" / "acct.sqlite";
        // Kept messages live beside the cache under another extension, so wiping acct.sqlite and
        // its companions leaves acct.unsent alone.
        const auto kept = tamsel_core::cache::kept_outbox_path(cache);
        EXPECT_EQ(kept, dir.path() / "server" / "acct.unsent");
        const tamsel_proto::ids::ChannelId channel(tamsel_proto::ids::UuidBytes{1});
        std::vector<tamsel_proto::ids::ClientMsgId> sent;
        {
            // This client is gone at the end of the block, before another one opens the same cache
            // path.
            auto client = Client::start_with_cache(base, "tok", cache, options);
            // Returns the message's id at once although no server answers; the ids later show that
            // the same messages came back in the same order.
            sent.push_back(client.send_inner(channel, "one", std::nullopt, false, {}));
            sent.push_back(client.send_inner(channel, "two", std::nullopt, false, {}));
            tamsel_testing::run_on(app.context, client.sign_out(unsent));
        }
        // The cache goes in both cases; only the kept file tells them apart.
        EXPECT_FALSE(fs::exists(cache));
        if (unsent == Unsent::Remove) {
            EXPECT_FALSE(fs::exists(kept));
            auto again = Client::start_with_cache(base, "tok", cache, options);
            EXPECT_TRUE(again.store()->outbox.empty());
            // Nor does a file kept from an earlier sign-out outlive the person's own.
            tamsel_core::cache::Outbox earlier;
            earlier.messages.push_back({sent[0], channel, std::nullopt, "one", false, {}, 1});
            // Written while the client is already running, because a start would have taken the
            // file in and removed it.
            ASSERT_FALSE(tamsel_core::cache::keep_outbox(cache, earlier));
            tamsel_testing::run_on(app.context, again.sign_out(Unsent::Remove));
            EXPECT_FALSE(fs::exists(kept));
            // What follows is about kept messages and does not apply to this case.
            continue;
        }
        ASSERT_TRUE(fs::exists(kept));
        // The file holds message text, so nobody but its owner may read or write it.
        EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);

        auto again = Client::start_with_cache(base, "tok", cache, options);
        {
            // The block ends the read access to the Store before the client is shut down.
            auto s = again.store();
            ASSERT_EQ(s->outbox.size(), 2u);
            EXPECT_EQ(s->outbox[0].id, sent[0]);
            EXPECT_EQ(s->outbox[1].id, sent[1]);
            // Restored messages also reappear in their channel's window as pending, not just in
            // the outbox.
            const auto& entries = s->windows.at(channel).entries;
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[1].message().text, "two");
            EXPECT_EQ(entries[1].delivery(), tamsel_core::store::Delivery::Pending);
        }
        // The cache holds them now, and only the cache.
        EXPECT_FALSE(fs::exists(kept));
        // Reads the cache itself, which shows that the messages were written there and are not
        // held in memory alone.
        const auto in_cache = tamsel_core::cache::load_outbox(cache);
        ASSERT_TRUE(in_cache);
        EXPECT_EQ(in_cache->messages.size(), 2u);
        again.shutdown();
    }
}

TEST(Shutdown, EndsTransfersSocketsAndThreads) {
    Engine e;
    e.server.on_connection(send_hello);
    // Taken when the test server and the application's runtime exist but the client does not, so
    // only the client's threads can raise the count.
    const auto before = thread_count();
    ChangeCount changes;
    e.start();
    changes.attach(*e.client);
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));

    // A download that the server never answers is under way when the engine stops.
    e.server.set_silent(true);
    // Runs on the application's own runtime, which outlives the engine, so the download can still
    // report its end after the shutdown.
    auto pending = tamsel_testing::spawn_on(
        e.app.context, e.client->fetch_file(tamsel_proto::ids::FileId{}, std::nullopt));
    // One connection is the engine's socket and the other the download, so the shutdown cannot
    // come before the transfer has begun.
    ASSERT_TRUE(e.server.wait_for_open_connections(2));
    e.client->shutdown();
    // A shutdown is not reported as a lost connection: the last status stays.
    EXPECT_EQ(e.client->status(), tamsel_core::client::kConnected);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    auto cut = std::move(*pending.get());
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, ClientError::Kind::Transfer);

    EXPECT_TRUE(e.server.wait_for_open_connections(0));
    EXPECT_TRUE(wait_for_threads_at_most(before));
    // Read after the threads are gone, so a change counted later could only come from the call
    // below.
    const int seen = changes.count->load();
    // A fetch on a stopped engine must fail by itself, opening no connection and emitting no
    // change.
    auto late = e.run(e.client->fetch_file(tamsel_proto::ids::FileId{}, std::nullopt));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "transfer failed: background task failed");
    EXPECT_EQ(e.server.open_connections(), 0u);
    EXPECT_EQ(changes.count->load(), seen);
}

TEST(SignOut, FiftyCyclesLeaveNoThreadBehind) {
    TempDir dir;
    TestServer server;
    // A sign-out can come before the connection has sent its auth frame: the socket then just
    // closes.
    server.set_fallback([](Peer& peer) {
        // Without a frame the peer has closed already, and no hello is sent.
        if (peer.next_frame()) peer.send_binary(engine_testing::frames::hello(engine_testing::kMe));
    });
    server.route("POST", "/api/auth/logout", HttpAnswer{200, "{}"});
    AppRuntime app;
    std::size_t after_first = 0;
    for (int i = 0; i < 50; ++i) {
        const auto cache = dir.path() / ("acct-" + std::to_string(i) + ".sqlite");
        auto client = Client::start_with_cache(server.base_url(), "tok", cache, fast());
        tamsel_testing::run_on(app.context, client.sign_out());
        if (i == 0) {
            // The first cycle sets the baseline, so threads that are started once and stay do not
            // count as left behind. Its connections must be closed first.
            ASSERT_TRUE(server.wait_for_open_connections(0));
            after_first = thread_count();
        }
    }
    EXPECT_TRUE(server.wait_for_open_connections(0));
    // One thread left per cycle would make 49 more than the baseline by now.
    EXPECT_TRUE(wait_for_threads_at_most(after_first));
    EXPECT_TRUE(left_in(dir.path()).empty());
}

}  // namespace

}  // namespace sign_out_test
