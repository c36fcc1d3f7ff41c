/*
 * Checks the order and membership of ranked people, groups and channels against short hand-written
 * lists. Small helpers build records with predictable ids, a rank function runs on them, and the
 * result is flattened to strings so one comparison covers both who is listed and in what order.
 * Directory entries are resolved through the id maps, while people and browser rows carry the user
 * or channel themselves. In those rows a "*" suffix marks a member or joined channel and "~" marks
 * a row with highlighted ranges. Each test builds its own data, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/browser/rank.hpp"
#include "ui/directory/rank.hpp"
#include "ui/fuzzy/fuzzy.hpp"
#include "ui/people/rank.hpp"

namespace directory_rank_test {
namespace {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
namespace dir = tamsel::ui::directory;
namespace fuzzy = tamsel::ui::fuzzy;

// The first byte separates the id kinds and the last two hold the number, high byte first:
// bytes(2, 0x0102) starts with 02, ends with 01 02 and is zero between.
ids::UuidBytes bytes(std::uint8_t a, std::uint16_t b) {
    ids::UuidBytes out{};
    out[0] = a;
    out[14] = static_cast<std::uint8_t>(b >> 8);
    out[15] = static_cast<std::uint8_t>(b);
    return out;
}
ids::UserId uid(std::uint16_t n) {
    return ids::UserId(bytes(2, n));
}
ids::GroupId gid(std::uint16_t n) {
    return ids::GroupId(bytes(3, n));
}
ids::ChannelId cid(std::uint16_t n) {
    return ids::ChannelId(bytes(1, n));
}

struct Person {
    std::string name;
    std::string handle;
};

// Ids follow list position from 0, so people with equal names still get separate entries. The
// 16-bit counter would wrap after 65536 people, and emplace would then drop the repeats.
std::unordered_map<ids::UserId, model::User> users(const std::vector<Person>& people) {
    std::unordered_map<ids::UserId, model::User> out;
    std::uint16_t n = 0;
    for (const auto& p : people) {
        model::User u;
        u.id = uid(n++);
        u.name = p.name;
        u.handle = p.handle;
        out.emplace(u.id, u);
    }
    return out;
}

// Both lookups throw on a bad result: std::get if an entry is not a person, at() if its id is not
// in the map. A wrong entry therefore fails the test instead of being skipped.
std::vector<std::string> names(const std::vector<dir::DirectoryEntry>& entries,
                               const std::unordered_map<ids::UserId, model::User>& all) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(all.at(std::get<dir::entry::Person>(e).id).name);
    return out;
}

TEST(DirectoryRank, PeopleByQuery) {
    const auto all = users({{"zoe", "zz"},
                            {"Zed", "zed"},
                            {"ann", "annie"},
                            {"anna", "a2"},
                            {"bob", "ann"},
                            {"carl", "carl"}});
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // Nothing left of the query: everyone by name bytes, capitals first, prefixes first.
        {"", {"Zed", "ann", "anna", "bob", "carl", "zoe"}},
        {" @#  ", {"Zed", "ann", "anna", "bob", "carl", "zoe"}},
        // "bob" matches through his handle only, as well as "ann" by name; ties by name bytes.
        {"ann", {"ann", "bob", "anna"}},
        {"@carl", {"carl"}},
        {"nobody", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(dir::rank_people(c.query, all), all), c.expected) << c.query;
}

// Iteration order of an unordered_map is unspecified but repeatable while the map is unchanged, so
// it can serve as the expected order for ties. The 200 entries matter: common std::sort
// implementations use insertion sort on short ranges, which can leave ties in place even without a
// stable sort.
TEST(DirectoryRank, EqualNamesKeepTheMapOrder) {
    std::vector<Person> same(200, Person{"Sam", ""});
    const auto all = users(same);
    const auto ranked = dir::rank_people("", all);
    std::vector<ids::UserId> in_map;
    for (const auto& [id, u] : all) in_map.push_back(id);
    // Must stop the test on a mismatch, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(ranked.size(), in_map.size());
    for (std::size_t i = 0; i < ranked.size(); ++i)
        EXPECT_EQ(std::get<dir::entry::Person>(ranked[i]).id, in_map[i]);
}

TEST(DirectoryRank, GroupsByHandleThenName) {
    std::unordered_map<ids::GroupId, model::UserGroup> groups;
    auto add = [&](std::uint16_t n, std::string handle, std::string name) {
        model::UserGroup g;
        g.id = gid(n);
        g.handle = std::move(handle);
        g.name = std::move(name);
        groups.emplace(g.id, g);
    };
    add(0, "ops", "Operations");
    add(1, "design", "Design team");
    add(2, "design-web", "Web");
    auto handles = [&](std::string_view q) {
        std::vector<std::string> out;
        for (const auto& e : dir::rank_groups(q, groups))
            out.push_back(groups.at(std::get<dir::entry::Group>(e).id).handle);
        return out;
    };
    EXPECT_EQ(handles(""), (std::vector<std::string>{"design", "design-web", "ops"}));
    EXPECT_EQ(handles("@des"), (std::vector<std::string>{"design", "design-web"}));
    // Found through the name "Operations", as the handle "ops" lacks most of these letters; case
    // is ignored.
    EXPECT_EQ(handles("operations"), (std::vector<std::string>{"ops"}));
    EXPECT_EQ(handles("web"), (std::vector<std::string>{"design-web"}));
    EXPECT_TRUE(handles("zzz").empty());
}

TEST(PeopleRank, SkipsMeAndPicksRangesAndMembersLast) {
    const auto all = users({{"me", "me"},
                            {"Bea", "bea"},
                            {"al", "al"},
                            {"alan", "x"},
                            {"zed", "alf"},
                            {"member al", "m"}});
    // Works because the names here are unique. An unknown name yields a default id without
    // reporting it, so keep these strings in step with the table above.
    auto id_of = [&](const std::string& name) {
        for (const auto& [id, u] : all)
            if (u.name == name) return id;
        return ids::UserId{};
    };
    const auto me = id_of("me");
    const std::unordered_set<ids::UserId> members = {id_of("member al"), id_of("Bea")};
    auto listed = [&](std::string_view q, std::vector<ids::UserId> picked) {
        std::vector<std::string> out;
        for (const auto& r : tamsel::ui::people::rank(q, all, me, picked, members))
            out.push_back(r.user.name + (r.member ? "*" : "") + (r.ranges.empty() ? "" : "~"));
        return out;
    };
    // Empty query: no ranges, members after everyone else, each part by name bytes.
    EXPECT_EQ(listed("", {}),
              (std::vector<std::string>{"al", "alan", "zed", "Bea*", "member al*"}));
    // A lone space acts as an empty query, and the picked "alan" drops out of the list.
    EXPECT_EQ(listed(" ", {id_of("alan")}),
              (std::vector<std::string>{"al", "zed", "Bea*", "member al*"}));
    // "zed" matches by handle only and carries no ranges; members last even when they score best.
    const auto al = listed("al", {});
    // The four are "al", "alan", "zed" through the handle "alf", and "member al"; "Bea" has no
    // match. Stopping here on a wrong size also keeps back() and front() off an empty vector.
    ASSERT_EQ(al.size(), 4u);
    EXPECT_EQ(al.back(), "member al*~");
    // Searching for "zed" without "~" also checks that a handle match has no ranges.
    EXPECT_NE(std::find(al.begin(), al.end(), "zed"), al.end());
    EXPECT_EQ(al.front(), "al~");
}

// For "dev" the name and the handle are the same text and score alike; the row must keep the
// name's match, seen in its range over the three letters. "kim" matches through the handle, so its
// ranges stay empty. Passing nullopt means nobody is left out as oneself.
TEST(PeopleRank, EqualScoresGoToTheName) {
    const auto all = users({{"dev", "dev"}, {"kim", "dev"}});
    const auto rows = tamsel::ui::people::rank("dev", all, std::nullopt, {}, {});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].user.name, "dev");
    EXPECT_EQ(rows[0].ranges, (std::vector<fuzzy::Range>{{0, 3}}));
    EXPECT_TRUE(rows[1].ranges.empty());
}

model::Channel channel(std::uint16_t n, std::string name, std::string topic = {},
                       bool archived = false) {
    model::Channel c;
    c.id = cid(n);
    c.name = std::move(name);
    c.topic = std::move(topic);
    c.archived = archived;
    return c;
}

TEST(BrowserRank, NamesTopicsAndArchived) {
    const std::vector<model::Channel> channels = {
        channel(0, "general"),
        channel(1, "Zoo"),
        channel(2, "gen"),
        channel(3, "old", "", true),
        channel(4, "random", "general chatter"),
        channel(5, "gen"),
    };
    // Two channels are named "gen"; joining id 2 alone lets the star tell it from id 5 in the
    // expected lists.
    const std::unordered_set<ids::ChannelId> joined = {cid(2)};
    auto listed = [&](std::string_view q) {
        std::vector<std::string> out;
        for (const auto& r : tamsel::ui::browser::rank(q, channels, joined))
            out.push_back(r.channel.name + (r.joined ? "*" : "") + (r.ranges.empty() ? "" : "~"));
        return out;
    };
    EXPECT_EQ(listed(""), (std::vector<std::string>{"Zoo", "gen*", "gen", "general", "random"}));
    EXPECT_EQ(listed("   "), listed(""));
    EXPECT_EQ(listed("#gen"), listed("gen"));
    // Topic matches rank below name matches, at a quarter of their score, without ranges.
    EXPECT_EQ(listed("gen"), (std::vector<std::string>{"gen*~", "gen~", "general~", "random"}));
    // An archived channel stays out even when the query equals its name.
    EXPECT_TRUE(listed("old").empty());
}

// Rounding decides the last two places. -3 / 4 gives 0, which beats -1; rounding down would give
// -1, a tie that name order would hand to "qqxqqyqqz" over "zz".
TEST(BrowserRank, TopicScoreIsQuarteredTowardZero) {
    // Scores of "xyz": "xy z" 38, "x y z" 98, "qxqyqz" 1, "qqxqqyqqz" -1, "qqqxqqqyqqqz" -3.
    ASSERT_EQ(fuzzy::score("xyz", "qqqxqqqyqqqz")->score, -3);
    // Pinning the raw scores first makes a change in fuzzy scoring stop the test here, not as a
    // puzzling order mismatch below.
    ASSERT_EQ(fuzzy::score("xyz", "qqxqqyqqz")->score, -1);
    const std::vector<model::Channel> channels = {
        channel(0, "qqxqqyqqz"),           // -1 by name
        channel(1, "zz", "qqqxqqqyqqqz"),  // -3 / 4 = 0 toward zero, above -1
        channel(2, "qxqyqz"),              // 1 by name
        channel(3, "zzz", "x y z"),        // 98 / 4 = 24
        channel(4, "xy z"),                // 38 by name
    };
    std::vector<std::string> order;
    for (const auto& r : tamsel::ui::browser::rank("xyz", channels, {}))
        order.push_back(r.channel.name + (r.ranges.empty() ? "" : "~"));
    // The scores behind this order are 38, 24, 1, 0 and -1, so a zero or negative score still
    // counts as a match. "zzz" and "zz" match by topic and so lack the "~".
    EXPECT_EQ(order, (std::vector<std::string>{"xy z~", "zzz", "qxqyqz~", "zz", "qqxqqyqqz~"}));
}

}  // namespace
}  // namespace directory_rank_test
