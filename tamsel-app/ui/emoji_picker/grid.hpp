#pragma once

// The emoji picker's grid: every pickable item in display order, the rows that show them (a
// header per section, then rows of up to nine items; each section starts a new row) and the
// sections with the row of their header. Built at once when the picker opens and for each
// search text; key moves and the active tab are answered from it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/emoji/catalogue.hpp"
#include "ui/emoji/picks.hpp"

namespace tamsel::ui::emoji_picker {

namespace emoji = tamsel::ui::emoji;
using emoji::Pick;

inline constexpr std::size_t kColumns = 9;
// How many matches a search shows: custom emoji first, then standard ones.
inline constexpr std::size_t kSearchCustoms = 40;
inline constexpr std::size_t kSearchEmoji = 120;

struct SectionKind {
    // Frequent serves both "Frequently used" and "Search results".
    enum Type : std::uint8_t { Frequent, Custom, Group };
    Type type = Frequent;
    emoji::Group group = emoji::Group::SmileysEmotion;  // for Group only

    friend bool operator==(const SectionKind& a, const SectionKind& b) {
        return a.type == b.type && (a.type != Group || a.group == b.group);
    }
};

// A header row has a title and an empty range at the items that follow it.
struct GridRow {
    std::string_view title;
    std::size_t start = 0;
    std::size_t end = 0;
    bool header = false;
};

struct GridSection {
    SectionKind kind;
    std::size_t first_row = 0;  // its header
};

// The group sections in the order the picker shows them, with their titles and tab icons.
struct GroupTab {
    emoji::Group group;
    std::string_view title;
    std::string_view icon;
};
extern const std::array<GroupTab, 9> kGroupTabs;

struct Grid {
    std::vector<Pick> items;
    std::vector<GridRow> rows;
    std::vector<GridSection> sections;

    // Appends a section; one without items is left out whole.
    void push_section(std::string_view title, SectionKind kind, std::vector<Pick> picks);
    // Makes a section of the items appended since `start` (none when there are none).
    void close_section(std::string_view title, SectionKind kind, std::size_t start);

    // The item row holding the item, if any.
    std::optional<std::size_t> row_of(std::size_t item) const;
    // The selection one item row down or up in the same column (cut to the target row's last
    // item); none when there is no such row.
    std::optional<std::size_t> step_rows(std::size_t selected, bool down) const;
    // The kind of the last section whose header is at or before the row.
    std::optional<SectionKind> active(std::size_t row) const;
    // The header row of the first section of the kind.
    std::optional<std::size_t> first_row_of(SectionKind kind) const;
    bool has(SectionKind kind) const { return first_row_of(kind).has_value(); }
};

// What the picker shows without a search: "Frequently used", "Custom" (when there are custom
// emoji) and the nine groups.
Grid browse_grid(std::vector<Pick> frequent, std::vector<std::string> custom_names,
                 const emoji::Catalogue& catalogue);
// One section "Search results": the custom matches, then the standard ones.
Grid search_grid(std::vector<std::string> custom_matches,
                 const std::vector<const emoji::Entry*>& matches);

// Whether the search text holds nothing but white space.
bool blank_query(std::string_view text);

// The form of a standard emoji shown and picked in skin tone `tone` (0 the default form).
const emoji::Entry& toned(const emoji::Entry& entry, std::uint8_t tone);
// What a pick hands to the host: the glyph in the tone, or ":name:".
std::string pick_text(const Pick& pick, std::uint8_t tone);

}  // namespace tamsel::ui::emoji_picker
