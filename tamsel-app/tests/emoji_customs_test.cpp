// The custom-emoji registry: lookups, search and splitting text around custom emoji.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/emoji/customs.hpp"

namespace tamsel::ui::emoji {
// Tests never look inside a picture; any complete type serves.
struct Picture {
    // Tells one picture from another in the checks.
    int id = 0;
};
}  // namespace tamsel::ui::emoji

namespace emoji_customs_test {

namespace {

namespace emoji = tamsel::ui::emoji;
using emoji::Registry;
using emoji::Seg;

// Equal file numbers give equal file ids, which is how the registry recognises an unchanged emoji.
// Picture 0 leaves the pointer null, meaning not loaded yet.
emoji::Custom custom(std::uint8_t file, int picture = 0) {
    emoji::Custom c;
    c.file.id = tamsel_proto::ids::FileId(tamsel_proto::ids::UuidBytes{file});
    if (picture) c.picture = std::make_shared<const emoji::Picture>(emoji::Picture{picture});
    return c;
}

// For tests where only names matter: the entries share one file and have no picture.
Registry::Map names(std::initializer_list<std::string> list) {
    Registry::Map map;
    for (const auto& name : list) map.emplace(name, custom(1));
    return map;
}

TEST(EmojiCustoms, Lookups) {
    Registry registry;
    registry.replace({{"party", custom(1, 7)}, {"parrot", custom(2)}, {"bad name", custom(3)}});
    // Names come back sorted, whatever order they were given in.
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"bad name", "parrot", "party"}));
    struct Case {
        const char* text;
        bool custom;
    };
    // A code needs exactly one colon on each side and the exact case. A space in the name is no
    // obstacle here, though split() does not accept it.
    for (const Case& c : std::initializer_list<Case>{{":party:", true},
                                                     {":", false},
                                                     {"::", false},
                                                     {"party", false},
                                                     {":party", false},
                                                     {"::party::", false},
                                                     {":Party:", false},
                                                     {":bad name:", true}})
        EXPECT_EQ(registry.is_custom(c.text), c.custom) << c.text;

    // Looking up a picture is more lenient than is_custom(): the bare name and doubled colons find
    // it too.
    ASSERT_NE(registry.picture("::party::"), nullptr);
    EXPECT_EQ(registry.picture("party")->id, 7);
    EXPECT_EQ(registry.picture(":parrot:"), nullptr);  // not loaded yet
    EXPECT_EQ(registry.picture(":nope:"), nullptr);
    // Lists the entries without a picture, in name order and with the file to load; "party" has
    // its picture and is left out.
    const auto missing = registry.missing_pictures();
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].first, "bad name");
    EXPECT_EQ(missing[1].first, "parrot");
    EXPECT_EQ(missing[1].second.id, custom(2).file.id);

    // The result tells whether the name is registered, so a picture that arrives for an unknown
    // name is reported as not set.
    EXPECT_TRUE(registry.set_picture("parrot", custom(2, 8).picture));
    EXPECT_FALSE(registry.set_picture("nope", custom(2, 8).picture));
    EXPECT_EQ(registry.picture(":parrot:")->id, 8);
}

TEST(EmojiCustoms, ReplacingKeepsPicturesOfTheSameFile) {
    Registry registry;
    registry.replace({{"party", custom(1, 7)}, {"parrot", custom(2, 8)}});
    // "party" comes without a picture but with the same file 1, so it keeps picture 7. "parrot"
    // moves from file 2 to file 9, so picture 8 no longer fits and is dropped.
    registry.replace({{"party", custom(1)}, {"parrot", custom(9)}, {"new", custom(3)}});
    EXPECT_EQ(registry.picture("party")->id, 7);
    EXPECT_EQ(registry.picture("parrot"), nullptr);
    registry.replace({});
    EXPECT_TRUE(registry.names().empty());
    EXPECT_FALSE(registry.is_custom(":party:"));
}

