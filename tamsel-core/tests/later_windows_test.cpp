// A start that leaves the cached message windows for later (Options::windows_later): the rest
// of the workspace is there at once, the windows come in on the engine's runtime when asked
// for, and what happened in between (a view opening a channel, the server's events, a write of
// the cache) is neither lost nor put out of order.

#include <gtest/gtest.h>

#include "client/inner.hpp"
#include "engine_fixture.hpp"
#include "message_server.hpp"
#include "store_fixture.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "temp_dir.hpp"

namespace later_windows_test {

namespace {

using namespace engine_testing;
using namespace store_testing;
using tamsel_testing::Bytes;
using tamsel_testing::MsgpackBuilder;
namespace cache = tamsel_core::cache;

const ids::ChannelId kUncached = channel(2);

// kChan's cached window holds messages 1..30, the channel's newest at 30.
Store cached_workspace() {
    Store s = with_window(30, run(1, 30));
    s.users = {{kOther, person(kOther, "Other")}};
    s.workspace = "Acme";
    s.channels.assign({state(kChan, model::ChannelKind::Public, 30),
                       state(kUncached, model::ChannelKind::Public, 0)});
    return s;
}

// The same with `people` more people, whose names fill the rest of the snapshot past several of
// the parts the split read takes at a time.
Store crowded_workspace(unsigned people) {
    Store s = cached_workspace();
    for (unsigned n = 0; n < people; ++n) {
        const auto id = user(0x10000 + n);
        s.users.emplace(
            id, person(id, "A person with a long enough name, number " + std::to_string(n)));
    }
    return s;
}

tamsel_core::Options later() {
    auto options = fast();
    options.windows_later = true;
    return options;
}

// The folder outlives the engine, whose shutdown writes into it.
struct CacheDir {
    TempDir dir;
};

struct LaterEngine : CacheDir, Engine {
    LaterEngine() {
        cache_path = dir / "acct.sqlite";
        EXPECT_TRUE(cache::save(*cache_path, cached_workspace().snapshot()));
    }
    void start_later() { start("tok-123", later()); }
    bool eventually(const std::function<bool(const Store&)>& holds) {
        return wait_until([&] { return holds(*client->store()); });
    }
};

const Window* window_of(const Store& s, const ids::ChannelId& ch) {
    auto it = s.windows.find(ch);
    return it == s.windows.end() ? nullptr : &it->second;
}

// Message n of kChan at seq n, as the server writes it.
message_server::Stored stored_message(unsigned n) {
    message_server::Stored m;
    m.id = msg(n).bytes();
    m.channel = kChan.bytes();
    m.seq = n;
    m.author = kOther.bytes();
    m.text = "message " + std::to_string(n);
    m.client_msg_id = cid(1000 + n).bytes();
    return m;
}

Bytes user_synced_ok() {
    MsgpackBuilder b;
    b.map(2).str("status").str("ok").str("events").array(0);
    return frames::response("user_synced", b.bytes());
}

// kChan's catch-up with messages first..last as events.
Bytes synced_from(unsigned first, unsigned last) {
    MsgpackBuilder b;
    b.array(1).map(3).str("channel").bin(kChan.bytes()).str("status").str("ok");
    b.str("events").array(first <= last ? last - first + 1 : 0);
    for (unsigned n = first; n <= last; ++n) {
        MsgpackBuilder payload;
        payload.map(2)
            .str("k")
            .str("message_created")
            .str("v")
            .raw(message_server::message_bytes(stored_message(n)));
        b.map(5).str("stream").map(2).str("s").str("channel").str("id").bin(kChan.bytes());
        b.str("seq").sint(n).str("ts").sint(1000 + n).str("kind").str("event");
        b.str("payload").bin(payload.bytes());
    }
    return frames::response("synced", b.bytes());
}

Bytes empty_page();

// A connection whose hello lists both channels, newest message 30 in each, that waits for the
// gate, sends `event` if any and then answers the catch-ups (kChan's with message 31) and loads.
tamsel_testing::Script serving(const Gate& gate, std::optional<Bytes> event) {
    return [&gate, event](Peer& peer) {
        ASSERT_TRUE(peer.next_frame());  // auth
        peer.send_binary(message_server::hello_with(engine_testing::kMe,
                                                    {kChan.bytes(), kUncached.bytes()}, 30));
        ASSERT_TRUE(gate.wait());
        if (event) peer.send_binary(*event);
        while (auto f = peer.next_frame(10s)) {
            auto r = read_request(*f);
            if (!r) continue;
            if (r->op == "sync_user") peer.send_binary(frames::res_ok(r->id, user_synced_ok()));
            if (r->op == "sync") peer.send_binary(frames::res_ok(r->id, synced_from(31, 31)));
            if (r->op == "list_messages") peer.send_binary(frames::res_ok(r->id, empty_page()));
        }
    };
}

Bytes empty_page() {
    MsgpackBuilder b;
    b.map(4).str("messages").array(0).str("has_more_before").boolean(false);
    b.str("has_more_after").boolean(false).str("as_of_seq").sint(0);
    return frames::response("messages", b.bytes());
}

}  // namespace

// The cache writes the windows last and the split read leaves them in the file; a snapshot of an
// earlier version, with the windows amid the other fields, is read whole and split in memory. A
// rest of several parts is read part by part, its fields cut anywhere between two parts.
TEST(LaterWindowsCache, TheSplitReadGivesTheRestAtOnceAndTheWindowsAfter) {
    const auto small = cached_workspace().snapshot();
    const auto crowded = crowded_workspace(20'000).snapshot();
    struct Case {
        const char* name;
        const cache::Snapshot& whole;
        std::vector<std::uint8_t> bytes;
        bool windows_left_in_file;
    };
    const Case cases[] = {
        {"as saved now", small, cache::encode(small), true},
        {"windows amid the fields", small, tamsel_proto::mp::encode(small), false},
        {"as saved now, a rest of several parts", crowded, cache::encode(crowded), true},
        {"windows amid the fields, several parts", crowded, tamsel_proto::mp::encode(crowded),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& whole = c.whole;
        if (&whole == &crowded) {
            ASSERT_GT(c.bytes.size(), std::size_t{1} << 20);
        }
        TempDir dir;
        const auto path = dir / "acct.sqlite";
        ASSERT_TRUE(cache::save_encoded(path, c.bytes));
        auto split = cache::load_split(path);
        ASSERT_TRUE(split);
        auto without = whole;
        without.windows.clear();
        EXPECT_EQ(split->rest, without);
        EXPECT_EQ(split->windows.bytes.empty(), c.windows_left_in_file);
        auto windows = cache::read_windows(path, split->windows);
        ASSERT_TRUE(windows);
        EXPECT_EQ(*windows, whole.windows);
        // Both read back whole as they always did.
        EXPECT_EQ(cache::load(path), whole);
    }
}

TEST(LaterWindowsCache, SaveWritesTheWindowsLast) {
    TempDir dir;
    const auto path = dir / "acct.sqlite";
    ASSERT_TRUE(cache::save(path, cached_workspace().snapshot()));
    auto split = cache::load_split(path);
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->windows.bytes.empty());
    EXPECT_GT(split->windows.size, 0u);
    EXPECT_EQ(split->windows.offset + split->windows.size, split->windows.total);
}

TEST(LaterWindowsCache, WindowsLeftInAFileThatChangedSinceAreNotRead) {
    TempDir dir;
    const auto path = dir / "acct.sqlite";
    ASSERT_TRUE(cache::save(path, cached_workspace().snapshot()));
    auto split = cache::load_split(path);
    ASSERT_TRUE(split);
    auto other = cached_workspace();
    other.workspace = "Another, longer name";
    ASSERT_TRUE(cache::save(path, other.snapshot()));
    EXPECT_FALSE(cache::read_windows(path, split->windows));
}

TEST(LaterWindowsCache, WindowsThatDoNotDecodeLeaveTheRestStanding) {
    TempDir dir;
    const auto path = dir / "acct.sqlite";
    auto s = cached_workspace().snapshot();
    s.windows.clear();
    auto bytes = tamsel_proto::mp::encode(s);
    // The empty windows array becomes an array holding a string where a window belongs.
    const std::vector<std::uint8_t> key = {0xa7, 'w', 'i', 'n', 'd', 'o', 'w', 's', 0x90};
    auto at = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    ASSERT_NE(at, bytes.end());
    const auto value = static_cast<std::size_t>(at - bytes.begin()) + key.size() - 1;
    bytes[value] = 0x91;
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(value) + 1, {0xa1, 'x'});
    ASSERT_TRUE(cache::save_encoded(path, bytes));

    auto split = cache::load_split(path);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->rest, s);
    EXPECT_FALSE(cache::read_windows(path, split->windows));
    // The whole read refuses such a snapshot altogether.
    EXPECT_FALSE(cache::load(path));
}

