// The committed emoji table, skin-tone forms and the catalogue.

#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/recents.hpp"
#include "ui/emoji/table.hpp"

namespace emoji_table_test {

namespace {

namespace emoji = tamsel::ui::emoji;
using emoji::Entry;
using emoji::Group;

// Returns a reference into the table itself, so callers can compare addresses to tell whether two
// calls gave the same entry. A wrong name throws and fails the test with that name in the message.
const Entry& named(std::string_view name) {
    for (const Entry& entry : emoji::table())
        if (entry.name == name) return entry;
    throw std::runtime_error("no entry named " + std::string(name));
}

TEST(EmojiTable, HoldsTheDefaultsAndFindsByGlyphAndShortcode) {
    for (std::string_view glyph : emoji::kDefaultEmoji) {
        const Entry* entry = emoji::find_glyph(glyph);
        ASSERT_NE(entry, nullptr) << glyph;
        EXPECT_EQ(entry->glyph, glyph);
    }
    EXPECT_EQ(emoji::find_glyph("\U0001F44D")->name, "thumbs up");
    EXPECT_EQ(emoji::find_glyph("\u2764\uFE0F")->name, "red heart");
    EXPECT_EQ(emoji::find_glyph("\U0001F44B\U0001F3FD")->name, "waving hand: medium skin tone");
    EXPECT_EQ(emoji::find_glyph("\u2764"), nullptr);  // exact glyphs only
    EXPECT_EQ(emoji::find_glyph(""), nullptr);

    // Comparing pointers shows that both shortcodes lead to the one entry in the table, not to
    // equal copies.
    EXPECT_EQ(emoji::find_shortcode("+1"), emoji::find_glyph("\U0001F44D"));
    EXPECT_EQ(emoji::find_shortcode("thumbsup"), emoji::find_glyph("\U0001F44D"));
    // The lookup is exact: it neither folds case nor strips colons, so callers have to pass the
    // bare, lower-case code.
    EXPECT_EQ(emoji::find_shortcode("Thumbsup"), nullptr);
    EXPECT_EQ(emoji::find_shortcode(":+1:"), nullptr);
    EXPECT_EQ(emoji::find_shortcode(""), nullptr);
}

TEST(EmojiTable, SkinToneSetsAreWhole) {
    const auto all = emoji::table();
    std::size_t sets = 0;
    // An entry's base is an index into the table. An entry without tones points at itself, while
    // the members of a set all point at the set's default form.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Entry& entry = all[i];
        if (entry.set_size == 0) {
            EXPECT_EQ(entry.tone, emoji::kNoTone) << entry.name;
            EXPECT_EQ(entry.base, i) << entry.name;
            EXPECT_EQ(&emoji::default_form(entry), &entry);
            continue;
        }
        // A set is the default form plus its tones: 1 + 5 = 6 for one person, or 1 + 5 × 5 = 26
        // when two people can each have their own.
        ASSERT_TRUE(entry.set_size == 6 || entry.set_size == 26) << entry.name;
        const Entry& base = all[entry.base];
        EXPECT_EQ(base.tone, 0) << entry.name;
        EXPECT_EQ(base.set_size, entry.set_size) << entry.name;
        // Members lie in one run that starts at the base. The subtraction is unsigned, so a base
        // placed after its member wraps to a huge number and fails here too.
        EXPECT_LT(i - entry.base, entry.set_size) << entry.name;
        EXPECT_EQ(&emoji::default_form(entry), &base);
        if (entry.tone == 0) {
            EXPECT_EQ(entry.base, i);
            ++sets;
            // Every set has each uniform tone once, and a one-person set nothing else.
            for (std::uint8_t t = 1; t <= 5; ++t) {
                // In a set of 26 the uniform forms are not simply the entries at base + t, so both
                // tone fields are checked, not just that some toned form came back.
                const Entry& toned = emoji::with_tone(entry, t);
                EXPECT_NE(&toned, &entry) << entry.name << " tone " << int(t);
                EXPECT_EQ(toned.tone, t);
                EXPECT_EQ(toned.tone2, t);
                EXPECT_EQ(&emoji::default_form(toned), &entry);
            }
        } else {
            EXPECT_GE(entry.tone, 1);
            EXPECT_LE(entry.tone2, 5);
            if (entry.set_size == 6) {
                EXPECT_EQ(entry.tone, entry.tone2) << entry.name;
            }
        }
    }
    // Without this a table that had lost its tone sets would pass, since the loop would then check
    // only plain entries.
    EXPECT_GT(sets, 300u);
}

TEST(EmojiTable, ToneFormsOfTwoPeopleAreUniform) {
    const Entry& holding = named("people holding hands");
    // The set's fourth member mixes light and medium: the uniform form is asked for instead.
    EXPECT_EQ(emoji::with_tone(holding, 3).name, "people holding hands: medium skin tone");
    EXPECT_EQ(emoji::with_tone(holding, 3).glyph,
              "\U0001F9D1\U0001F3FD\u200D\U0001F91D\u200D\U0001F9D1\U0001F3FD");
    EXPECT_EQ(emoji::with_tone(holding, 2).name, "people holding hands: medium-light skin tone");
    EXPECT_EQ(emoji::with_tone(named("handshake"), 3).glyph, "\U0001F91D\U0001F3FD");

    const Entry& wave = named("waving hand");
    EXPECT_EQ(emoji::with_tone(wave, 3).glyph, "\U0001F44B\U0001F3FD");
    // Tone 0 leads back from a toned form to the default one. The next line shows that changing
    // tone gives the same entry from a toned form as from the base.
    EXPECT_EQ(&emoji::with_tone(emoji::with_tone(wave, 3), 0), &wave);
    EXPECT_EQ(&emoji::with_tone(emoji::with_tone(wave, 3), 5), &emoji::with_tone(wave, 5));
    // A tone above 5 gives the default form instead of reading past the set, and an emoji without
    // tones comes back unchanged.
    EXPECT_EQ(&emoji::with_tone(wave, 6), &wave);
    const Entry& fire = named("fire");
    EXPECT_EQ(&emoji::with_tone(fire, 3), &fire);
}

TEST(EmojiCatalogue, ListsBasesOfTheNineGroupsUpTo16_0) {
    using emoji::Release;
    constexpr std::string_view kNone[] = {"x"};
    // The numbers after the shortcodes are base, set_size, tone and tone2. Each base has to match
    // a position in this array: "hand" sits at 1, and its light form at 2 points back to 1.
    // Inserting an entry shifts the bases after it.
    const Entry fixture[] = {
        {"a",
         "old face",
         {0, 6},
         Group::SmileysEmotion,
         kNone,
         0,
         0,
         emoji::kNoTone,
         emoji::kNoTone},
        {"b", "hand", {1, 0}, Group::PeopleBody, {}, 1, 6, 0, 0},
        {"c", "hand: light skin tone", {1, 0}, Group::PeopleBody, {}, 1, 6, 1, 1},
        {"d", "new face", {16, 0}, Group::SmileysEmotion, {}, 3, 0, emoji::kNoTone, emoji::kNoTone},
        {"e",
         "newer face",
         {16, 1},
         Group::SmileysEmotion,
         {},
         4,
         0,
         emoji::kNoTone,
         emoji::kNoTone},
        {"f",
         "newest face",
         {17, 0},
         Group::SmileysEmotion,
         {},
         5,
         0,
         emoji::kNoTone,
         emoji::kNoTone},
        {"g",
         "light skin tone",
         {1, 0},
         Group::Component,
         {},
         6,
         0,
         emoji::kNoTone,
         emoji::kNoTone},
        {"h", "tent", {0, 6}, Group::TravelPlaces, {}, 7, 0, emoji::kNoTone, emoji::kNoTone},
        {"i", "ball", {0, 6}, Group::Activities, {}, 8, 0, emoji::kNoTone, emoji::kNoTone},
    };
    // Four entries must drop out: the toned hand, the Component entry, and the faces of 16.1 and
    // 17.0. The first of those two fails on the minor number alone, so comparing only the major
    // one would let it in.
    const auto catalogue = emoji::build_catalogue(fixture);
    std::vector<std::vector<std::string_view>> got;
    std::vector<Group> groups;
    for (const auto& group : catalogue) {
        groups.push_back(group.group);
        got.emplace_back();
        for (const Entry* entry : group.entries) got.back().push_back(entry->name);
    }
    // Every display group is present in display order, even when it has no entries. The tent
    // precedes the ball in the fixture, but Activities still comes out at 4 and TravelPlaces at 5.
    EXPECT_EQ(groups,
              std::vector<Group>(emoji::kDisplayGroups.begin(), emoji::kDisplayGroups.end()));
    EXPECT_EQ(groups[4], Group::Activities);
    EXPECT_EQ(got[0], (std::vector<std::string_view>{"old face", "new face"}));
    EXPECT_EQ(got[1], (std::vector<std::string_view>{"hand"}));
    EXPECT_EQ(got[4], (std::vector<std::string_view>{"ball"}));
    EXPECT_EQ(got[5], (std::vector<std::string_view>{"tent"}));
    for (std::size_t g : {2, 3, 6, 7, 8}) EXPECT_TRUE(got[g].empty());
}

TEST(EmojiCatalogue, CommittedCatalogueIsBuiltOnce) {
    const auto& catalogue = emoji::by_group();
    // The same address on both calls means that the catalogue is kept, not rebuilt or copied for
    // each caller.
    EXPECT_EQ(&catalogue, &emoji::by_group());
    std::set<std::string_view> glyphs;
    std::size_t count = 0;
    for (const auto& group : catalogue) {
        EXPECT_FALSE(group.entries.empty());
        for (const Entry* entry : group.entries) {
            EXPECT_EQ(entry->group, group.group);
            EXPECT_TRUE(entry->tone == emoji::kNoTone || entry->tone == 0) << entry->name;
            glyphs.insert(entry->glyph);
            ++count;
        }
    }
    // The set drops repeats while count does not, so equal sizes mean that no glyph is listed
    // twice across the groups.
    EXPECT_EQ(glyphs.size(), count);
    EXPECT_EQ(catalogue[0].entries.front()->name, "grinning face");
    // A default missing from the catalogue could be suggested but never found by browsing the
    // groups.
    for (std::string_view glyph : emoji::kDefaultEmoji) EXPECT_TRUE(glyphs.count(glyph)) << glyph;
}

}  // namespace

}  // namespace emoji_table_test
