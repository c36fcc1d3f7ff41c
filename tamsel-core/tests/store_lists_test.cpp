/*
 * Exercises how the store's lists change: where a message lands among entries, how reactions,
 * pins, confirmations and delivery marks reach the copies in windows and threads, and what a
 * dropped window or purged channel leaves behind. The table-driven tests hand a starting value to
 * one function and compare the result, while the others fill a Store through the fixture helpers
 * and call its methods in the order events could reach it. Two tests run random operations next to
 * a simple model of the expected list and compare the two after each step. No test depends on
 * another, as each builds its own store or list.
 */
#include <algorithm>
#include <memory>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace store_lists_test {

namespace {

using namespace store_testing;
namespace rpc = tamsel_proto::rpc;
using D = Delivery;
using Shape = std::vector<std::pair<unsigned, Delivery>>;

// One row: upserting message into before must give after. The comparison sees only numbers and
// delivery, so changed text goes unnoticed here and has its own test below.
struct UpsertCase {
    const char* name;
    Entries before;
    model::Message message;
    // A confirmed entry shows its message number and an unconfirmed one its client number, so {2,
    // Sent} and {902, Pending} are counted in different series.
    Shape after;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const UpsertCase& c, std::ostream* os) {
    *os << c.name;
}

class Upsert : public ::testing::TestWithParam<UpsertCase> {};

TEST_P(Upsert, KeepsTheListOrder) {
    // The parameter is const and shared, so upsert works on a copy of the list.
    auto list = GetParam().before;
    upsert(list, GetParam().message);
    EXPECT_EQ(shape(list), GetParam().after);
}

// In the first row message 2 carries client id 901: pending 901 goes, and the message is placed by
// its seq between 1 and 3, not where the pending entry stood. An entry is replaced when id and seq
// both match, so id 2 at seq 7 joins id 2 at seq 2 as a second entry. With equal seq 5 the id
// decides, giving 1, 2, 3. A client id on an entry already confirmed is no match, so the last row
// keeps both messages.
INSTANTIATE_TEST_SUITE_P(
    Lists, Upsert,
    ::testing::Values(UpsertCase{"ConfirmedCopyTakesThePendingPlace",
                                 {sent(1, 1), sent(3, 3), pending(901), pending(902)},
                                 with_client_id(message(2, 2), 901),
                                 {{1, D::Sent}, {2, D::Sent}, {3, D::Sent}, {902, D::Pending}}},
                      UpsertCase{"FailedCopyIsReplacedToo",
                                 {sent(1, 1), pending(901, D::Failed)},
                                 with_client_id(message(5, 5), 901),
                                 {{1, D::Sent}, {5, D::Sent}}},
                      UpsertCase{"SameIdAndSeqReplaces",
                                 {sent(1, 1), sent(2, 2)},
                                 message(2, 2),
                                 {{1, D::Sent}, {2, D::Sent}}},
                      UpsertCase{"SameIdOtherSeqIsASecondEntry",
                                 {sent(1, 1), sent(2, 2)},
                                 message(2, 7),
                                 {{1, D::Sent}, {2, D::Sent}, {2, D::Sent}}},
                      UpsertCase{"EqualSeqOrdersById",
                                 {sent(1, 5), sent(3, 5)},
                                 message(2, 5),
                                 {{1, D::Sent}, {2, D::Sent}, {3, D::Sent}}},
                      UpsertCase{"ConfirmedClientIdRemovesNothing",
                                 {Entry{with_client_id(message(1, 1), 901), D::Sent}, pending(902)},
                                 with_client_id(message(2, 2), 901),
                                 {{1, D::Sent}, {2, D::Sent}, {902, D::Pending}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share the name of the parameterized class: this one runs in the suite Upsert,
// the rows above in Lists/Upsert.
TEST(Upsert, ReplacedEntryCarriesTheNewText) {
    Entries list{sent(1, 1)};
    auto edited = message(1, 1);
    edited.text = "edited";
    upsert(list, edited);
    // Ends the test on a wrong size, because list[0] must not be read from an empty list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].message().text, "edited");
}

// One row: kMe adds or takes back emoji on a message that starts with before. The vectors are
// compared in order, so a row also fixes where an emoji stands.
struct ReactionCase {
    const char* name;
    std::vector<model::Reaction> before;
    const char* emoji;
    bool add;
    std::vector<model::Reaction> after;
};

void PrintTo(const ReactionCase& c, std::ostream* os) {
    *os << c.name;
}

class SetReaction : public ::testing::TestWithParam<ReactionCase> {};

TEST_P(SetReaction, ChangesUsersAndEmoji) {
    auto m = message(1, 1);
    m.reactions = GetParam().before;
    // The acting user is kMe in every row, so kOther stands for someone whose reaction has to
    // survive.
    set_reaction(m, GetParam().emoji, kMe, GetParam().add);
    EXPECT_EQ(m.reactions, GetParam().after);
}

const model::Reaction kSmileMe{"smile", {kMe}};
const model::Reaction kSmileOther{"smile", {kOther}};
const model::Reaction kTada{"tada", {kOther}};

// Taking back the last user removes the emoji itself: {smile by kMe, tada} becomes {tada}. A smile
// stored with no users goes too, although there was nobody to take out. Adding a reaction that is
// already there and removing one that is not both leave the list as it was, and Smile does not
// match smile.
INSTANTIATE_TEST_SUITE_P(
    Reactions, SetReaction,
    ::testing::Values(
        ReactionCase{"NewEmojiGoesLast", {kTada}, "smile", true, {kTada, kSmileMe}},
        ReactionCase{"UserJoinsAtTheEnd", {kSmileOther}, "smile", true, {{"smile", {kOther, kMe}}}},
        ReactionCase{"AddingTwiceKeepsOne", {kSmileMe}, "smile", true, {kSmileMe}},
        ReactionCase{"LastUserTakesTheEmoji", {kSmileMe, kTada}, "smile", false, {kTada}},
        ReactionCase{"RemovingSomeoneWhoDidNotReact", {kSmileOther}, "smile", false, {kSmileOther}},
        ReactionCase{"EmptyUsersListIsRemoved", {{"smile", {}}, kTada}, "smile", false, {kTada}},
        ReactionCase{"EmojiIsComparedExactly", {kSmileMe}, "Smile", false, {kSmileMe}},
        ReactionCase{"RemovingAnUnknownEmoji", {}, "smile", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(React, ReachesTheWindowAndEveryThreadCopy) {
    // Message 2 is held three times: in the window, as the root of its own thread, and as a reply
    // in thread 9. One react call has to change all three, or the views would disagree.
    auto s = with_window(10, {sent(1, 1), sent(2, 2)});
    s.threads[msg(2)] = open_thread(message(2, 2), {sent(3, 3)});
    s.threads[msg(9)] = open_thread(message(9, 9), {sent(2, 2)});

    EXPECT_FALSE(s.reacted(kChan, msg(2), "smile"));
    s.react(kChan, msg(2), "smile", kMe, true);
    EXPECT_TRUE(s.reacted(kChan, msg(2), "smile"));
    EXPECT_EQ(s.windows[kChan].entries[1].message().reactions.size(), 1u);
    EXPECT_EQ(s.threads[msg(2)].root->reactions.size(), 1u);
    EXPECT_EQ(s.threads[msg(9)].replies[0].message().reactions.size(), 1u);
    // Message 1 stands in the same window under another id and must not pick up the reaction.
    EXPECT_TRUE(s.windows[kChan].entries[0].message().reactions.empty());

    // kMe was the only user, so taking the reaction back leaves no emoji behind, not one with an
    // empty user list.
    s.react(kChan, msg(2), "smile", kMe, false);
    EXPECT_FALSE(s.reacted(kChan, msg(2), "smile"));
    EXPECT_TRUE(s.threads[msg(2)].root->reactions.empty());
}

TEST(React, ReactedNeedsTheUserAndACopy) {
    auto s = with_window(10, {sent(1, 1)});
    s.react(kChan, msg(1), "smile", kMe, true);
    // Message 7 has no loaded copy, and the answer is then false rather than an error.
    EXPECT_FALSE(s.reacted(kChan, msg(7), "smile"));
    // Message 1 still holds the reaction by kMe; the store just no longer knows who is asking.
    s.me.reset();
    EXPECT_FALSE(s.reacted(kChan, msg(1), "smile"));
}

// One row: held_pinned is the state of the loaded copies and pin is what the call asks for. With a
// copy at hand the channel's count moves only if the two differ. Without one there is nothing to
// compare, so the call is counted as a change.
struct PinCase {
    const char* name;
    std::optional<bool> held_pinned;  // none: no copy of the message is loaded
    bool pin;
    std::uint32_t pins_before, pins_after;
};

void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class SetPin : public ::testing::TestWithParam<PinCase> {};

TEST_P(SetPin, MovesTheCountOnlyOnAChange) {
    const auto& c = GetParam();
    auto s = with_window(10);
    // Writes through the pointer that find returns, which sets the store's own channel state.
    s.channels.find(kChan)->pins = c.pins_before;
    if (c.held_pinned) {
        auto m = message(1, 1);
        // The old pin differs from the one set below in user and number, so pinning again shows
        // that the copy takes the new pin even though the count stays at 2.
        if (*c.held_pinned) m.pinned = model::Pin{kOther, 5};
        s.windows[kChan].entries.push_back(Entry{m, D::Sent});
        s.threads[msg(1)] = open_thread(m);
    }
    // Left empty, the optional asks set_pin to unpin.
    std::optional<model::Pin> pin;
    if (c.pin) pin = model::Pin{kMe, 7};
    s.set_pin(kChan, msg(1), pin);
    EXPECT_EQ(s.channels.find(kChan)->pins, c.pins_after);
    if (c.held_pinned) {
        EXPECT_EQ(s.windows[kChan].entries[0].message().pinned, pin);
        EXPECT_EQ(s.threads[msg(1)].root->pinned, pin);
    }
}

// With no copy loaded a pin takes the count from 2 to 3 and an unpin from 2 to 1. An unpin at 0
// stays at 0.
INSTANTIATE_TEST_SUITE_P(
    Pins, SetPin,
    ::testing::Values(PinCase{"PinningAnUnpinnedCopy", false, true, 2, 3},
                      PinCase{"PinningAPinnedCopy", true, true, 2, 2},
                      PinCase{"UnpinningAPinnedCopy", true, false, 2, 1},
                      PinCase{"UnpinningAnUnpinnedCopy", false, false, 2, 2},
                      PinCase{"PinningAMessageNotLoaded", std::nullopt, true, 2, 3},
                      PinCase{"UnpinningAMessageNotLoaded", std::nullopt, false, 2, 1},
                      PinCase{"NeverBelowZero", std::nullopt, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Confirm, ReplacesThePendingCopyAndRaisesTheReadPosition) {
    auto s = with_window(7, {sent(1, 1), pending(901)});
    s.channels.find(kChan)->last_read_seq = 4;
    s.channels.find(kChan)->unread = 2;
    // The user's own message at seq 8 lifts the read position from 4 to 8, while the unread count
    // keeps its 2.
    s.confirm(with_client_id(message(2, 8, kMe), 901));
    EXPECT_EQ(shape(s.windows[kChan].entries), (Shape{{1, D::Sent}, {2, D::Sent}}));
    EXPECT_EQ(s.channels.find(kChan)->last_read_seq, 8);
    EXPECT_EQ(s.channels.find(kChan)->unread, 2u);

    // Seq 6 lies below the 8 already reached, so this later confirmation must not move the
    // position back.
    s.confirm(with_client_id(message(3, 6, kMe), 902));
    EXPECT_EQ(s.channels.find(kChan)->last_read_seq, 8);
}

// Two confirmations that leave the position at 4: one written by kOther, then one by kMe while the
// store has no current user to compare the author with.
TEST(Confirm, ReadPositionOnlyForTheUsersOwnMessage) {
    auto s = with_window(10);
    s.channels.find(kChan)->last_read_seq = 4;
    s.confirm(message(2, 8, kOther));
    EXPECT_EQ(s.channels.find(kChan)->last_read_seq, 4);
    s.me.reset();
    s.confirm(message(3, 9, kMe));
    EXPECT_EQ(s.channels.find(kChan)->last_read_seq, 4);
}

TEST(Confirm, ReplyOutsideTheChannelForAClosedThreadOnlyMovesTheReadPosition) {
    auto s = with_window(10, {sent(1, 1)});
    auto before = s.windows[kChan].entries;
    // Reply 2 at seq 8 under root 1. Its thread is not open and the reply does not belong in the
    // channel's list, so neither place may gain an entry.
    auto r = with_client_id(reply(2, 8, 1), 901);
    r.author = kMe;
    s.confirm(r);
    EXPECT_EQ(s.windows[kChan].entries, before);
    EXPECT_EQ(s.channels.find(kChan)->last_read_seq, 8);

    // With the thread open the same confirmation has a place to go: pending 901 among the replies
    // becomes message 2, and the window still stays as it was.
    s.threads[msg(1)] = open_thread(message(1, 1), {pending(901)});
    s.confirm(r);
    EXPECT_EQ(shape(s.threads[msg(1)].replies), (Shape{{2, D::Sent}}));
    EXPECT_EQ(s.windows[kChan].entries, before);
}

TEST(Confirm, WindowNotAtTheLiveEndDropsThePendingCopyWithoutInsertingTheMessage) {
    auto s = with_window(10, {sent(1, 1), pending(901), pending(902)});
    // Newer messages exist that the window does not hold, so putting message 2 right after message
    // 1 would hide the gap between them. Pending 901 has to go all the same, since its message is
    // confirmed, and the read position still moves to 8.
    s.windows[kChan].has_more_after = true;
    s.confirm(with_client_id(message(2, 8, kMe), 901));
    EXPECT_EQ(shape(s.windows[kChan].entries), (Shape{{1, D::Sent}, {902, D::Pending}}));
    EXPECT_EQ(s.channels.find(kChan)->last_read_seq, 8);
}

// The reply to a send can come after the server's events of the message: its own, then an edit
// or its deletion. The reply's copy is older than what they left.
TEST(Confirm, WhatTheServersEventsLeftOfTheMessageStays) {
    namespace ev = model::event;
    const auto mine = with_client_id(message(2, 11, kMe), 901);
    auto edited = mine;
    edited.text = "edited";
    edited.edited_at = 99;
    auto s = with_window(10, {sent(1, 1), pending(901)});
    // The creation event takes the place of pending 901 and the edit then changes the text, so
    // confirm meets a newer copy. Storing its own argument would bring the old text back.
    s.apply(kChan, 11, created(mine));
    s.apply(kChan, 12, event(ev::MessageUpdated{edited}));
    s.confirm(mine);
    ASSERT_EQ(shape(s.windows[kChan].entries), (Shape{{1, D::Sent}, {2, D::Sent}}));
    EXPECT_EQ(s.windows[kChan].entries[1].message().text, "edited");
    EXPECT_EQ(s.channels.find(kChan)->last_read_seq, 11);

    s.windows[kChan].entries.push_back(pending(902));
    const auto gone = with_client_id(message(3, 13, kMe), 902);
    s.apply(kChan, 13, created(gone));
    // Message 3 is created at 13 and deleted at 14, which leaves neither a copy nor pending 902 in
    // the list. A confirm that merely looked for an existing copy would find none and add the
    // deleted message again.
    s.apply(kChan, 14, event(ev::MessageDeleted{msg(3)}));
    s.confirm(gone);
    EXPECT_EQ(shape(s.windows[kChan].entries), (Shape{{1, D::Sent}, {2, D::Sent}}));

    // A reply in an open thread: its copy from the edit stays too.
    auto answer = with_client_id(reply(4, 15, 1), 903);
    answer.author = kMe;
    auto answer_edited = answer;
    answer_edited.text = "edited";
    s.threads[msg(1)] = open_thread(message(1, 1), {Entry{answer_edited, D::Sent}});
    s.confirm(answer);
    ASSERT_EQ(s.threads[msg(1)].replies.size(), 1u);
    EXPECT_EQ(s.threads[msg(1)].replies[0].message().text, "edited");
}

TEST(Mark, ChangesOnlyUnconfirmedEntriesOfTheChannel) {
    // Client number 902 stands failed in three places: this window, thread 1 and thread 5. Client
    // number 901 belongs to a message that is already confirmed.
    auto s = with_window(
        10, {Entry{with_client_id(message(1, 1), 901), D::Sent}, pending(902, D::Failed)});
    s.threads[msg(1)] = open_thread(message(1, 1), {pending(902, D::Failed)});
    auto elsewhere = open_thread(message(5, 5), {pending(902, D::Failed)});
    // Moves the thread to another channel, so a mark for kChan has to pass it by although the
    // client number matches.
    elsewhere.channel = channel(2);
    s.threads[msg(5)] = elsewhere;

    s.mark(kChan, cid(902), D::Pending);
    // A failure reported for 901 comes too late: the entry is confirmed and stays Sent.
    s.mark(kChan, cid(901), D::Failed);
    EXPECT_EQ(shape(s.windows[kChan].entries), (Shape{{1, D::Sent}, {902, D::Pending}}));
    EXPECT_EQ(s.threads[msg(1)].replies[0].delivery(), D::Pending);
    EXPECT_EQ(s.threads[msg(5)].replies[0].delivery(), D::Failed);
}

TEST(Windows, OpenTwiceThenDropKeepsOnlyUnsentMessages) {
    Store s;
    // The result tells whether the call opened the window, so a second call for the same channel
    // gives false.
    EXPECT_TRUE(s.open_window(kChan));
    EXPECT_FALSE(s.open_window(kChan));

    // The reference is read again after drop_window, so the drop has to clear the window in place
    // and may not take it out of the map.
    auto& w = s.windows[kChan];
    w.entries = run(1, 10);
    w.entries.push_back(pending(901));
    w.entries.push_back(pending(902, D::Failed));
    w.loaded = true;
    w.applied_seq = 10;
    w.has_more_before = true;
    w.generation = 3;
    // An event kept at 12 while applied_seq is 10 leaves 11 still to come. The drop starts the
    // window over from 0, so it discards the kept event as well.
    w.pending.emplace(12, created(message(12, 12)));

    s.drop_window(kChan);
    EXPECT_EQ(shape(w.entries), (Shape{{901, D::Pending}, {902, D::Failed}}));
    EXPECT_EQ(w.applied_seq, 0);
    EXPECT_FALSE(w.loaded);
    EXPECT_TRUE(w.pending.empty());
    // Not everything is reset: the flag is still true and the generation still 3.
    EXPECT_TRUE(w.has_more_before);
    EXPECT_EQ(w.generation, 3u);

    // Dropping a channel that has no window must not create one, as a lookup with operator[]
    // would.
    s.drop_window(channel(7));
    EXPECT_FALSE(s.windows.contains(channel(7)));
}

TEST(Purge, ForgetsTheChannelButNotItsCallOrQueuedSends) {
    auto s = with_window(10, {sent(1, 1)});
    // Channel 2 gets its own state, window, follow and inbox item, which shows that the purge
    // picks by channel and does not empty whole containers.
    const auto other = channel(2);
    s.channels.upsert(state(other));
    // The lookup alone creates an empty window for the channel.
    s.windows[other];
    s.typing[kChan].push_back({kOther, {}});
    s.threads[msg(1)] = open_thread(message(1, 1));
    // Follows are keyed by the root message, so the purge has to go by the channel inside the
    // value.
    s.follows[msg(1)] = Follow{kChan, 0, true};
    s.follows[msg(8)] = Follow{other, 0, true};
    model::InboxItem item;
    item.key = "a";
    item.channel = kChan;
    s.inbox.push_back(item);
    item.key = "b";
    item.channel = other;
    s.inbox.push_back(item);
    s.saved[msg(1)] = saved_item(message(1, 1));
    // The key "d" says nothing of the channel, so the draft can be matched only by the channel it
    // holds.
    s.drafts["d"] = model::Draft{"d", kChan, std::nullopt, "text", 1};
    s.calls[kChan] = call_state(call(1), kChan);
    s.outbox.push_back({kChan, cid(901)});

    s.purge(kChan);
    EXPECT_EQ(s.channels.size(), 1u);
    EXPECT_EQ(s.channels.find(kChan), nullptr);
    EXPECT_NE(s.channels.find(other), nullptr);
    EXPECT_FALSE(s.windows.contains(kChan));
    EXPECT_TRUE(s.windows.contains(other));
    EXPECT_FALSE(s.typing.contains(kChan));
    EXPECT_TRUE(s.threads.empty());
    EXPECT_EQ(s.follows.size(), 1u);
    ASSERT_EQ(s.inbox.size(), 1u);
    EXPECT_EQ(s.inbox[0].key, "b");
    EXPECT_TRUE(s.saved.empty());
    EXPECT_TRUE(s.drafts.empty());
    EXPECT_TRUE(s.calls.contains(kChan));
    EXPECT_EQ(s.outbox.size(), 1u);
}

TEST(Lookups, UserDraftAndOpenInbox) {
    Store s;
    s.me = person(kMe);
    s.users[kOther] = person(kOther, "other");
    EXPECT_EQ(s.user(kOther)->name, "other");
    // The current user is kept apart from the users map, and user() looks in the map alone.
    EXPECT_EQ(s.user(kMe), nullptr);

    // A thread's draft and the channel's own draft have different keys, so the one stored for root
    // 3 must not come back when no root is given.
    auto key = model::Draft::key_for(kChan, msg(3));
    s.drafts[key] = model::Draft{key, kChan, msg(3), "reply", 1};
    EXPECT_EQ(s.draft(kChan, msg(3))->text, "reply");
    EXPECT_EQ(s.draft(kChan, std::nullopt), nullptr);

    for (const char* k : {"a", "b", "c"}) {
        model::InboxItem i;
        i.key = k;
        // Goes through string_view because == on two char pointers compares addresses, not text.
        i.done = std::string_view(k) == "b";
        s.inbox.push_back(i);
    }
    std::vector<std::string> open;
    for (const auto& i : s.inbox_open()) open.push_back(i.key);
    EXPECT_EQ(open, (std::vector<std::string>{"a", "c"}));
}

TEST(Channels, IndexFollowsUpsertAndErase) {
    // Channel 1 is given twice and find returns the first of them, so the 4 written through it
    // shows in list[0] and not in list[2].
    ChannelList list({state(channel(1)), state(channel(2)), state(channel(1)), state(channel(3))});
    list.find(channel(1))->unread = 4;
    EXPECT_EQ(list[0].unread, 4u);
    EXPECT_EQ(list[2].unread, 0u);

    // Both entries of channel 1 go, leaving channels 2 and 3. Channel 3 moves from position 3 to
    // 1, and find has to follow it there.
    list.erase(channel(1));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.find(channel(3)), &list[1]);
    EXPECT_EQ(list.find(channel(1)), nullptr);

    auto replaced = state(channel(2));
    replaced.unread = 9;
    // Channel 2 is known, so its state is replaced and the size stays 2. Channel 4 is new and goes
    // to the end, at position 2.
    list.upsert(replaced);
    list.upsert(state(channel(4)));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.find(channel(2))->unread, 9u);
    EXPECT_EQ(list.find(channel(4)), &list[2]);
}

// Whatever mix of events, pages, sends, confirmations and failures reaches a window, its list
// keeps confirmed messages ascending by (seq, id) and every unconfirmed one after them in the
// order they were sent.
TEST(ListOrder, HoldsAfterRandomOperations) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        // The seed and step printed on a failure are enough to repeat the run with the same
        // standard library; uniform_int_distribution may draw other numbers in another one.
        std::mt19937 rng(seed);
        // Both bounds are included, so pick(0, 4) reaches all five cases and an index into a
        // container needs size() - 1.
        auto pick = [&](std::size_t lo, std::size_t hi) {
            return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
        };
        // The channel's stream as the server holds it: stream[q - 1] is the message at seq q.
        std::vector<model::Message> stream;
        for (unsigned n = 1; n <= 10; ++n) stream.push_back(message(n, n));
        auto s = with_window(10, run(1, 10));
        std::vector<unsigned> unsent;  // client numbers in the order they were sent
        unsigned next_client = 900;
        auto next_seq = [&] { return static_cast<std::int64_t>(stream.size()) + 1; };
        for (int step = 0; step < 300; ++step) {
            auto& w = s.windows[kChan];
            switch (pick(0, 4)) {
                case 0: {  // someone else writes; the event may arrive ahead of its turn
                    // The stream starts with ten messages, so the first new number is 110. It
                    // grows with the stream, which keeps every id unique.
                    auto m = message(100 + static_cast<unsigned>(stream.size()), next_seq());
                    stream.push_back(m);
                    // Adding up to 2 to the event's seq makes it look as if events before it were
                    // still missing. The message keeps its own seq, by which the list is ordered.
                    s.apply(kChan, m.seq + static_cast<std::int64_t>(pick(0, 2)), created(m));
                    break;
                }
                case 1:  // the user sends
                    w.entries.push_back(pending(next_client));
                    unsent.push_back(next_client++);
                    break;
                case 2:  // the server confirms one of the unsent messages
                    if (!unsent.empty()) {
                        // Any unsent message can be confirmed, not just the oldest, so the
                        // remaining ones must keep their order when one leaves the middle.
                        auto at = unsent.begin() +
                                  static_cast<std::ptrdiff_t>(pick(0, unsent.size() - 1));
                        auto m = with_client_id(
                            message(100 + static_cast<unsigned>(stream.size()), next_seq(), kMe),
                            *at);
                        stream.push_back(m);
                        s.confirm(m);
                        unsent.erase(at);
                    }
                    break;
                case 3:  // one is refused
                    // The refused message stays in unsent: a mark may neither move nor remove it,
                    // and a later step may still confirm it.
                    if (!unsent.empty())
                        s.mark(kChan, cid(unsent[pick(0, unsent.size() - 1)]), Delivery::Failed);
                    break;
                case 4: {  // a page at either edge, overlapping it by one, or a replacing one
                    // The cast relies on 0 to 2 being the three kinds of page, so a change to the
                    // values of PageEdge has to be followed here.
                    auto edge = static_cast<PageEdge>(pick(0, 2));
                    // The smallest starts high and the largest low, so that the first confirmed
                    // entry sets both. With no confirmed entry they keep these values.
                    std::int64_t first_seq = next_seq(), last_seq = 1;
                    for (const auto& e : w.entries)
                        if (e.confirmed()) {
                            first_seq = std::min(first_seq, e.message().seq);
                            last_seq = std::max(last_seq, e.message().seq);
                        }
                    auto from = static_cast<std::int64_t>(pick(1, stream.size()));
                    // With first_seq 20 an older page runs from 16 to 20 and shares message 20
                    // with the window. With last_seq 20 a newer one runs from 20 to 24.
                    if (edge == PageEdge::Older) from = std::max<std::int64_t>(1, first_seq - 4);
                    if (edge == PageEdge::Newer) from = last_seq;
                    std::int64_t to = edge == PageEdge::Older ? first_seq : from + 4;
                    rpc::MessagePage page;
                    // The second condition stops at the end of the stream: with 12 messages a page
                    // from 10 would run to 14 but ends at 12.
                    for (auto q = from; q <= to && q < next_seq(); ++q)
                        page.messages.push_back(stream[q - 1]);
                    page.as_of_seq = next_seq() - 1;
                    page.has_more_before = from > 1;
                    page.has_more_after = to < next_seq() - 1;
                    s.set_page(kChan, std::move(page), edge);
                    break;
                }
            }
            const auto& entries = s.windows[kChan].entries;
            // Splits the list in two for the checks below. If every entry is confirmed this is
            // end(), and the unconfirmed part is empty and passes.
            auto first_unconfirmed = std::find_if(entries.begin(), entries.end(),
                                                  [](const Entry& e) { return !e.confirmed(); });
            ASSERT_TRUE(std::all_of(first_unconfirmed, entries.end(),
                                    [](const Entry& e) { return !e.confirmed(); }))
                << "seed " << seed << " step " << step;
            ASSERT_TRUE(
                std::is_sorted(entries.begin(), first_unconfirmed,
                               [](const Entry& a, const Entry& b) {
                                   // Seq is compared first and the id bytes only on a tie.
                                   // is_sorted accepts equal neighbours, so this check alone would
                                   // not notice a message held twice.
                                   return std::pair(a.message().seq, a.message().id.bytes()) <
                                          std::pair(b.message().seq, b.message().id.bytes());
                               }))
                << "seed " << seed << " step " << step;
            // Every unsent message is still there, in its sending order.
            std::vector<unsigned> unconfirmed;
            for (auto it = first_unconfirmed; it != entries.end(); ++it) {
                // The client number sits in the last two bytes, high byte first: 901 is 3 * 256 +
                // 133. A run reaches at most 1199, which fits.
                const auto& b = it->message().client_msg_id->bytes();
                unconfirmed.push_back((unsigned(b[14]) << 8) | b[15]);
            }
            ASSERT_EQ(unconfirmed, unsent) << "seed " << seed << " step " << step;
        }
    }
}

// A message list that is shortened from the front again and again (a full window) keeps
// behaving like a plain vector of the same entries, and its stamp changes exactly when
// something could have changed it.
TEST(EntriesList, BehavesLikeAVectorWhileShortenedFromTheFront) {
    Entries list;
    std::vector<unsigned> model;
    std::mt19937 rng(7);
    unsigned next = 1;
    for (unsigned step = 0; step < 20000; ++step) {
        // Of ten values four append, three shorten the front, and one each inserts, erases and
        // appends a copy of the first entry. An empty list always takes the append branch, since
        // the others need an entry to work on.
        unsigned op = rng() % 10;
        if (op < 4 || model.empty()) {
            list.push_back(sent(next, next));
            model.push_back(next++);
        } else if (op < 7) {
            // Takes off one to three entries but never more than there are: with 2 left the
            // remainder is 0 or 1, so n is 1 or 2.
            std::size_t n = 1 + rng() % std::min<std::size_t>(model.size(), 3);
            list.drop_front(n);
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
        } else if (op == 7) {
            // The + 1 lets the entry also go in at end(). The erase below leaves it out, because
            // end() cannot be erased.
            auto at = static_cast<std::ptrdiff_t>(rng() % (model.size() + 1));
            list.insert(list.begin() + at, sent(next, next));
            model.insert(model.begin() + at, next++);
        } else if (op == 8) {
            auto at = static_cast<std::ptrdiff_t>(rng() % model.size());
            list.erase(list.begin() + at);
            model.erase(model.begin() + at);
        } else {
            // The argument lives inside the list itself, so push_back must still append the right
            // value if it moves its storage, as std::vector does.
            list.push_back(list.front());
            model.push_back(model.front());
        }
        ASSERT_EQ(numbers(list), model) << "step " << step;
    }
    Entries copy = list;
    EXPECT_EQ(copy, list);
    erase_if(copy, [](const Entry& e) { return e.message().seq % 2 == 0; });
    EXPECT_TRUE(std::all_of(copy.begin(), copy.end(),
                            [](const Entry& e) { return e.message().seq % 2 == 1; }));

    const Entries& reader = list;
    auto stamp = reader.stamp();
    // Equal to the model still, so erasing from the copy did not reach this list. Reading through
    // the const reference must leave the stamp alone.
    EXPECT_EQ(numbers(reader), model);
    EXPECT_EQ(reader.stamp(), stamp);
    list[0].edit().text = "changed";
    EXPECT_NE(reader.stamp(), stamp);
    // A copy has equal entries but a stamp of its own, so a stamp remembered from one list does
    // not pass for the other.
    EXPECT_NE(Entries(list).stamp(), list.stamp());
}

// Entries shortened off the front of a list let go of what they hold at once, though their
// slots are taken back in batches, however long the list runs at its cap.
TEST(EntriesList, EntriesTakenOffTheFrontAreLetGoWithinABound) {
    auto token = std::make_shared<int>(0);
    // Each entry holds one share of the token, and the 1 taken off is the share of token itself.
    auto holders = [&] { return static_cast<std::size_t>(token.use_count() - 1); };
    FrontList<std::pair<unsigned, std::shared_ptr<int>>> list;
    for (const std::size_t cap : {std::size_t{5}, std::size_t{600}}) {
        list.clear();
        unsigned next = 0;
        // At cap 5 this makes 100 appends and 95 drops, enough for the front to move far past the
        // cap.
        for (std::size_t step = 0; step < 20 * cap; ++step) {
            list.push_back({next++, token});
            if (list.size() > cap) list.drop_front(list.size() - cap);
            // A dropped entry that kept its share while its slot waits to be taken back would make
            // holders() exceed the size.
            ASSERT_EQ(holders(), list.size()) << "step " << step;
            // The numbers run without gaps: when next is 8 and five entries are held, the front is
            // 3 and the back is 7.
            ASSERT_EQ(list.front().first, next - list.size()) << "step " << step;
            ASSERT_EQ(list.back().first, next - 1) << "step " << step;
        }
        EXPECT_EQ(list.size(), cap);
        // Empties the list in one call, after which only token itself may still hold a share.
        list.drop_front(cap);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(holders(), 0u);
    }
}

}  // namespace

}  // namespace store_lists_test
