// Mentions of the composer without drawing: chips written as wire text and read back (the
// mends: an empty group label, a ">" in a label), the ranking and order of the mention menu's
// people and groups, and the "@" and ":" triggers.

#include <gtest/gtest.h>

#include "ui/mentions/mentions.hpp"

namespace mentions_test {

namespace m = tamsel::ui::mentions;
namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

// Canonical lower-case id text. The reading tests compare it with `to_string()`, so an id spelled
// another way still finds its name as long as it parses to the same bytes.
constexpr const char* kBen = "0190f3c2-0000-7000-8000-00000000000b";
constexpr const char* kGroup = "0190f3c2-0000-7000-8000-0000000000a1";

// The number goes into the last two id bytes, high byte first, so ids stay distinct up to 65535:
// 1000 gives 3 and 232. The leading 7 keeps people apart from groups, whose ids begin with 9.
model::User person(int n, std::string name, std::string handle) {
    model::User u;
    ids::UuidBytes b{};
    b[0] = 7;
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    u.id = ids::UserId(b);
    u.name = std::move(name);
    u.handle = std::move(handle);
    return u;
}

// One byte of the number reaches the id, so numbers above 255 would repeat earlier ids, and a
// store keyed by id would then overwrite a group.
model::UserGroup group(int n, std::string handle, std::string name, std::size_t members = 2) {
    model::UserGroup g;
    ids::UuidBytes b{};
    b[0] = 9;
    b[15] = static_cast<std::uint8_t>(n);
    g.id = ids::GroupId(b);
    g.handle = std::move(handle);
    g.name = std::move(name);
    g.members.resize(members);
    return g;
}

// A chip is an id with a half-open byte range of the text. In "hi @Ben" the range 3 to 7 covers
// "@Ben"; those four bytes are replaced by the reference and the rest is copied unchanged. An id
// beginning with "g:" selects the group form, which carries the label as well.
TEST(MentionsWire, ChipsAreWrittenInTextOrder) {
    const std::string ben = std::string("<@") + kBen + ">";
    struct Case {
        const char* name;
        std::string text;
        std::vector<m::Chip> chips;
        std::string wire;
    };
    // In the overlap row, the chip at 0 to 4 is taken first, so the one starting at 2 lies inside
    // text already written and is dropped. In the row past the end, 4 exceeds the 3 bytes of
    // "@Be", so the text goes out untouched. A reference typed by hand is not escaped: "<@x>"
    // passes through as it is.
    const std::vector<Case> cases = {
        {"empty", "", {}, ""},
        {"no chips", "plain *text* <@x>", {}, "plain *text* <@x>"},
        {"a word and a user", "hi @Ben", {{kBen, 3, 7}}, "hi " + ben},
        {"a group",
         "@design ok",
         {{std::string("g:") + kGroup, 0, 7}},
         std::string("<!group:") + kGroup + "|@design> ok"},
        // Inserted in the other order, converted left to right.
        {"two chips given backwards", "@A and @B", {{"b", 7, 9}, {"a", 0, 2}}, "<@a> and <@b>"},
        {"an overlapping chip goes out as text", "@Ben", {{"a", 0, 4}, {"b", 2, 4}}, "<@a>"},
        {"a chip past the end goes out as text", "@Be", {{"a", 0, 4}}, "@Be"},
        // The reader ends a reference at its first ">": the label loses it, the mention stays.
        {"a > in a group label", "@a>b", {{"g:x", 0, 4}}, "<!group:x|@ab>"},
    };
    for (const auto& c : cases) EXPECT_EQ(m::to_wire(c.text, c.chips), c.wire) << c.name;
}

TEST(MentionsWire, ReadingTurnsReferencesIntoChips) {
    // Stands in for the lookup of people. An empty result makes the reader show "@someone" while
    // the chip keeps the id, so the mention itself is not lost.
    const auto name_of = [](const ids::UserId& id) -> std::optional<std::string> {
        if (id.to_string() == kBen) return "Ben Okafor";
        return std::nullopt;
    };
    const std::string ben = std::string("<@") + kBen + ">";
    const std::string unknown = "<@0190f3c2-0000-7000-8000-0000000000ff>";
    struct Case {
        const char* name;
        std::string wire;
        m::Read read;
    };
    // Ranges count bytes of the text that was read, not of the wire. In "hey @Ben Okafor!" the
    // label starts at 4 and has 11 bytes, so it ends at 15. With two references the second range
    // counts from the shortened first one: "@ops" fills 0 to 4, a space follows, and the next
    // label runs from 5 to 16.
    const std::vector<Case> cases = {
        {"plain", "no references", {"no references", {}}},
        {"a known user", "hey " + ben + "!", {"hey @Ben Okafor!", {{kBen, 4, 15}}}},
        {"an unknown user",
         unknown,
         {"@someone", {{"0190f3c2-0000-7000-8000-0000000000ff", 0, 8}}}},
        {"a user id in upper case kept as written",
         "<@0190F3C2-0000-7000-8000-00000000000B>",
         {"@Ben Okafor", {{"0190F3C2-0000-7000-8000-00000000000B", 0, 11}}}},
        {"a group",
         std::string("<!group:") + kGroup + "|@design>",
         {"@design", {{std::string("g:") + kGroup, 0, 7}}}},
        {"a group without a label", "<!group:abc>", {"@group", {{"g:abc", 0, 6}}}},
        // The mention would otherwise vanish: no text and no chip.
        {"a group with an empty label", "a <!group:abc|> b", {"a @group b", {{"g:abc", 2, 8}}}},
        {"a word is no user", "<@ben> hi", {"<@ben> hi", {}}},
        {"up to the first >", "<@ben " + ben, {"<@ben " + ben, {}}},
        {"no closing >", std::string("x <@") + kBen, {std::string("x <@") + kBen, {}}},
        {"a group before a user",
         "<!group:g1|@ops> " + ben,
         {"@ops @Ben Okafor", {{"g:g1", 0, 4}, {kBen, 5, 16}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(m::read_wire(c.wire, name_of), c.read) << c.name;

    // Read and written back, wire text keeps its references.
    for (const std::string& wire : {"a " + unknown + " b", std::string("<!group:abc>")}) {
        const auto read = m::read_wire(wire, name_of);
        const auto again = m::to_wire(read.text, read.chips);
        // The two readings are compared rather than the wire strings, because writing adds a label
        // to a group that came without one, so "<!group:abc>" does not come back byte for byte.
        EXPECT_EQ(m::read_wire(again, name_of), read) << wire;
    }
    EXPECT_EQ(m::to_wire("@group", {{"g:abc", 0, 6}}), "<!group:abc|@group>");
}

TEST(MentionsWire, ChipsAndLabels) {
    // The arguments are the id and then the label. A chip needs an id that is more than white
    // space and a label that is not empty and stays on one line; U+2028 counts as a line break
    // just like "\n".
    EXPECT_TRUE(m::chip_allowed("u", "@Ben"));
    EXPECT_FALSE(m::chip_allowed(" \t", "@Ben"));
    EXPECT_FALSE(m::chip_allowed("u", ""));
    EXPECT_FALSE(m::chip_allowed("u", "@a\nb"));
    EXPECT_FALSE(m::chip_allowed("u", "@a\u2028b"));
    // `label_of` puts the "@" in front and turns a line break into a space, which is what lets a
    // name with a break in it pass `chip_allowed` below.
    EXPECT_EQ(m::label_of("Ana\nMaria"), "@Ana Maria");
    EXPECT_TRUE(m::chip_allowed("u", m::label_of("Ana\u2029Maria")));
}

TEST(MentionsRank, PeopleByRankThenNameBytes) {
    // "Bob" is found by his handle, "annabel". "Ännchen" has no "ann" in either field, since "Ä"
    // is not folded to "a" and the handle has an "e" after its "a"; "Zoe Adams" and "Nobody" do
    // not match either.
    const std::vector<model::User> users = {
        person(1, "Zoe Adams", "zoe"),   person(2, "anna", "anna"),
        person(3, "Carl Annan", "carl"), person(4, "Joanna", "jo"),
        person(5, "ann", "x"),           person(6, "Bob", "annabel"),
        person(7, "Nobody", "nobody"),   person(8, "Ännchen", "aenn"),
    };
    const auto ranked = m::matches("ann", users, std::nullopt);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& [rank, user] : ranked) got.emplace_back(rank, user->name);
    // Handle or name prefix, then a later word, then anywhere; byte order within a rank
    // ("Bob" before "ann" before "anna": upper case first, a prefix before the longer name).
    const std::vector<std::pair<int, std::string>> want = {
        {0, "Bob"}, {0, "ann"}, {0, "anna"}, {1, "Carl Annan"}, {2, "Joanna"}};
    EXPECT_EQ(got, want);

    // Full lower-case mapping: "Ä" lowers to "ä".
    ASSERT_EQ(m::matches("änn", users, std::nullopt).size(), 1u);
    // The signed-in person is never offered.
    EXPECT_EQ(m::matches("", users, users[0].id).size(), users.size() - 1);
    // With an empty query everybody gets the same rank, 3, so the name alone decides the order of
    // the menu before anything is typed.
    for (const auto& [rank, user] : m::matches("", users, std::nullopt)) EXPECT_EQ(rank, 3);
}

TEST(MentionsRank, GroupsByRankThenHandleBytes) {
    // "ops" is found through its name, "Designers' ops", and so gets rank 1. Names are compared
    // without regard to case, handles are not, which is why the group with the handle "Design" and
    // the name "caps" is missing from the result.
    const std::vector<model::UserGroup> groups = {
        group(1, "design", "Design team"), group(2, "des", "Other"),
        group(3, "ops", "Designers' ops"), group(4, "Design", "caps"), group(5, "misc", "Misc")};
    std::vector<std::pair<int, std::string>> got;
    for (const auto& [rank, g] : m::group_matches("des", groups)) got.emplace_back(rank, g->handle);
    // The handle is matched as stored: "Design" does not begin with "des".
    const std::vector<std::pair<int, std::string>> want = {{0, "des"}, {0, "design"}, {1, "ops"}};
    EXPECT_EQ(got, want);
}

TEST(MentionsRank, MenuCandidates) {
    tamsel_core::store::Store store;
    const std::vector<model::User> users = {
        person(1, "Ana Alves", "ana"),       person(2, "Ben Okafor", "ben"),
        person(3, "Benedikt Bauer", "bene"), person(4, "Chloé Martin", "chloe"),
        person(5, "Dario Rossi", "dario"),   person(6, "Elif Demir", "elif")};
    for (const auto& u : users) store.users[u.id] = u;
    // The signed-in person is the first user, so "Ana Alves" must be absent from each list below,
    // even for the query "a", which her name begins with.
    store.me = users[0];
    for (const auto& g : {group(1, "design", "Design team"), group(2, "backend", "Backend"),
                          group(3, "zeta", "Zeta")})
        store.groups[g.id] = g;
    // The store is captured by reference, so the same helper also sees the people added further
    // down. Labels pass through `chip_for`, which shows a person by name and a group by handle.
    const auto labels = [&](std::string_view query) {
        std::vector<std::string> out;
        for (const auto& c : m::candidates(store, query)) out.push_back(m::chip_for(c).label);
        return out;
    };
    // Four people by name, then two groups by handle; the signed-in person left out.
    EXPECT_EQ(labels(""),
              (std::vector<std::string>{"@Ben Okafor", "@Benedikt Bauer", "@Chloé Martin",
                                        "@Dario Rossi", "@backend", "@design"}));
    // A query that begins a group's handle puts the groups first.
    EXPECT_EQ(labels("de"), (std::vector<std::string>{"@design", "@Elif Demir"}));
    // The capital "B" makes no difference for people's names. The group "backend" stays out
    // because neither its handle nor its name contains "be".
    EXPECT_EQ(labels("Be"), (std::vector<std::string>{"@Ben Okafor", "@Benedikt Bauer"}));
    // Groups found by their names come after the fourth person.
    EXPECT_EQ(labels("a"),
              (std::vector<std::string>{"@Ben Okafor", "@Benedikt Bauer", "@Chloé Martin",
                                        "@Dario Rossi", "@backend", "@design"}));
    EXPECT_TRUE(labels("nobody").empty());
    const auto chip = m::chip_for(m::candidates(store, "ben").front());
    EXPECT_EQ(chip.id, users[1].id.to_string());
    const auto g = m::chip_for(m::candidates(store, "design").front());
    // This prefix is what `to_wire` goes by when it chooses the group form over the user form.
    EXPECT_EQ(g.id.substr(0, 2), "g:");
    EXPECT_EQ(g.label, "@design");

    // Ten thousand people: still at most six candidates, the best first.
    for (int i = 0; i < 10000; ++i) {
        // Numbers from 1000 to 10999 keep clear of the six people above and still fit the two id
        // bytes, so no entry of the store is replaced.
        const auto u = person(1000 + i, std::string("Person ").append(std::to_string(i)),
                              std::string("p").append(std::to_string(i)));
        store.users[u.id] = u;
    }
    // The query fits 111 people: 99, 990 to 999 and 9900 to 9999. No group matches, so people fill
    // all six places instead of four. "Person 99" comes first because a name sorts before longer
    // names that begin with it.
    const auto many = labels("person 99");
    // Stops the test on a wrong size, since `front()` on an empty vector is undefined.
    ASSERT_EQ(many.size(), 6u);
    EXPECT_EQ(many.front(), "@Person 99");
}

TEST(MentionsTrigger, AtAndColon) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t cursor;
        std::optional<m::Trigger> mention;
        std::optional<m::Trigger> emoji;
    };
    const std::string q32(32, 'a');
    const std::string q33(33, 'a');
    // A trigger holds the byte offset of its sign and the text between the sign and the cursor.
    // The no-break space takes two bytes, so its "@" sits at 4 and the cursor at 7. A mention
    // query may have up to 32 bytes and may be empty; an emoji query needs at least 2 characters
    // and at most 30.
    const std::vector<Case> cases = {
        {"@ alone", "@", 1, m::Trigger{0, ""}, std::nullopt},
        {"after a space", "hi @be", 6, m::Trigger{3, "be"}, std::nullopt},
        {"after a line break", "hi\n@be", 6, m::Trigger{3, "be"}, std::nullopt},
        {"after a no-break space", "hi\u00a0@be", 7, m::Trigger{4, "be"}, std::nullopt},
        {"an e-mail address", "ana@be", 6, std::nullopt, std::nullopt},
        {"a space in the query", "@ben o", 6, std::nullopt, std::nullopt},
        {"32 bytes", "@" + q32, 33, m::Trigger{0, q32}, std::nullopt},
        {"33 bytes", "@" + q33, 34, std::nullopt, std::nullopt},
        {"the cursor before the end", "@ben okafor", 4, m::Trigger{0, "ben"}, std::nullopt},
        {"a cursor past the end is clamped", "@be", 99, m::Trigger{0, "be"}, std::nullopt},
        {":sm", "ok :sm", 6, std::nullopt, m::Trigger{3, "sm"}},
        {": and one character", ":s", 2, std::nullopt, std::nullopt},
        {":)", ":)", 2, std::nullopt, std::nullopt},
        {"a colon after a letter", "a:sm", 4, std::nullopt, std::nullopt},
        {"30 characters", std::string(":").append(30, 'x'), 31, std::nullopt,
         m::Trigger{0, std::string(30, 'x')}},
        {"31 characters", std::string(":").append(31, 'x'), 32, std::nullopt, std::nullopt},
        {"+1", ":+1", 3, std::nullopt, m::Trigger{0, "+1"}},
    };
    for (const auto& c : cases) {
        // Both functions run on each row, so a row for one sign also proves that the other trigger
        // stays closed.
        EXPECT_EQ(m::mention_trigger(c.text, c.cursor), c.mention) << c.name;
        EXPECT_EQ(m::emoji_trigger(c.text, c.cursor), c.emoji) << c.name;
    }
}

TEST(MentionsText, WhiteSpaceAndBoundaries) {
    // Trimming goes beyond ASCII: the ideographic space U+3000 goes together with the line break
    // and the space before it, while leading spaces stay.
    EXPECT_EQ(m::trim_end("  a b \n\u3000"), "  a b");
    EXPECT_TRUE(m::blank(" \n\t\u00a0"));
    EXPECT_FALSE(m::blank(" x "));
    // "é" takes bytes 1 and 2, so 3 is the end of the text and a valid boundary, while 2 falls
    // inside the character. An end beyond the text, such as 3 in "ab", is refused too.
    EXPECT_TRUE(m::on_boundaries("aé", 0, 3));
    EXPECT_FALSE(m::on_boundaries("aé", 0, 2));
    EXPECT_FALSE(m::on_boundaries("ab", 1, 3));
}

}  // namespace mentions_test
