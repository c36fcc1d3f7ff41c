/*
 * Checks the two ways a user event reaches the Store. apply_user takes an event with its sequence
 * number, or a failure to decode one, and compares it with user_seq: the next number is applied, a
 * later one is a gap, and one already passed is ignored. apply_user_event changes the state
 * directly without a number, and the tests use it for what the single events do to channels,
 * follows, profiles and the home lists.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace store_user_events_test {

namespace {

using namespace store_testing;
namespace ue = model::user_event;
using Outcome = ApplyOutcome;

// The key is the part the tests look for in s.drafts; the rest of the draft is fixed.
model::UserEvent draft(std::string key) {
    return ue::DraftStored{model::Draft{std::move(key), kChan, std::nullopt, "text", 1}};
}

// From position 3, event 5 has to wait for 4 and changes nothing yet. Once 4 arrives both are
// applied and user_seq goes to 5. A second event numbered 5 is then ignored, so the draft it would
// have cleared stays.
TEST(ApplyUserEvent, StrictlyInSequence) {
    Store s;
    s.user_seq = 3;
    EXPECT_EQ(s.apply_user(5, draft("five")), Outcome::Gap);
    EXPECT_FALSE(s.drafts.contains("five"));
    EXPECT_EQ(s.apply_user(4, draft("four")), Outcome::Applied);
    EXPECT_EQ(s.user_seq, 5);
    EXPECT_TRUE(s.drafts.contains("five"));
    EXPECT_EQ(s.apply_user(5, model::UserEvent(ue::DraftCleared{"five"})), Outcome::NotApplied);
    EXPECT_TRUE(s.drafts.contains("five"));
}

TEST(ApplyUserEvent, UndecodableEventTakesItsTurnAndIsLogged) {
    tamsel_testing::LogCapture capture("debug");
    Store s;
    s.user_seq = 3;
    UserEventOrFailure bad =
        tamsel_proto::Err{tamsel_proto::mp::DecodeError{{}, "depth limit exceeded"}};
    // The failure still uses up number 4; otherwise the stream would wait for that number without
    // end.
    EXPECT_EQ(s.apply_user(4, bad), Outcome::Applied);
    EXPECT_EQ(s.user_seq, 4);
    // Number 6 comes before 5 and is a gap. A failure that arrives early is logged but not held in
    // user_pending.
    EXPECT_EQ(s.apply_user(6, bad), Outcome::Gap);
    EXPECT_TRUE(s.user_pending.empty());
    EXPECT_TRUE(capture.contains({"debug", "tamsel_core::client", "undecodable event",
                                  "stream=user", "seq=6", "err=\"depth limit exceeded\""}));
}

// The server's values replace the local ones even when they go down, here the read position from 9
// to 3. A read state for the unknown channel 7 doesn't create a channel.
TEST(ApplyUserEvent, ReadStateTakesTheServersCountsEvenLower) {
    auto s = with_window();
    auto* st = s.channels.find(kChan);
    st->last_read_seq = 9;
    st->unread = 4;
    st->mentions = 2;
    s.apply_user_event(ue::ReadState{kChan, 3, 1, 0});
    EXPECT_EQ(st->last_read_seq, 3);
    EXPECT_EQ(st->unread, 1u);
    EXPECT_EQ(st->mentions, 0u);
    s.apply_user_event(ue::Notify{kChan, model::NotifyLevel::Nothing, true});
    EXPECT_EQ(st->notify, model::NotifyLevel::Nothing);
    EXPECT_TRUE(st->muted);
    s.apply_user_event(ue::ReadState{channel(7), 1, 1, 1});
    EXPECT_EQ(s.channels.size(), 1u);
}

// A read position for a thread with no follow is dropped, so the follow made afterwards starts at
// 0, not 5. After that the position can only rise: 6 after 8 leaves 8. The second ThreadFollow
// changes the flag but keeps the channel of the first.
TEST(ApplyUserEvent, FollowsAndThreadReadPositions) {
    Store s;
    s.apply_user_event(ue::ThreadRead{msg(1), 5});
    EXPECT_TRUE(s.follows.empty());

    s.apply_user_event(ue::ThreadFollow{kChan, msg(1), true});
    EXPECT_EQ(s.follows.at(msg(1)), (Follow{kChan, 0, true}));
    s.apply_user_event(ue::ThreadRead{msg(1), 8});
    s.apply_user_event(ue::ThreadRead{msg(1), 6});
    s.apply_user_event(ue::ThreadFollow{channel(2), msg(1), false});
    EXPECT_EQ(s.follows.at(msg(1)), (Follow{kChan, 8, false}));
}

// Joining a known channel overwrites its state, including the unread count of 5, and adds no
// second entry. Leaving removes the channel and its window.
TEST(ApplyUserEvent, ChannelJoinedReplacesTheWholeState) {
    auto s = with_window();
    s.channels.find(kChan)->unread = 5;
    auto joined = state(kChan, model::ChannelKind::Private, 99);
    s.apply_user_event(ue::ChannelJoined{joined});
    EXPECT_EQ(s.channels.size(), 1u);
    EXPECT_EQ(*s.channels.find(kChan), joined);

    s.apply_user_event(ue::ChannelJoined{state(channel(2))});
    EXPECT_EQ(s.channels.size(), 2u);
    s.apply_user_event(ue::ChannelLeft{kChan});
    EXPECT_EQ(s.channels.find(kChan), nullptr);
    EXPECT_FALSE(s.windows.contains(kChan));
}

// The signed-in user is held twice, in s.me and in s.users, and a profile with that id must update
// both.
TEST(ApplyUserEvent, ProfileUpdatesTheDirectoryAndTheSignedInUser) {
    Store s;
    s.me = person(kMe, "me");
    s.apply_user_event(ue::Profile{person(kOther, "other")});
    EXPECT_EQ(s.me->name, "me");
    s.apply_user_event(ue::Profile{person(kMe, "renamed")});
    EXPECT_EQ(s.me->name, "renamed");
    EXPECT_EQ(s.users.at(kMe).name, "renamed");
    EXPECT_EQ(s.users.at(kOther).name, "other");
}

// Inbox items are matched by key, so the second event updates the item in place. Removing a saved
// message or draft that isn't there has no effect.
TEST(ApplyUserEvent, HomeLists) {
    Store s;
    model::InboxItem item;
    item.key = "k";
    item.updated_at = 5;
    s.apply_user_event(ue::Inbox{item});
    item.updated_at = 6;
    s.apply_user_event(ue::Inbox{item});
    ASSERT_EQ(s.inbox.size(), 1u);
    EXPECT_EQ(s.inbox[0].updated_at, 6);
    s.apply_user_event(ue::InboxRemoved{"k"});
    EXPECT_TRUE(s.inbox.empty());

    s.apply_user_event(ue::Saved{saved_item(message(3, 3))});
    EXPECT_TRUE(s.saved.contains(msg(3)));
    s.apply_user_event(ue::Unsaved{msg(3)});
    s.apply_user_event(ue::Unsaved{msg(4)});
    EXPECT_TRUE(s.saved.empty());

    s.apply_user_event(draft("d"));
    s.apply_user_event(ue::DraftCleared{"d"});
    s.apply_user_event(ue::DraftCleared{"unknown"});
    EXPECT_TRUE(s.drafts.empty());
}

}  // namespace

}  // namespace store_user_events_test
