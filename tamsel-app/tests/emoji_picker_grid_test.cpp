// The emoji picker's grid: sections and rows of nine, moving between rows, the active section,
// skin tones and the "Frequently used" list.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/picks.hpp"
#include "ui/emoji_picker/grid.hpp"

namespace emoji_picker_grid_test {
namespace {

namespace emoji = tamsel::ui::emoji;
namespace ep = tamsel::ui::emoji_picker;
using ep::Grid;
using ep::SectionKind;

constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::int64_t kWeek = 7 * 86400;

std::vector<emoji::Pick> customs(std::size_t n, const std::string& stem = "c") {
    std::vector<emoji::Pick> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(emoji::pick::Custom{stem + std::to_string(i)});
    return out;
}

// Sections of 20, 9 and 3 items: rows of 9, 9, 2 | 9 | 3, each after its header.
Grid three_sections() {
    Grid g;
    g.push_section("A", {SectionKind::Frequent}, customs(20, "a"));
    g.push_section("Empty", {SectionKind::Custom}, {});
    g.push_section("B", {SectionKind::Group, emoji::Group::Flags}, customs(9, "b"));
    g.push_section("C", {SectionKind::Group, emoji::Group::Objects}, customs(3, "c"));
    return g;
}

TEST(EmojiPickerGrid, SectionsStartRowsOfNine) {
    const Grid g = three_sections();
    struct Row {
        bool header;
        std::size_t start, end;
    };
    const std::vector<Row> want = {{true, 0, 0},    {false, 0, 9},  {false, 9, 18},
                                   {false, 18, 20}, {true, 20, 20}, {false, 20, 29},
                                   {true, 29, 29},  {false, 29, 32}};
    ASSERT_EQ(g.rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g.rows[i].header, want[i].header) << i;
        EXPECT_EQ(g.rows[i].start, want[i].start) << i;
        EXPECT_EQ(g.rows[i].end, want[i].end) << i;
    }
    // The empty section left no header, no section and no tab target.
    ASSERT_EQ(g.sections.size(), 3u);
    EXPECT_FALSE(g.has({SectionKind::Custom}));
    EXPECT_EQ(g.first_row_of({SectionKind::Group, emoji::Group::Flags}), 4u);
    EXPECT_EQ(g.items.size(), 32u);
}

TEST(EmojiPickerGrid, StepsBetweenRowsKeepTheColumn) {
    const Grid g = three_sections();
    struct Case {
        std::size_t from;
        bool down;
        std::optional<std::size_t> to;
    };
    const std::vector<Case> cases = {
        {4, true, 13},             // same column, next row
        {13, true, 19},            // into the section's short last row: its last item
        {19, false, 10},           // up from there keeps the column it has now
        {19, true, 21},            // past the next header, same column
        {26, true, 31},            // into a shorter row: cut to its end
        {30, true, std::nullopt},  // the last row
        {3, false, std::nullopt},  // the first row
        {21, false, 19},           // up over a header into a short row
    };
    for (const auto& c : cases) EXPECT_EQ(g.step_rows(c.from, c.down), c.to) << c.from;
    EXPECT_EQ(Grid{}.step_rows(0, true), std::nullopt);
}

TEST(EmojiPickerGrid, TheActiveSectionIsTheLastHeaderAtOrAboveTheRow) {
    const Grid g = three_sections();
    EXPECT_EQ(g.active(0), SectionKind{SectionKind::Frequent});
    EXPECT_EQ(g.active(3), SectionKind{SectionKind::Frequent});
    EXPECT_EQ(g.active(4), (SectionKind{SectionKind::Group, emoji::Group::Flags}));
    EXPECT_EQ(g.active(7), (SectionKind{SectionKind::Group, emoji::Group::Objects}));
    EXPECT_EQ(Grid{}.active(0), std::nullopt);
    // Two group kinds are equal only for the same group.
    EXPECT_NE((SectionKind{SectionKind::Group, emoji::Group::Flags}),
              (SectionKind{SectionKind::Group, emoji::Group::Objects}));
}

TEST(EmojiPickerGrid, BrowsingShowsTheGroupsInThePickersOrder) {
    const auto& catalogue = emoji::by_group();
    const Grid plain = ep::browse_grid(customs(18), {}, catalogue);
    std::vector<std::string_view> titles;
    for (const auto& s : plain.sections) titles.push_back(plain.rows[s.first_row].title);
    EXPECT_EQ(titles,
              (std::vector<std::string_view>{"Frequently used", "Smileys & emotion", "People",
                                             "Animals & nature", "Food & drink", "Activities",
                                             "Travel & places", "Objects", "Symbols", "Flags"}));
    const Grid with = ep::browse_grid(customs(18), {"parrot", "wave"}, catalogue);
    ASSERT_TRUE(with.first_row_of({SectionKind::Custom}));
    EXPECT_EQ(with.sections[1].kind, SectionKind{SectionKind::Custom});
    const auto& first_custom = with.items[18];
    EXPECT_EQ(std::get<emoji::pick::Custom>(first_custom).name, "parrot");
    // Every item row but a section's last is full.
    for (std::size_t r = 0; r + 1 < with.rows.size(); ++r) {
        if (!with.rows[r].header && !with.rows[r + 1].header) {
            EXPECT_EQ(with.rows[r].end - with.rows[r].start, ep::kColumns) << r;
        }
    }

    const Grid found = ep::search_grid({"parrot"}, {emoji::find_glyph("\U0001F525")});
    ASSERT_EQ(found.sections.size(), 1u);
    EXPECT_EQ(found.rows[0].title, "Search results");
    EXPECT_TRUE(ep::search_grid({}, {}).rows.empty());
    EXPECT_TRUE(ep::blank_query(" \t\u3000"));
    EXPECT_FALSE(ep::blank_query(" a "));
}

TEST(EmojiPickerGrid, PicksCarryTheToneButRecordTheDefaultForm) {
    const auto* wave = emoji::find_glyph("\U0001F44B");
    const auto* fire = emoji::find_glyph("\U0001F525");
    ASSERT_TRUE(wave && fire);
    EXPECT_EQ(ep::pick_text(emoji::pick::Emoji{wave}, 0), "\U0001F44B");
    EXPECT_EQ(ep::pick_text(emoji::pick::Emoji{wave}, 3), "\U0001F44B\U0001F3FD");
    EXPECT_EQ(ep::pick_text(emoji::pick::Emoji{wave}, 5), "\U0001F44B\U0001F3FF");
    EXPECT_EQ(ep::pick_text(emoji::pick::Emoji{fire}, 4), "\U0001F525");
    EXPECT_EQ(ep::pick_text(emoji::pick::Custom{"parrot"}, 2), ":parrot:");
    EXPECT_EQ(emoji::recents_key(ep::pick_text(emoji::pick::Emoji{wave}, 5)), "\U0001F44B");
}

TEST(EmojiPickerGrid, FrequentPicksRankCustomEmojiByUseAndAge) {
    emoji::Registry registry;
    emoji::Registry::Map map;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"})
        map.emplace(name, emoji::Custom{});
    registry.replace(std::move(map));
    const std::vector<emoji::EmojiUse> uses = {
        {":a:", 4, kNow - 3 * kWeek},   // 1
        {":b:", 2, kNow},               // 2
        {":gone:", 50, kNow},           // no longer registered
        {"\U0001F525", 9, kNow},        // a standard emoji: after the custom ones
        {":c:", 1, kNow},               // 1, stored after a: keeps its place
        {":d:", 6, kNow - kWeek},       // 3
        {":e:", 1, kNow + kWeek},       // used "later" than now: age 0
        {":f:", 1, kNow - 9 * kWeek},   // 0.1
        {":g:", 1, kNow - 4 * kWeek},   // 0.2
        {":h:", 1, kNow - 19 * kWeek},  // 0.05: the seventh, left out
    };
    const auto picks = emoji::frequent_picks(uses, kNow, registry);
    ASSERT_EQ(picks.size(), emoji::kFrequentPicks);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 6; ++i)
        names.push_back(std::get<emoji::pick::Custom>(picks[i]).name);
    EXPECT_EQ(names, (std::vector<std::string>{"d", "b", "a", "c", "e", "g"}));
    EXPECT_EQ(std::get<emoji::pick::Emoji>(picks[6]).entry->glyph, "\U0001F525");
    // Without custom emoji: 18 standard ones.
    const auto plain = emoji::frequent_picks(uses, kNow, emoji::Registry{});
    ASSERT_EQ(plain.size(), emoji::kFrequentPicks);
    EXPECT_TRUE(std::holds_alternative<emoji::pick::Emoji>(plain[0]));
}

}  // namespace
}  // namespace emoji_picker_grid_test
