#include <ostream>

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace store_ephemeral_test {

namespace {

using namespace store_testing;
namespace eph = model::ephemeral;
using tamsel_core::client::Change;

Instant at(int ms) {
    return Instant(std::chrono::milliseconds(ms));
}

struct SignalCase {
    const char* name;
    model::Ephemeral signal;
    std::optional<Change> change;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class EphemeralChange : public ::testing::TestWithParam<SignalCase> {};

// Signals that name nothing the store holds still ask for their change.
TEST_P(EphemeralChange, NamesWhatChanged) {
    Store s;
    EXPECT_EQ(s.apply_ephemeral(GetParam().signal, at(1)), GetParam().change);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EphemeralChange,
    ::testing::Values(
        SignalCase{"Typing", eph::Typing{kChan, kOther}, Change::typing(kChan)},
        SignalCase{"Presence", eph::Presence{kOther, true}, std::nullopt},
        SignalCase{"UserUpdated", eph::UserUpdated{person(kOther), false}, Change::people()},
        SignalCase{"Call", eph::Call{call_state(call(1), kChan)}, Change::calls()},
        SignalCase{"CallEnded", eph::CallEnded{kChan, call(1)}, Change::calls()},
        SignalCase{"Ring", eph::Ring{kChan, call(1), kOther}, Change::calls()},
        SignalCase{"RingStopped", eph::RingStopped{kChan, call(1), std::nullopt}, Change::calls()},
        SignalCase{"GroupChanged", eph::GroupChanged{user_group(group(1), "a")}, Change::people()},
        SignalCase{"GroupRemoved", eph::GroupRemoved{group(1)}, Change::people()},
        SignalCase{"EmojiAdded", eph::EmojiAdded{custom_emoji("party")}, Change::emoji()},
        SignalCase{"EmojiRemoved", eph::EmojiRemoved{"party"}, Change::emoji()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ephemeral, TypingKeepsOneEntryPerUserNewestLast) {
    Store s;
    s.me = person(kMe);
    s.apply_ephemeral(eph::Typing{kChan, kOther}, at(1));
    s.apply_ephemeral(eph::Typing{kChan, kMe}, at(2));
    s.apply_ephemeral(eph::Typing{kChan, kOther}, at(3));
    EXPECT_EQ(s.typing.at(kChan), (std::vector<Typist>{{kMe, at(2)}, {kOther, at(3)}}));
}

TEST(Ephemeral, InactiveSignedInUserLeavesTheDirectoryButStaysMe) {
    Store s;
    s.me = person(kMe, "me");
    s.apply_ephemeral(eph::UserUpdated{person(kMe, "renamed"), true}, at(1));
    EXPECT_EQ(s.me->name, "renamed");
    EXPECT_EQ(s.users.at(kMe).name, "renamed");
    s.apply_ephemeral(eph::UserUpdated{person(kMe, "gone"), false}, at(2));
    EXPECT_FALSE(s.users.contains(kMe));
    EXPECT_EQ(s.me->name, "renamed");
}

TEST(Ephemeral, CallEndsOnlyWhenItIsTheChannelsCurrentCall) {
    Store s;
    s.apply_ephemeral(eph::Call{call_state(call(1), kChan)}, at(1));
    s.apply_ephemeral(eph::Call{call_state(call(2), kChan)}, at(2));
    s.apply_ephemeral(eph::CallEnded{kChan, call(1)}, at(3));
    EXPECT_EQ(s.calls.at(kChan).id, call(2));
    s.apply_ephemeral(eph::CallEnded{kChan, call(2)}, at(4));
    EXPECT_TRUE(s.calls.empty());
}

struct StopCase {
    const char* name;
    unsigned call_no;
    std::optional<ids::UserId> by;
    bool ring_stays;
    std::optional<ids::UserId> stop_by;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class RingStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(RingStopped, EndsTheRingOrRecordsTheDecline) {
    const auto& c = GetParam();
    Store s;
    s.me = person(kMe);
    s.apply_ephemeral(eph::Ring{kChan, call(1), kOther}, at(1));
    s.apply_ephemeral(eph::RingStopped{kChan, call(c.call_no), c.by}, at(5));
    EXPECT_EQ(s.ring.has_value(), c.ring_stays);
    if (c.stop_by) {
        EXPECT_EQ(s.ring_stop, (RingStop{kChan, *c.stop_by, at(5)}));
    } else {
        EXPECT_EQ(s.ring_stop, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rings, RingStopped,
    ::testing::Values(StopCase{"CallerEndedIt", 1, std::nullopt, false, std::nullopt},
                      StopCase{"AnsweredElsewhere", 1, kMe, false, std::nullopt},
                      StopCase{"AnotherUserDeclined", 1, user(3), true, user(3)},
                      StopCase{"AnotherCall", 2, std::nullopt, true, std::nullopt},
                      StopCase{"AnotherCallOwnStop", 2, kMe, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ephemeral, GroupsAndEmojiAreReplacedByKey) {
    Store s;
    s.apply_ephemeral(eph::GroupChanged{user_group(group(1), "a")}, at(1));
    s.apply_ephemeral(eph::GroupChanged{user_group(group(1), "b")}, at(2));
    EXPECT_EQ(s.groups.at(group(1)).handle, "b");
    s.apply_ephemeral(eph::GroupRemoved{group(1)}, at(3));
    EXPECT_TRUE(s.groups.empty());

    s.apply_ephemeral(eph::EmojiAdded{custom_emoji("zebra")}, at(4));
    s.apply_ephemeral(eph::EmojiAdded{custom_emoji("apple")}, at(5));
    EXPECT_EQ(s.emoji.begin()->first, "apple");
    s.apply_ephemeral(eph::EmojiRemoved{"zebra"}, at(6));
    EXPECT_EQ(s.emoji.size(), 1u);
}

}  // namespace

}  // namespace store_ephemeral_test
