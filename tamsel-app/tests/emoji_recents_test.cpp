// Recording emoji uses and the frequency ranking built from them.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/emoji/customs.hpp"
#include "ui/emoji/recents.hpp"

namespace emoji_recents_test {

namespace {

namespace emoji = tamsel::ui::emoji;
using emoji::EmojiUse;

// A fixed clock: the calls that need the time get it as an argument, so ages in these tests are
// exact and never depend on when they run.
constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::int64_t kWeek = 7 * 86400;
const std::string kWave = "\U0001F44B";
const std::string kFire = "\U0001F525";
const std::string kThumbsUp = "\U0001F44D";
const std::string kHeart = "\u2764\uFE0F";
const std::string kJoy = "\U0001F602";

std::vector<std::string_view> glyphs(const std::vector<const emoji::Entry*>& entries) {
    std::vector<std::string_view> out;
    for (const auto* entry : entries) out.push_back(entry->glyph);
    return out;
}

// The first `n` distinct emoji of the table that have no tones.
std::vector<std::string> distinct(std::size_t n) {
    // Skipping entries with a set_size keeps bases and their toned forms out, so no two results
    // belong to the same set. A table with too few matches gives a shorter list, and the callers
    // index it without checking.
    std::vector<std::string> out;
    for (const auto& entry : emoji::table()) {
        if (out.size() == n) break;
        if (entry.set_size == 0) out.emplace_back(entry.glyph);
    }
    return out;
}

class EmojiRecents : public ::testing::Test {
  protected:
    // The custom emoji registry outlives a single test. Emptying it here keeps the ":party:" of
    // one test from being known in another, where it has to count as unknown.
    void TearDown() override { emoji::customs::CUSTOM.replace({}); }
};

TEST_F(EmojiRecents, KeysAreDefaultFormsOrRegisteredCustomEmoji) {
    emoji::customs::CUSTOM.replace({{"party", {}}});
    EXPECT_EQ(emoji::recents_key("\U0001F44B\U0001F3FD"), kWave);
    EXPECT_EQ(emoji::recents_key(kWave), kWave);
    EXPECT_EQ(emoji::recents_key(":party:"), ":party:");
    // Custom names need both colons and a registered name, and two waves in a row are not one
    // glyph. The lone byte 0xFF is not UTF-8 and must give nullopt as well.
    for (const char* junk : {"", ":nope:", "party", "hello", "\U0001F44B\U0001F44B", "\xFF"})
        EXPECT_EQ(emoji::recents_key(junk), std::nullopt) << junk;
}

TEST_F(EmojiRecents, AddingAUseCountsAndSorts) {
    std::vector<EmojiUse> uses;
    emoji::add_use(uses, kWave, kNow);
    emoji::add_use(uses, kFire, kNow + 1);
    // Count sorts first and the later time breaks ties: both have one use here, so the fire at
    // kNow + 1 leads until the second wave makes it 2 against 1.
    EXPECT_EQ(uses, (std::vector<EmojiUse>{{kFire, 1, kNow + 1}, {kWave, 1, kNow}}));
    emoji::add_use(uses, kWave, kNow + 2);
    EXPECT_EQ(uses, (std::vector<EmojiUse>{{kWave, 2, kNow + 2}, {kFire, 1, kNow + 1}}));

    // Equal pairs keep their order.
    uses = {{"a", 1, kNow}, {"b", 1, kNow}, {"c", 2, kNow}};
    // The text is stored as given, even "d", which is no emoji; screening is left to recents_key.
    // The new use has the same count as "a" and "b" but is older, so it goes behind them.
    emoji::add_use(uses, "d", kNow - 5);
    EXPECT_EQ(uses, (std::vector<EmojiUse>{
                        {"c", 2, kNow}, {"a", 1, kNow}, {"b", 1, kNow}, {"d", 1, kNow - 5}}));

    // The count stops at its largest value.
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    uses = {{kFire, kMax, kNow - kWeek}};
    // Only the count is held at its limit; the time still moves on to kNow. Wrapping round to 0
    // would send the most used emoji to the end of the list.
    emoji::add_use(uses, kFire, kNow);
    EXPECT_EQ(uses, (std::vector<EmojiUse>{{kFire, kMax, kNow}}));
}

TEST_F(EmojiRecents, TheListKeeps72) {
    const auto all = distinct(74);
    std::vector<EmojiUse> uses;
    // The times run from kNow to kNow + 72 with one use each, so the list is newest first and the
    // 73rd call pushes it past its limit of 72.
    for (std::size_t i = 0; i < 73; ++i) emoji::add_use(uses, all[i], kNow + std::int64_t(i));
    ASSERT_EQ(uses.size(), emoji::kMaxRecents);
    // The oldest single use is the one cut off.
    EXPECT_EQ(uses.front().emoji, all[72]);
    EXPECT_EQ(uses.back().emoji, all[1]);
    for (const auto& use : uses) EXPECT_NE(use.emoji, all[0]);

    // Every entry used twice: a new emoji sorts last and is dropped at once.
    for (auto& use : uses) use.count = 2;
    const auto before = uses;
    // The new use has the latest time but a count of 1 against 72 entries with 2. Sorting happens
    // before cutting, so the newcomer itself is what falls off.
    emoji::add_use(uses, all[73], kNow + 1000);
    EXPECT_EQ(uses, before);
}

TEST_F(EmojiRecents, FrequentFillsWithTheDefaults) {
    EXPECT_EQ(glyphs(emoji::frequent({}, 3, kNow)),
              (std::vector<std::string_view>{kThumbsUp, kHeart, kJoy}));
    const std::vector<EmojiUse> fire = {{kFire, 1, kNow}};
    // A used emoji goes in front and the defaults follow in their own order, without repeating one
    // that the uses already gave.
    EXPECT_EQ(glyphs(emoji::frequent(fire, 3, kNow)),
              (std::vector<std::string_view>{kFire, kThumbsUp, kHeart}));
    const std::vector<EmojiUse> thumbs = {{kHeart, 4, kNow}, {kThumbsUp, 1, kNow}};
    EXPECT_EQ(glyphs(emoji::frequent(thumbs, 3, kNow)),
              (std::vector<std::string_view>{kHeart, kThumbsUp, kJoy}));
    // With no uses there is nothing beyond the defaults, so a limit of 25 still gives only 20.
    EXPECT_EQ(emoji::frequent({}, 25, kNow).size(), 20u);
    EXPECT_TRUE(emoji::frequent(fire, 0, kNow).empty());
}

TEST_F(EmojiRecents, FrequentScoresByAge) {
    const auto all = distinct(2);
    // Ten uses four weeks ago score 2, below three uses today.
    std::vector<EmojiUse> uses = {{all[0], 10, kNow - 4 * kWeek}, {all[1], 3, kNow}};
    EXPECT_EQ(glyphs(emoji::frequent(uses, 2, kNow)),
              (std::vector<std::string_view>{all[1], all[0]}));
    // A use in the future counts as one made now, so the stored order decides a tie.
    uses = {{all[0], 1, kNow + 2 * kWeek}, {all[1], 1, kNow}};
    EXPECT_EQ(glyphs(emoji::frequent(uses, 2, kNow)),
              (std::vector<std::string_view>{all[0], all[1]}));
    uses = {{all[1], 1, kNow}, {all[0], 1, kNow + 2 * kWeek}};
    EXPECT_EQ(glyphs(emoji::frequent(uses, 2, kNow)),
              (std::vector<std::string_view>{all[1], all[0]}));
}

TEST_F(EmojiRecents, FrequentSkipsWhatItDoesNotKnow) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    constexpr auto kOldest = std::numeric_limits<std::int64_t>::min();
    constexpr auto kLatest = std::numeric_limits<std::int64_t>::max();
    // The extreme times guard the age calculation: kNow minus the smallest int64 does not fit in
    // an int64. The fire's huge count still shrinks to a score below the 20 waves, yet it stays
    // ahead of the defaults.
    const std::vector<EmojiUse> uses = {
        {"junk", 50, kNow},
        {":party:", 40, kNow},
        {"", 30, kNow},
        {"\U0001F44B\U0001F3FD", 20, kNow},  // a toned form stands for its set
        {kWave, 10, kNow},
        {kFire, kMax, kOldest},
        {kJoy, kMax, kLatest},
    };
    // The wave's set appears once, under the toned form with 20 uses, and the plain wave with 10
    // is dropped as a duplicate. That leaves three known uses, and the first default fills the
    // fourth place.
    EXPECT_EQ(glyphs(emoji::frequent(uses, 4, kNow)),
              (std::vector<std::string_view>{kJoy, "\U0001F44B\U0001F3FD", kFire, kThumbsUp}));
}

}  // namespace

}  // namespace emoji_recents_test