// A start takes a read of its own cache begun ahead, even when the file has been written since,
// and reads the file itself when the read ahead was of another.
TEST(LaterWindows, AStartTakesTheReadAheadOfItsOwnCacheOnly) {
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "its own cache" : "another cache");
        LaterEngine e;
        e.server.set_silent(true);
        CacheDir other;
        const auto elsewhere = other.dir / "other.sqlite";
        ASSERT_TRUE(cache::save(elsewhere, cached_workspace().snapshot()));
        auto ahead = tamsel_core::client::read_cache_ahead(same ? *e.cache_path : elsewhere);
        ahead.restored.wait();
        auto renamed = cached_workspace();
        renamed.workspace = "Renamed since";
        ASSERT_TRUE(cache::save(*e.cache_path, renamed.snapshot()));
        e.start("tok-123", later(), std::move(ahead));
        EXPECT_EQ(e.client->store()->workspace, same ? "Acme" : "Renamed since");
        e.client->restore_windows();
        if (same) {
            // The windows read ahead lay in a file written since: the engine goes without them.
            ASSERT_TRUE(e.eventually([](const Store& s) { return !s.restoring; }));
            EXPECT_EQ(window_of(*e.client->store(), kChan), nullptr);
        } else {
            ASSERT_TRUE(e.eventually([](const Store& s) {
                const auto* w = window_of(s, kChan);
                return w && w->entries.size() == 30;
            }));
        }
    }
}

