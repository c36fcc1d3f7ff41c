/*
 * Feeds a fixed list of channel states to order() and compares the ids it returns with
 * hand-written sequences. The small builders turn one byte into an id and a few arguments into a
 * state, so the expected sequences are lists of those bytes. Both tests share the constant kStore
 * and copy it when they need a change.
 */
#include "ui/sidebar/order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sidebar_order_test {

namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel::ui::sidebar::order;
using tamsel::ui::sidebar::Section;
using K = model::ChannelKind;

ids::ChannelId id(std::uint8_t n) {
    ids::UuidBytes b{};
    b[15] = n;
    return ids::ChannelId(b);
}

model::ChannelState state(std::uint8_t n, K kind, std::string name, std::uint32_t unread = 0,
                          bool archived = false) {
    model::ChannelState s;
    s.channel.id = id(n);
    s.channel.kind = kind;
    s.channel.name = std::move(name);
    s.channel.archived = archived;
    s.unread = unread;
    return s;
}

std::vector<ids::ChannelId> ids_of(std::initializer_list<std::uint8_t> ns) {
    std::vector<ids::ChannelId> out;
    for (auto n : ns) out.push_back(id(n));
    return out;
}

// In the store's order: conversations mixed in between channels.
const std::vector<model::ChannelState> kStore = {
    state(1, K::Public, "alpha"),
    state(2, K::Dm, "", 0, true),  // archived, yet listed
    state(3, K::Private, "Zeta", 4),
    state(4, K::Public, "dev-ops"),
    state(5, K::Group, "", 2),
    state(6, K::Public, "Alpha"),
    state(7, K::Public, "ops", 1),
    state(8, K::Public, "dev"),
    state(9, K::Public, "ops"),
    state(10, K::Public, "archive", 9, true),
    state(11, K::Dm, ""),
    state(12, K::Public, "\xc3\xa9t\xc3\xa9"),  // "été": bytes above every ASCII letter
};

TEST(SidebarOrder, ChannelsByNameBytesThenConversationsInStoreOrder) {
    // Bytes put "Alpha" (6) and "Zeta" (3) before "alpha" (1), and "dev" (8) before the longer
    // "dev-ops" (4). The two channels named "ops" stay as 7, 9, and archived channel 10 is left
    // out despite its 9 unread.
    EXPECT_EQ(order(kStore, {}), ids_of({6, 3, 1, 8, 4, 7, 9, 12, 2, 5, 11}));
    EXPECT_TRUE(order({}, {}).empty());
    EXPECT_TRUE(order({}, {Section::Channels, Section::Direct}).empty());
}

TEST(SidebarOrder, CollapsedSectionsKeepOnlyUnreadConversations) {
    // Muted channels count like any other: only the unread count matters.
    auto muted = kStore;
    // Index 6 holds id 7, the "ops" channel with 1 unread, so it must still appear beside id 3
    // below.
    muted[6].muted = true;
    EXPECT_EQ(order(muted, {Section::Channels}), ids_of({3, 7, 2, 5, 11}));
    EXPECT_EQ(order(kStore, {Section::Direct}), ids_of({6, 3, 1, 8, 4, 7, 9, 12, 5}));
    EXPECT_EQ(order(kStore, {Section::Channels, Section::Direct}), ids_of({3, 7, 5}));

    std::vector<model::ChannelState> read = {state(1, K::Public, "a"), state(2, K::Dm, ""),
                                             state(3, K::Public, "b", 0, true)};
    EXPECT_EQ(order(read, {Section::Channels}), ids_of({2}));
    EXPECT_TRUE(order(read, {Section::Channels, Section::Direct}).empty());
}

}  // namespace

}  // namespace sidebar_order_test
