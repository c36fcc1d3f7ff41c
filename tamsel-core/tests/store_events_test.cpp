#include <ostream>

#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace store_events_test {

namespace {

using namespace store_testing;
namespace ev = model::event;
using Outcome = ApplyOutcome;

EventOrFailure undecodable() {
    return tamsel_proto::Err{tamsel_proto::mp::DecodeError{{}, "missing field `k`"}};
}

const Window& window(const Store& s) {
    return s.windows.at(kChan);
}

TEST(ApplyChannelEvent, StrictlyInSequence) {
    auto s = with_window(10);
    EXPECT_EQ(s.apply(kChan, 11, created(message(11, 11))), Outcome::Applied);
    EXPECT_EQ(s.apply(kChan, 11, created(message(11, 11))), Outcome::NotApplied);
    EXPECT_EQ(s.apply(kChan, 13, created(message(13, 13))), Outcome::Gap);
    EXPECT_EQ(window(s).applied_seq, 11);
    EXPECT_EQ(window(s).pending.size(), 1u);
    EXPECT_EQ(s.apply(kChan, 12, created(message(12, 12))), Outcome::Applied);
    EXPECT_EQ(window(s).applied_seq, 13);
    EXPECT_TRUE(window(s).pending.empty());
    EXPECT_EQ(numbers(window(s).entries), (std::vector<unsigned>{11, 12, 13}));
    EXPECT_EQ(s.channels.find(kChan)->last_seq, 13);
}

TEST(ApplyChannelEvent, UndecodableEventTakesItsTurnAndIsLogged) {
    tamsel_testing::LogCapture capture("debug");
    auto s = with_window(10, run(1, 2));
    auto before = window(s).entries;
    EXPECT_EQ(s.apply(kChan, 11, undecodable()), Outcome::Applied);
    EXPECT_EQ(window(s).applied_seq, 11);
    EXPECT_EQ(window(s).entries, before);
    EXPECT_EQ(s.channels.find(kChan)->last_seq, 11);
    EXPECT_EQ(s.channels.find(kChan)->unread, 0u);
    EXPECT_TRUE(
        capture.contains({"debug", "tamsel_core::client", "undecodable event",
                          "stream=" + kChan.to_string(), "seq=11", "err=\"missing field `k`\""}));

    EXPECT_EQ(s.apply(kChan, 13, undecodable()), Outcome::Gap);
    EXPECT_TRUE(window(s).pending.empty());
    EXPECT_TRUE(capture.contains({"undecodable event", "seq=13"}));
}

TEST(ApplyChannelEvent, WithoutWindowOnlyTheStateCounts) {
    auto s = with_window(10);
    s.windows.clear();
    auto m = message(11, 11);
    m.text = "hey <@" + kMe.to_string() + ">";
    EXPECT_EQ(s.apply(kChan, 11, created(m)), Outcome::NotApplied);
    const auto& st = *s.channels.find(kChan);
    EXPECT_EQ(st.last_seq, 11);
    EXPECT_EQ(st.unread, 1u);
    EXPECT_EQ(st.mentions, 1u);
    EXPECT_TRUE(s.windows.empty());

    EXPECT_EQ(s.apply(channel(8), 1, created(message(12, 1))), Outcome::NotApplied);
}

TEST(ApplyChannelEvent, LateEventDoesNotCountAsUnread) {
    auto s = with_window(10);
    s.windows[kChan].applied_seq = 5;
    EXPECT_EQ(s.apply(kChan, 6, created(message(6, 6))), Outcome::Applied);
    EXPECT_EQ(s.channels.find(kChan)->unread, 0u);
    EXPECT_EQ(s.channels.find(kChan)->last_seq, 10);
}

struct CountCase {
    const char* name;
    model::Message message;
    bool signed_in;
    std::uint32_t unread, mentions;
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

model::Message with_text(model::Message m, std::string text) {
    m.text = std::move(text);
    return m;
}
model::Message as_system(model::Message m) {
    m.system = model::SystemEvent{};
    return m;
}

const std::string kAtMe = "<@" + kMe.to_string() + ">";

class CountUnread : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountUnread, CountsWhatTheUserHasNotSeen) {
    auto s = with_window(10);
    if (!GetParam().signed_in) s.me.reset();
    s.apply(kChan, 11, created(GetParam().message));
    EXPECT_EQ(s.channels.find(kChan)->unread, GetParam().unread);
    EXPECT_EQ(s.channels.find(kChan)->mentions, GetParam().mentions);
}

INSTANTIATE_TEST_SUITE_P(
    Counters, CountUnread,
    ::testing::Values(
        CountCase{"PlainMessage", message(11, 11), true, 1, 0},
        CountCase{"Mention", with_text(message(11, 11), kAtMe), true, 1, 1},
        CountCase{"Broadcast", with_text(message(11, 11), "<!channel>"), true, 1, 1},
        CountCase{"OwnMessage", with_text(message(11, 11, kMe), kAtMe), true, 0, 0},
        CountCase{"SystemMessage", with_text(as_system(message(11, 11)), kAtMe), true, 0, 1},
        CountCase{"ReplyOnlyInThread", with_text(reply(11, 11, 1), kAtMe), true, 0, 1},
        CountCase{"ReplyAlsoInChannel", reply(11, 11, 1, true), true, 1, 0},
        CountCase{"NobodySignedIn", with_text(message(11, 11, kMe), kAtMe), false, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyChannelEvent, NewMessageAwayFromTheLiveEndIsCounted) {
    auto s = with_window(10, run(1, 2));
    s.windows[kChan].has_more_after = true;
    s.apply(kChan, 11, created(message(11, 11)));
    s.apply(kChan, 12, created(message(12, 12, kMe)));
    EXPECT_EQ(numbers(window(s).entries), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(window(s).unseen_newer, 1u);
    EXPECT_EQ(window(s).applied_seq, 12);
}

TEST(ApplyChannelEvent, ThreadReplyBumpsEveryRootCopyAndEntersTheThread) {
    auto s = with_window(10, run(1, 2));
    s.threads[msg(1)] = open_thread(message(1, 1), {sent(5, 5)});
    auto r = reply(11, 11, 1);
    r.created_at = 777;
    s.apply(kChan, 11, created(r));
    EXPECT_EQ(numbers(window(s).entries), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(window(s).entries[0].message().reply_count, 1u);
    EXPECT_EQ(window(s).entries[0].message().last_reply_at, 777);
    EXPECT_EQ(s.threads[msg(1)].root->reply_count, 1u);
    EXPECT_EQ(s.threads[msg(1)].root->last_reply_at, 777);
    EXPECT_EQ(numbers(s.threads[msg(1)].replies), (std::vector<unsigned>{5, 11}));

    s.apply(kChan, 12, created(reply(12, 12, 1, true)));
    EXPECT_EQ(numbers(window(s).entries), (std::vector<unsigned>{1, 2, 12}));
    EXPECT_EQ(window(s).entries[0].message().reply_count, 2u);
}

TEST(ApplyChannelEvent, OwnMessageReplacesItsPendingCopy) {
    auto s = with_window(10, {sent(1, 1), pending(901)});
    s.apply(kChan, 11, created(with_client_id(message(11, 11, kMe), 901)));
    EXPECT_EQ(numbers(window(s).entries), (std::vector<unsigned>{1, 11}));
}

TEST(ApplyChannelEvent, EditInsertsAtTheLiveEndButOnlyReplacesOtherwise) {
    auto edited = with_text(message(5, 5), "edited");
    auto s = with_window(10, run(1, 2));
    s.apply(kChan, 11, event(ev::MessageUpdated{edited}));
    EXPECT_EQ(numbers(window(s).entries), (std::vector<unsigned>{1, 2, 5}));

    s = with_window(10, run(1, 2));
    s.windows[kChan].has_more_after = true;
    s.threads[msg(5)] = open_thread(message(5, 5), {sent(6, 6)});
    s.apply(kChan, 11, event(ev::MessageUpdated{edited}));
    s.apply(kChan, 12, event(ev::MessageUpdated{with_text(message(2, 2), "two")}));
    EXPECT_EQ(numbers(window(s).entries), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(window(s).entries[1].message().text, "two");
    EXPECT_EQ(s.threads[msg(5)].root->text, "edited");
}

TEST(ApplyChannelEvent, DeleteLeavesThreadRoots) {
    auto s = with_window(10, run(1, 3));
    s.threads[msg(2)] = open_thread(message(2, 2), {sent(3, 3), sent(4, 4)});
    s.apply(kChan, 11, event(ev::MessageDeleted{msg(2)}));
    s.apply(kChan, 12, event(ev::MessageDeleted{msg(3)}));
    EXPECT_EQ(numbers(window(s).entries), (std::vector<unsigned>{1}));
    EXPECT_EQ(numbers(s.threads[msg(2)].replies), (std::vector<unsigned>{4}));
    ASSERT_TRUE(s.threads[msg(2)].root);
}

TEST(ApplyChannelEvent, ReactionsAndPinsReachEveryCopy) {
    auto s = with_window(10, run(1, 2));
    s.threads[msg(2)] = open_thread(message(2, 2));
    s.apply(kChan, 11, event(ev::ReactionAdded{msg(2), "tada", kOther}));
    s.apply(kChan, 12, event(ev::Pinned{msg(2), model::Pin{kOther, 9}, 4}));
    EXPECT_EQ(window(s).entries[1].message().reactions.size(), 1u);
    EXPECT_EQ(s.threads[msg(2)].root->reactions.size(), 1u);
    EXPECT_TRUE(s.threads[msg(2)].root->pinned);
    EXPECT_EQ(s.channels.find(kChan)->pins, 4u);

    s.apply(kChan, 13, event(ev::ReactionRemoved{msg(2), "tada", kOther}));
    s.apply(kChan, 14, event(ev::Unpinned{msg(2), 3}));
    EXPECT_TRUE(window(s).entries[1].message().reactions.empty());
    EXPECT_FALSE(window(s).entries[1].message().pinned);
    EXPECT_FALSE(s.threads[msg(2)].root->pinned);
    EXPECT_EQ(s.channels.find(kChan)->pins, 3u);
}

TEST(ApplyChannelEvent, ChannelRecordChangesKeepTheMemberList) {
    auto s = with_window(10);
    auto* st = s.channels.find(kChan);
    st->channel.members = {kMe, kOther};
    st->channel.member_count = 0;

    model::Channel renamed = st->channel;
    renamed.name = "renamed";
    renamed.members = {};
    renamed.member_count = 2;
    s.apply(kChan, 11, event(ev::ChannelUpdated{renamed}));
    EXPECT_EQ(st->channel.name, "renamed");
    EXPECT_EQ(st->channel.members, (std::vector<ids::UserId>{kMe, kOther}));

    s.apply(kChan, 12, event(ev::MemberRemoved{kOther}));
    s.apply(kChan, 13, event(ev::MemberRemoved{kMe}));
    s.apply(kChan, 14, event(ev::MemberRemoved{kMe}));
    EXPECT_EQ(st->channel.member_count, 0u);
    s.apply(kChan, 15, event(ev::MemberAdded{kOther}));
    EXPECT_EQ(st->channel.member_count, 1u);

    s.apply(kChan, 16, event(ev::BookmarksChanged{{model::Bookmark{}}}));
    EXPECT_EQ(st->bookmarks.size(), 1u);
}

TEST(ApplyChannelEvent, ChannelUpdateCannotMoveTheStateToAnotherId) {
    auto s = with_window(10);
    model::Channel stray = s.channels.find(kChan)->channel;
    stray.id = channel(5);
    stray.name = "stray";
    s.apply(kChan, 11, event(ev::ChannelUpdated{stray}));
    ASSERT_NE(s.channels.find(kChan), nullptr);
    EXPECT_EQ(s.channels.find(kChan)->channel.name, "stray");
    EXPECT_EQ(s.channels.find(channel(5)), nullptr);
}

TEST(ApplyChannelEvent, FullWindowDropsItsOldestEntry) {
    auto s = with_window(600, run(1, 600));
    s.apply(kChan, 601, created(message(601, 601)));
    ASSERT_EQ(window(s).entries.size(), 600u);
    EXPECT_EQ(numbers(window(s).entries).front(), 2u);
    EXPECT_TRUE(window(s).has_more_before);
}

TEST(ApplyChannelEvent, WindowNotLoadedKeepsEveryDecodableEvent) {
    auto s = with_window(10);
    s.windows[kChan].loaded = false;
    EXPECT_EQ(s.apply(kChan, 3, created(message(3, 3))), Outcome::NotApplied);
    EXPECT_EQ(s.apply(kChan, 30, created(message(30, 30))), Outcome::NotApplied);
    EXPECT_EQ(s.apply(kChan, 31, undecodable()), Outcome::NotApplied);
    EXPECT_EQ(window(s).pending.size(), 2u);
    EXPECT_TRUE(window(s).entries.empty());
}

TEST(ApplyChannelEvent, PositionsAtTheEndOfTheRangeDoNotOverflow) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    auto s = with_window(kMax);
    EXPECT_EQ(s.apply(kChan, kMax, created(message(1, 1))), Outcome::NotApplied);
    s.windows[kChan].applied_seq = kMax - 1;
    EXPECT_EQ(s.apply(kChan, kMax, created(message(1, 1))), Outcome::Applied);
}

}  // namespace

}  // namespace store_events_test