TEST(LaterWindows, AChannelOpenedBeforeTheRestoreShowsItsCachedMessagesOnceTheyAreIn) {
    LaterEngine e;
    e.server.set_silent(true);
    e.start_later();
    {
        auto store = e.client->store();
        EXPECT_EQ(store->workspace, "Acme");
        EXPECT_EQ(store->users.count(kOther), 1u);
        EXPECT_EQ(window_of(*store, kChan), nullptr);
    }
    e.client->open_channel(kChan);
    {
        // Not empty but loading: a view shows its loading state.
        auto store = e.client->store();
        const auto* w = window_of(*store, kChan);
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->loaded);
    }
    e.client->restore_windows();
    ASSERT_TRUE(e.eventually([](const Store& s) {
        const auto* w = window_of(s, kChan);
        return w && w->loaded;
    }));
    std::vector<unsigned> expected;
    for (unsigned n = 1; n <= 30; ++n) expected.push_back(n);
    {
        auto store = e.client->store();
        EXPECT_EQ(numbers(window_of(*store, kChan)->entries), expected);
        EXPECT_EQ(window_of(*store, kChan)->applied_seq, 30);
    }
    EXPECT_TRUE(e.changes.wait_for(Change::channel(kChan), 1));
}

// The event for message 31 comes after the hello and before the windows are in, and the
// catch-up after the hello has run: kept by the window a view opened, or, for a channel no view
// opened yet, asked for again by the catch-up that follows the restore. Either way it stands
// after the cached messages.
TEST(LaterWindows, AnEventThatCameDuringTheRestoreIsKeptInOrder) {
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "opened before" : "not opened");
        Gate gate;
        LaterEngine e;
        // The catch-up starts at the window's position, so 31 comes again.
        e.server.on_connection(serving(gate, message_server::created_event(stored_message(31))));
        e.start_later();
        {
            // A loaded window makes the catch-up after the hello ask, so that the test sees it.
            auto store = e.client->inner()->store.write();
            auto& w = store->windows[kUncached];
            w.loaded = true;
            w.applied_seq = 30;
        }
        if (opened) e.client->open_channel(kChan);
        ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
        gate.open();
        ASSERT_TRUE(e.eventually([](const Store& s) {
            const auto* state = s.channels.find(kChan);
            return state && state->unread == 1;
        }));
        // That catch-up looked at the windows before the cached ones were in.
        ASSERT_TRUE(wait_for_requests(e.server, 0, "sync", 1));
        if (opened) {
            auto store = e.client->store();
            EXPECT_EQ(window_of(*store, kChan)->pending.count(31), 1u);
        }
        e.client->restore_windows();
        ASSERT_TRUE(e.eventually([](const Store& s) {
            const auto* w = window_of(s, kChan);
            return w && w->loaded && w->applied_seq == 31;
        }));
        std::vector<unsigned> expected;
        for (unsigned n = 1; n <= 31; ++n) expected.push_back(n);
        auto store = e.client->store();
        EXPECT_EQ(numbers(window_of(*store, kChan)->entries), expected);
        EXPECT_TRUE(window_of(*store, kChan)->pending.empty());
    }
}

