// Taking the cached copy of a Store and rebuilding a Store from it.

#include <algorithm>

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_core/cache/snapshot.hpp"
#include "tamsel_core/store/snapshot_encoder.hpp"
#include "tamsel_proto/codec.hpp"

namespace store_snapshot_test {

namespace {

using namespace store_testing;
namespace cache = tamsel_core::cache;

// The unsent entries reuse the numbers 1 and 2. If a snapshot took them by mistake, they would
// show up as extra numbers at the end of the list.
Entries confirmed_then_pending(unsigned confirmed) {
    Entries list = run(1, confirmed);
    list.push_back(pending(1));
    list.push_back(pending(2, Delivery::Failed));
    return list;
}

// Copies the cached entries into the window's container type so that the fixture's numbers() can
// read them.
std::vector<unsigned> message_numbers(const std::vector<Entry>& messages) {
    return numbers(Entries(messages.begin(), messages.end()));
}

std::vector<unsigned> range(unsigned first, unsigned last) {
    std::vector<unsigned> out;
    for (unsigned n = first; n <= last; ++n) out.push_back(n);
    return out;
}

// Messages first..last with message `heavy` too large to cache between them.
Entries with_heavy(unsigned first, unsigned heavy, unsigned last) {
    // The text of one message alone reaches kCachedMessageBytes, which is enough to keep it out of
    // the cache; the others stay small.
    Entries list = run(first, last);
    for (auto& e : list)
        if (e.message().seq == heavy) e.edit().text.assign(cache::kCachedMessageBytes, 'h');
    return list;
}

// The key is the number behind a "k", so inbox_item(21, ...) can be found again as "k21".
model::InboxItem inbox_item(unsigned n, std::int64_t updated_at, bool done = false) {
    model::InboxItem i;
    i.key = std::string("k").append(std::to_string(n));
    i.channel = kChan;
    i.message = message(n, n);
    i.updated_at = updated_at;
    i.done = done;
    return i;
}

// The snapshot takes up to 100 confirmed messages from the newest end: of 130 it holds 31 to 130.
// Leaving any out turns has_more_before true, otherwise the window's own flag is kept. A message
// that is too large ends the run, so of 1 to 6 with a large 4 just 5 and 6 are cached, which
// leaves no hole in the middle.
TEST(StoreSnapshot, WindowsKeepTheirNewestConfirmedMessages) {
    struct Case {
        const char* name;
        Entries entries;
        bool has_more_before;
        std::vector<unsigned> cached;
        bool cached_more_before;
    };
    const std::vector<Case> cases = {
        {"130 confirmed, 2 unsent", confirmed_then_pending(130), false, range(31, 130), true},
        {"exactly 100", confirmed_then_pending(100), false, range(1, 100), false},
        {"101", run(1, 101), false, range(2, 101), true},
        {"own flag kept", run(1, 3), true, range(1, 3), true},
        {"nothing confirmed", {pending(1)}, false, {}, false},
        // It and what is older load again when the view scrolls up to them.
        {"a message too large", with_heavy(1, 4, 6), false, range(5, 6), true},
    };
    for (const auto& c : cases) {
        Store s = with_window(42, c.entries);
        s.windows[kChan].has_more_before = c.has_more_before;
        auto snap = s.snapshot();
        ASSERT_EQ(snap.windows.size(), 1u) << c.name;
        const auto& w = snap.windows[0];
        EXPECT_EQ(w.channel, kChan) << c.name;
        EXPECT_EQ(w.applied_seq, 42) << c.name;
        // A window with nothing but unsent entries still appears in the snapshot, with an empty
        // list and its position.
        EXPECT_EQ(message_numbers(w.messages), c.cached) << c.name;
        EXPECT_EQ(w.has_more_before, c.cached_more_before) << c.name;
    }
}

// Four windows go in and one comes out. Channel 2 has entries but isn't loaded, channel 3 has
// newer messages it doesn't hold, and in channel 4 nothing follows the large message 9, so there
// is no run to cache.
TEST(StoreSnapshot, OnlyLoadedWindowsAtTheLiveEnd) {
    Store s = with_window(10, run(1, 3));
    s.windows[channel(2)].entries = run(4, 5);  // never paged
    auto& older = s.windows[channel(3)];
    older.loaded = true;
    older.has_more_after = true;
    older.entries = run(6, 7);
    // Its newest message is too large to cache: it loads afresh when opened.
    auto& heavy = s.windows[channel(4)];
    heavy.loaded = true;
    heavy.entries = with_heavy(8, 9, 9);
    auto snap = s.snapshot();
    ASSERT_EQ(snap.windows.size(), 1u);
    EXPECT_EQ(snap.windows[0].channel, kChan);
}

TEST(StoreSnapshot, HoldsTheOpenHomeListsAndTheWorkspace) {
    Store s = with_window();
    s.users = {{kMe, person(kMe, "me")}, {kOther, person(kOther, "other")}};
    s.workspace = "Acme";
    s.user_seq = -4;
    s.people_version = 9;
    // Items 1 to 20 are done and 110 are open. The open ones are cut to the first 100, k21 to
    // k120; updated_at falls as n grows, so those are also the most recently updated.
    for (unsigned n = 1; n <= 130; ++n) s.inbox.push_back(inbox_item(n, 1000 - n, n <= 20));
    s.saved[msg(1)] = saved_item(message(1, 1));
    auto done = saved_item(message(2, 2));
    done.done = true;
    s.saved[msg(2)] = done;
    // Given as b then a, yet the snapshot must list them by name, with a first.
    s.emoji = {{"b", custom_emoji("b")}, {"a", custom_emoji("a")}};
    s.groups[group(1)] = user_group(group(1), "team");
    s.drafts["d"] = {"d", kChan, std::nullopt, "hi", 5};
    s.typing[kChan] = {{kOther, {}}};
    s.calls[kChan] = call_state(call(1), kChan);
    s.threads[msg(1)] = open_thread(message(1, 1));

    auto snap = s.snapshot();
    EXPECT_EQ(snap.version, 1u);
    EXPECT_EQ(snap.me, s.me);
    EXPECT_EQ(snap.users.size(), 2u);
    EXPECT_EQ(snap.channels, s.channels.states());
    EXPECT_EQ(snap.workspace, "Acme");
    EXPECT_EQ(snap.user_seq, -4);
    EXPECT_EQ(snap.people_version, 9u);
    ASSERT_EQ(snap.inbox.size(), 100u);
    EXPECT_EQ(snap.inbox.front().key, "k21");
    EXPECT_EQ(snap.inbox.back().key, "k120");
    // Saved items marked done are left out, so message 1 remains.
    ASSERT_EQ(snap.saved.size(), 1u);
    EXPECT_EQ(snap.saved[0].message.id, msg(1));
    ASSERT_EQ(snap.emoji.size(), 2u);
    EXPECT_EQ(snap.emoji[0].name, "a");
    EXPECT_EQ(snap.groups.size(), 1u);
    EXPECT_EQ(snap.drafts.size(), 1u);
}

// Takes a snapshot of one store and restores it into another, then compares the parts one by one.
// The inbox items are given newest first because restore puts them in that order.
TEST(StoreRestore, RebuildsWhatWasCached) {
    Store s = with_window(10, run(1, 3));
    s.users = {{kOther, person(kOther, "other")}};
    s.workspace = "Acme";
    s.user_seq = 8;
    s.people_version = 3;
    s.inbox = {inbox_item(1, 20), inbox_item(2, 10)};
    s.saved[msg(1)] = saved_item(message(1, 1));
    s.drafts["d"] = {"d", kChan, std::nullopt, "hi", 5};
    s.emoji = {{"a", custom_emoji("a")}};
    s.groups[group(1)] = user_group(group(1), "team", {kMe});

    Store back;
    // Open threads aren't part of the restored state, so one that the receiving store already has
    // must survive the call.
    back.threads[msg(9)] = open_thread(message(9, 9));
    back.restore(s.snapshot());
    EXPECT_EQ(back.me, s.me);
    EXPECT_EQ(back.users, s.users);
    EXPECT_EQ(back.channels, s.channels);
    EXPECT_EQ(back.workspace, "Acme");
    EXPECT_EQ(back.user_seq, 8);
    EXPECT_EQ(back.people_version, 3u);
    EXPECT_EQ(back.inbox, s.inbox);
    EXPECT_EQ(back.saved, s.saved);
    EXPECT_EQ(back.drafts, s.drafts);
    EXPECT_EQ(back.emoji, s.emoji);
    EXPECT_EQ(back.groups, s.groups);
    EXPECT_EQ(back.threads.size(), 1u);  // not the cache's

    ASSERT_EQ(back.windows.count(kChan), 1u);
    const Window& w = back.windows.at(kChan);
    EXPECT_EQ(shape(w.entries), shape(run(1, 3)));
    EXPECT_EQ(w.applied_seq, 10);
    EXPECT_TRUE(w.loaded);
    // Cached windows were at the live end, so a restored one has nothing after it. Loading flags,
    // unseen count and held events start empty, and the generation is 1.
    EXPECT_FALSE(w.has_more_after);
    EXPECT_FALSE(w.loading_before || w.loading_after);
    EXPECT_EQ(w.generation, 1u);
    EXPECT_EQ(w.unseen_newer, 0u);
    EXPECT_TRUE(w.pending.empty());
}

TEST(StoreRestore, LaterDuplicatesWinAndTheInboxIsSortedAndCut) {
    cache::Snapshot snap;
    // Two windows for the same channel: the second replaces the first as a whole. Message 2,
    // position 7 and the true flag come out together, with nothing merged from message 1.
    snap.windows = {{kChan, 5, false, {message(1, 1)}}, {kChan, 7, true, {message(2, 2)}}};
    snap.users = {person(kOther, "first"), person(kOther, "second")};
    snap.emoji = {custom_emoji("a", kMe), custom_emoji("a", kOther)};
    // Odd items are updated at 1 to 599 and even ones at 1002 to 1600, so the input is out of
    // order and restore has to sort before it cuts to 500. Cutting first would lose recent items
    // from the end of the list.
    for (unsigned n = 1; n <= 600; ++n) snap.inbox.push_back(inbox_item(n, n % 2 ? n : 1000 + n));

    Store s;
    s.windows[channel(2)].entries = run(4, 4);
    s.restore(std::move(snap));
    // The window of channel 2 wasn't in the snapshot and is still there after the restore.
    ASSERT_EQ(s.windows.size(), 2u);
    const Window& w = s.windows.at(kChan);
    EXPECT_EQ(numbers(w.entries), std::vector<unsigned>{2});
    EXPECT_EQ(w.applied_seq, 7);
    EXPECT_TRUE(w.has_more_before);
    EXPECT_EQ(s.users.at(kOther).name, "second");
    EXPECT_EQ(s.emoji.at("a").added_by, kOther);

    ASSERT_EQ(s.inbox.size(), 500u);
    EXPECT_EQ(s.inbox.front().updated_at, 1600);
    EXPECT_TRUE(std::is_sorted(s.inbox.begin(), s.inbox.end(), [](const auto& a, const auto& b) {
        return a.updated_at > b.updated_at;
    }));
    // The 300 even items (updated at 1002..1600), then the newest 200 odd ones.
    EXPECT_EQ(s.inbox.back().updated_at, 201);
}

// The encoder keeps the pieces it encoded; after every kind of change its bytes must still be
// those of encoding the snapshot taken at the same moment.
TEST(SnapshotEncoder, GivesTheBytesOfTheSnapshotAfterEveryChange) {
    // One encoder lives through all the steps, and each step builds on the state left by the one
    // before. A piece kept from an earlier step that no longer fits the store would show up as a
    // difference in bytes.
    Store s = with_window(10, run(1, 3));
    s.users.emplace(kOther, person(kOther, "other"));
    s.windows[channel(2)].loaded = true;
    // These are 111 messages, more than a snapshot holds, so the cached part is 31 to 130 and the
    // cut is tested along with the reuse.
    s.windows[channel(2)].entries = run(20, 130);
    s.drafts["d"] = model::Draft{};
    SnapshotEncoder encoder;
    auto same_bytes = [&](const char* step) {
        // Works in two stages: take() reads the store, then encode() uses up what was taken. The
        // store must not change between take() and the snapshot it is compared with.
        auto taken = encoder.take(s);
        EXPECT_EQ(encoder.encode(std::move(taken)), tamsel_core::cache::encode(s.snapshot()))
            << step;
    };
    same_bytes("first");
    same_bytes("nothing changed");

    s.apply(kChan, 11, created(message(4, 11)));
    same_bytes("a new message in one window");
    s.windows[channel(2)].entries[5].edit().text = "edited in place";
    same_bytes("an entry changed in place");
    // The messages are the same as before, so an encoder that looked at the entries alone would
    // miss this change.
    s.windows[kChan].applied_seq = 12;
    same_bytes("only the position moved");
    s.windows[kChan].has_more_before = true;
    same_bytes("older messages exist");
    s.windows[channel(2)].has_more_after = true;
    same_bytes("a window left the live end");
    s.windows[channel(2)].has_more_after = false;
    same_bytes("and came back");
    s.windows.erase(kChan);
    same_bytes("a window gone");
    // The channel id is one the encoder has seen before, but the window behind it is new and
    // empty. Bytes kept for the erased window must not come back.
    s.windows[kChan].loaded = true;
    same_bytes("a new empty window of the same channel");
    // With the large message last there is nothing to cache and the window drops out of the
    // snapshot. The next step adds message 4 behind it, which brings the window back with that
    // message alone.
    s.windows[kChan].entries = with_heavy(1, 3, 3);
    same_bytes("a window whose newest message is too large");
    s.windows[kChan].entries.push_back(sent(4, 4));
    same_bytes("and one after it");

    // The number of people stays the same here, so the change can't be noticed by counting; the
    // next step changes the count.
    s.users.at(kOther).name = "renamed";
    same_bytes("a person renamed");
    s.users.emplace(kMe, person(kMe, "me"));
    same_bytes("a person more");
    s.channels.find(kChan)->unread = 7;
    same_bytes("a channel's counter");
    s.drafts.clear();
    same_bytes("no drafts");
    // Any id will do as the key, so the bytes of kMe are borrowed for it.
    s.saved[ids::MessageId(kMe.bytes())] = model::SavedItem{};
    same_bytes("a saved item");
    // A saved item that is done no longer belongs in the snapshot, so this flag has to remove it
    // from the bytes.
    s.saved.begin()->second.done = true;
    same_bytes("and done");
    s.workspace = "renamed";
    s.user_seq = 99;
    same_bytes("the workspace's scalars");
}

}  // namespace

}  // namespace store_snapshot_test
