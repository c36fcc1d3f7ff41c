#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace store_hello_test {

namespace {

using namespace store_testing;
namespace ue = model::user_event;

model::InboxItem item(std::string key, std::int64_t updated_at) {
    model::InboxItem i;
    i.key = std::move(key);
    i.channel = kChan;
    i.updated_at = updated_at;
    return i;
}

std::vector<std::string> keys(const Store& s) {
    std::vector<std::string> out;
    for (const auto& i : s.inbox) out.push_back(i.key);
    return out;
}

model::Hello hello() {
    model::Hello h;
    h.me = person(kMe, "me");
    h.channels = {state(kChan)};
    h.workspace = "Acme";
    return h;
}

TEST(Hello, PeopleDirectoryIsKeptOnlyWhenUnchanged) {
    Store s;
    s.users[kOther] = person(kOther, "old");
    auto h = hello();
    h.users = {person(user(3))};
    h.people_unchanged = true;
    h.people_version = 7;
    s.apply_hello(h);
    EXPECT_EQ(s.users.size(), 1u);
    EXPECT_EQ(s.users.at(kOther).name, "old");
    EXPECT_EQ(s.people_version, 7u);

    h.people_unchanged = false;
    h.people_version = 0;
    h.users = {person(user(3), "first"), person(user(3), "second")};
    s.apply_hello(h);
    EXPECT_EQ(s.users.size(), 1u);
    EXPECT_EQ(s.users.at(user(3)).name, "second");
    EXPECT_EQ(s.people_version, std::nullopt);
    EXPECT_EQ(s.me->name, "me");
    EXPECT_EQ(s.workspace, "Acme");
}

TEST(Hello, InboxIsSortedNewestFirstAndCut) {
    Store s;
    auto h = hello();
    for (int i = 0; i < 499; ++i)
        h.inbox.push_back(item(std::string("k").append(std::to_string(i)), 1000 + i));
    h.inbox.push_back(item("tie-a", 5000));
    h.inbox.push_back(item("tie-b", 5000));
    h.inbox.push_back(item("oldest", 1));
    s.apply_hello(h);
    ASSERT_EQ(s.inbox.size(), 500u);
    EXPECT_EQ(s.inbox[0].key, "tie-a");
    EXPECT_EQ(s.inbox[1].key, "tie-b");
    EXPECT_EQ(s.inbox.back().key, "k1");
}

TEST(Hello, LaterDuplicatesWin) {
    Store s;
    auto h = hello();
    h.emoji = {custom_emoji("party", kMe), custom_emoji("party", kOther), custom_emoji("apple")};
    h.calls = {call_state(call(1), kChan), call_state(call(2), kChan)};
    s.apply_hello(h);
    ASSERT_EQ(s.emoji.size(), 2u);
    EXPECT_EQ(s.emoji.begin()->first, "apple");
    EXPECT_EQ(s.emoji.at("party").added_by, kOther);
    EXPECT_EQ(s.calls.at(kChan).id, call(2));
}

TEST(Hello, WindowsAndThreadsOfChannelsLeftGo) {
    auto s = with_window(42, run(1, 3));
    const auto gone = channel(9);
    s.windows[gone].entries = run(5, 6);
    s.threads[msg(1)] = open_thread(message(1, 1));
    auto t = open_thread(message(5, 5));
    t.channel = gone;
    s.threads[msg(5)] = t;
    s.follows[msg(5)] = Follow{gone, 0, true};
    s.outbox.push_back({gone, cid(901)});

    s.apply_hello(hello());
    EXPECT_FALSE(s.windows.contains(gone));
    EXPECT_FALSE(s.threads.contains(msg(5)));
    EXPECT_TRUE(s.threads.contains(msg(1)));
    EXPECT_EQ(s.windows[kChan].applied_seq, 42);
    EXPECT_EQ(numbers(s.windows[kChan].entries), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_TRUE(s.follows.contains(msg(5)));
    EXPECT_EQ(s.outbox.size(), 1u);
}

TEST(Hello, EarlyUserEventsBeyondTheHelloStay) {
    Store s;
    s.user_pending.emplace(9, ue::DraftCleared{"nine"});
    s.user_pending.emplace(11, ue::DraftStored{model::Draft{"eleven", kChan, {}, "x", 1}});
    s.user_pending.emplace(13, ue::DraftCleared{"thirteen"});
    auto h = hello();
    h.user_seq = 10;
    s.apply_hello(h);
    EXPECT_EQ(s.user_seq, 11);
    EXPECT_TRUE(s.drafts.contains("eleven"));
    ASSERT_EQ(s.user_pending.size(), 1u);
    EXPECT_EQ(s.user_pending.begin()->first, 13);
}

TEST(Hello, ChannelJoinedWhileBufferedKeepsItsWindow) {
    auto s = with_window(5);
    const auto joined = channel(4);
    s.windows[joined];
    s.user_pending.emplace(11, ue::ChannelJoined{state(joined)});
    auto h = hello();
    h.user_seq = 10;
    s.apply_hello(h);
    EXPECT_NE(s.channels.find(joined), nullptr);
    EXPECT_TRUE(s.windows.contains(joined));
}

TEST(UpsertInbox, ReplacesByKeyOrDropsTheOldest) {
    Store s;
    for (int i = 0; i < 500; ++i)
        s.upsert_inbox(item(std::string("k").append(std::to_string(i)), 1000 + i));
    ASSERT_EQ(s.inbox.size(), 500u);
    EXPECT_EQ(s.inbox[0].key, "k499");

    s.upsert_inbox(item("k0", 9000));
    EXPECT_EQ(s.inbox.size(), 500u);
    EXPECT_EQ(s.inbox[0].key, "k0");
    EXPECT_EQ(s.inbox.back().key, "k1");

    s.upsert_inbox(item("fresh", 2000));
    EXPECT_EQ(s.inbox.size(), 500u);
    EXPECT_EQ(s.inbox.back().key, "k2");

    s.upsert_inbox(item("ancient", 1));
    EXPECT_EQ(s.inbox.back().key, "k2");
    auto held = keys(s);
    EXPECT_EQ(std::count(held.begin(), held.end(), "ancient"), 0);
}

}  // namespace

}  // namespace store_hello_test