TEST(LaterWindows, AChannelTheCacheDidNotHoldLoadsOnceTheWindowsAreIn) {
    Gate gate;
    gate.open();
    LaterEngine e;
    e.server.on_connection(serving(gate, std::nullopt));
    e.start_later();
    ASSERT_TRUE(e.status.wait_for(tamsel_core::client::kConnected));
    e.client->open_channel(kUncached);
    e.client->open_channel(kChan);
    e.client->restore_windows();
    ASSERT_TRUE(e.eventually([](const Store& s) {
        const auto* w = window_of(s, kUncached);
        return w && w->loaded;
    }));
    // Only the channel without a cached window was asked for.
    auto loads = requests(e.server, 0, "list_messages");
    ASSERT_EQ(loads.size(), 1u);
    const auto* asked = loads[0].args.get("channel");
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->bin,
              std::vector<std::uint8_t>(kUncached.bytes().begin(), kUncached.bytes().end()));
}

TEST(LaterWindows, UntilTheWindowsAreInTheCacheKeepsThem) {
    LaterEngine e;
    e.server.set_silent(true);
    e.start_later();
    {
        e.client->inner()->store.write()->workspace = "Renamed";
        e.client->emit(Change::channels());
    }
    e.client->shutdown();
    auto kept = cache::load(*e.cache_path);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->workspace, "Acme");
    ASSERT_EQ(kept->windows.size(), 1u);
    EXPECT_EQ(kept->windows[0].messages.size(), 30u);
}

TEST(LaterWindows, OnceTheWindowsAreInTheCacheIsWrittenWithThem) {
    LaterEngine e;
    e.server.set_silent(true);
    e.start_later();
    e.client->restore_windows();
    ASSERT_TRUE(e.eventually([](const Store& s) { return window_of(s, kChan) != nullptr; }));
    {
        e.client->inner()->store.write()->workspace = "Renamed";
        e.client->emit(Change::channels());
    }
    ASSERT_TRUE(wait_until([&] {
        auto now = cache::load(*e.cache_path);
        return now && now->workspace == "Renamed";
    }));
    auto written = cache::load(*e.cache_path);
    ASSERT_EQ(written->windows.size(), 1u);
    EXPECT_EQ(written->windows[0].messages.size(), 30u);
}

}  // namespace later_windows_test
