/*
 * Checks how a conversation gets its displayed name from a store and a channel, and how the user's
 * own id is taken out of a member list. Each test builds a store with store_with and passes
 * throwaway channels to the lookup, so the tests share nothing but the constant id kMe. Channels
 * show their own name, direct messages the other person's, and groups a sorted list of first
 * names.
 */
#include "ui/names/names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace names_test {

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel::ui::names::conversation;
using tamsel::ui::names::others;

// The number goes into the last byte and the rest stay zero, so different numbers give different
// ids.
ids::UserId user(std::uint8_t n) {
    ids::UuidBytes b{};
    b[15] = n;
    return ids::UserId(b);
}

const ids::UserId kMe = user(1);

// The own user is put in s.me and not among the users, so "Robin Vale" can come from s.me alone.
tamsel_core::store::Store store_with(std::vector<std::pair<ids::UserId, std::string>> people) {
    tamsel_core::store::Store s;
    s.me.emplace();
    s.me->id = kMe;
    s.me->name = "Robin Vale";
    for (auto& [id, name] : people) {
        model::User u;
        u.id = id;
        u.name = name;
        s.users.emplace(id, std::move(u));
    }
    return s;
}

model::Channel channel(model::ChannelKind kind, std::vector<ids::UserId> members,
                       std::string name = "") {
    model::Channel c;
    c.kind = kind;
    c.members = std::move(members);
    c.name = std::move(name);
    return c;
}

using K = model::ChannelKind;

TEST(Names, ChannelsKeepTheirName) {
    auto s = store_with({});
    EXPECT_EQ(conversation(s, channel(K::Public, {kMe}, "General Chat")), "General Chat");
    EXPECT_EQ(conversation(s, channel(K::Private, {}, "ops")), "ops");
}

TEST(Names, DirectMessages) {
    auto s = store_with({{user(2), "Xy Zed"}});
    EXPECT_EQ(conversation(s, channel(K::Dm, {kMe, user(2)})), "Xy Zed");
    EXPECT_EQ(conversation(s, channel(K::Dm, {user(2), kMe})), "Xy Zed");
    // Someone who left the directory.
    EXPECT_EQ(conversation(s, channel(K::Dm, {kMe, user(9)})), "Someone");
    // The conversation with oneself.
    EXPECT_EQ(conversation(s, channel(K::Dm, {kMe})), "Robin Vale (you)");
    EXPECT_EQ(conversation(s, channel(K::Dm, {})), "Robin Vale (you)");

    // Before the workspace snapshot every member is another one.
    tamsel_core::store::Store early;
    // With no own id known, an empty list gives an empty name instead of the "(you)" form.
    EXPECT_EQ(conversation(early, channel(K::Dm, {})), "");
    EXPECT_EQ(conversation(early, channel(K::Dm, {kMe})), "Someone");
}

TEST(Names, GroupsSortFirstNamesByTheirBytes) {
    auto s = store_with({{user(2), "Xy Zed"},
                         {user(3), "ab Cd"},
                         {user(4), "Mn"},
                         {user(5), "\t\u00a0Ann\u2003Lee"},
                         {user(6), ""},
                         {user(7), "   "}});
    // Byte order puts capitals first: M (0x4D), X (0x58), a (0x61).
    EXPECT_EQ(conversation(s, channel(K::Group, {user(2), kMe, user(3), user(4)})), "Mn, Xy, ab");
    EXPECT_EQ(conversation(s, channel(K::Group, {kMe, user(8), user(9)})), "Someone, Someone");
    EXPECT_EQ(conversation(s, channel(K::Group, {kMe})), "");
    // Unicode blanks around and inside a name.
    EXPECT_EQ(conversation(s, channel(K::Group, {user(5), user(4)})), "Ann, Mn");
    // A blank name has no word and stays as it is.
    EXPECT_EQ(conversation(s, channel(K::Group, {user(7), user(6), user(4)})), ",    , Mn");
}

TEST(Names, OthersKeepTheMembersOrder) {
    std::vector<ids::UserId> members{user(3), kMe, user(2), kMe};
    // Both occurrences of kMe go, not just the first.
    EXPECT_EQ(others(kMe, members), (std::vector<ids::UserId>{user(3), user(2)}));
    EXPECT_EQ(others(std::nullopt, members), members);
    EXPECT_TRUE(others(kMe, {}).empty());
}

}  // namespace

}  // namespace names_test