TEST(EmojiCustoms, SearchTiersThenNames) {
    Registry registry;
    registry.replace(names({"cat", "catjam", "bobcat", "a cat", "dog", "Cat", "cats"}));
    // The query is trimmed, stripped of colons and lowercased to "cat". The exact name comes
    // first, then names starting with it, then names containing it, each group in name order.
    // "Cat" is missing because names are compared in their own case.
    EXPECT_EQ(registry.search(" :CAT: ", 10),
              (std::vector<std::string>{"cat", "catjam", "cats", "a cat", "bobcat"}));
    // The limit cuts the ranked result, so the best matches remain.
    EXPECT_EQ(registry.search("cat", 2), (std::vector<std::string>{"cat", "catjam"}));
    EXPECT_EQ(registry.search("a c", 10), (std::vector<std::string>{"a cat"}));
    EXPECT_TRUE(registry.search("cat", 0).empty());
    // All of these are empty once blanks and colons are removed, and an empty query matches
    // nothing rather than everything.
    for (const char* nothing : {"", "   ", "::", " : "})
        EXPECT_TRUE(registry.search(nothing, 10).empty()) << nothing;
}

TEST(EmojiCustoms, Split) {
    Registry registry;
    registry.replace(names({"party", "bad name", "a+b-c_d"}));
    struct Case {
        std::string text;
        std::vector<Seg> segs;
    };
    // A colon that closes no known name may still open the next: in ":x:party:" the second colon
    // starts "party" and ":x" stays text. A colon used by a match is spent, so "a:party::x:"
    // leaves ":x:". Neighbouring text forms one segment, and only empty input gives an empty one.
    // "bad name" is registered but stays text because of its space.
    const Case cases[] = {
        {"", {{Seg::Text, ""}}},
        {"no colons here", {{Seg::Text, "no colons here"}}},
        {"a:party::x:", {{Seg::Text, "a"}, {Seg::Custom, "party"}, {Seg::Text, ":x:"}}},
        {"::party::", {{Seg::Text, ":"}, {Seg::Custom, "party"}, {Seg::Text, ":"}}},
        {":party:", {{Seg::Custom, "party"}}},
        {":party::party:", {{Seg::Custom, "party"}, {Seg::Custom, "party"}}},
        {":x:party:", {{Seg::Text, ":x"}, {Seg::Custom, "party"}}},
        {":a+b-c_d: ok", {{Seg::Custom, "a+b-c_d"}, {Seg::Text, " ok"}}},
        {":Party: :party", {{Seg::Text, ":Party: :party"}}},
        {":bad name:", {{Seg::Text, ":bad name:"}}},
        {"time 10:30:00", {{Seg::Text, "time 10:30:00"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(registry.split(c.text), c.segs) << c.text;
}

TEST(EmojiCustoms, LargeInputs) {
    Registry registry;
    Registry::Map map;
    for (int i = 0; i < 10000; ++i) map.emplace("emoji" + std::to_string(i), custom(1));
    registry.replace(std::move(map));
    EXPECT_EQ(registry.names().size(), 10000u);
    EXPECT_EQ(registry.missing_pictures().size(), 10000u);
    EXPECT_EQ(registry.search("emoji999", 3),
              (std::vector<std::string>{"emoji999", "emoji9990", "emoji9991"}));
    // One name is 999 itself, ten are 9990 to 9999 and nine are 1999 to 9999; 9999 is in both
    // groups, so 1 + 10 + 9 - 1 = 19.
    EXPECT_EQ(registry.search("999", 40).size(), 19u);  // 999, 999x and x999

    // About a million possible openings without a single match: rescanning the rest of the text
    // from each would take far too long. The result is still one text segment.
    const std::string colons(1 << 20, ':');
    EXPECT_EQ(registry.split(colons), (std::vector<Seg>{{Seg::Text, colons}}));
    std::string codes;
    for (int i = 0; i < 1000; ++i) codes += ":emoji" + std::to_string(i) + ":";
    const auto segs = registry.split(codes);
    // Codes that touch leave no empty text segments between them.
    ASSERT_EQ(segs.size(), 1000u);
    EXPECT_EQ(segs[999], (Seg{Seg::Custom, "emoji999"}));
}

TEST(EmojiCustoms, TheProcessRegistry) {
    // The free functions below answer from this shared registry, which is emptied again at the end
    // for the sake of other tests.
    emoji::customs::CUSTOM.replace({{"party", custom(1, 3)}});
    EXPECT_TRUE(emoji::is_custom(":party:"));
    EXPECT_EQ(emoji::custom_picture("::party::")->id, 3);
    EXPECT_EQ(emoji::custom_names(), std::vector<std::string>{"party"});
    EXPECT_EQ(emoji::search_custom("par", 40), std::vector<std::string>{"party"});
    EXPECT_EQ(emoji::split_custom("a:party:").size(), 2u);
    EXPECT_TRUE(emoji::missing_pictures().empty());
    emoji::customs::CUSTOM.replace({});
}

}  // namespace

}  // namespace emoji_customs_test
