/*
 * Lays emoji out as one flat item list with rows and sections that refer to it by index, then
 * answers key moves and section lookups from those indexes. Both builders append items and end in
 * `close_section`, the one place that adds rows and sections, so a section has to be closed before
 * the next one's items are appended. The lookups only read the finished grid and rely on rows and
 * sections being in ascending order. The last functions test the search text and turn an item into
 * the text handed out.
 */
#include "ui/emoji_picker/grid.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tamsel::ui::emoji_picker {

using emoji::Group;

const std::array<GroupTab, 9> kGroupTabs = {{
    {Group::SmileysEmotion, "Smileys & emotion", "icons/face-slightly-smiling.svg"},
    {Group::PeopleBody, "People", "icons/hand.svg"},
    {Group::AnimalsNature, "Animals & nature", "icons/paw-print.svg"},
    {Group::FoodDrink, "Food & drink", "icons/apple.svg"},
    {Group::Activities, "Activities", "icons/trophy.svg"},
    {Group::TravelPlaces, "Travel & places", "icons/plane.svg"},
    {Group::Objects, "Objects", "icons/lightbulb.svg"},
    {Group::Symbols, "Symbols", "icons/heart.svg"},
    {Group::Flags, "Flags", "icons/flag.svg"},
}};

void Grid::push_section(std::string_view title, SectionKind kind, std::vector<Pick> picks) {
    const std::size_t start = items.size();
    items.insert(items.end(), std::make_move_iterator(picks.begin()),
                 std::make_move_iterator(picks.end()));
    close_section(title, kind, start);
}

// The rows keep `title` as a view, so its text must outlive the grid; the builders here pass
// literals. With `start` 5 and 25 items in all, this adds a header at 5 and the rows 5-14, 14-23
// and 23-25, ends excluded.
void Grid::close_section(std::string_view title, SectionKind kind, std::size_t start) {
    if (start >= items.size()) return;
    // Taken before the header is pushed, so `first_row` is the header's own index.
    sections.push_back({kind, rows.size()});
    rows.push_back({title, start, start, true});
    for (std::size_t at = start; at < items.size(); at += kColumns)
        rows.push_back({{}, at, std::min(at + kColumns, items.size()), false});
}

std::optional<std::size_t> Grid::row_of(std::size_t item) const {
    // Rows are ordered by their start; the item's row is the last item row starting at or
    // before it.
    auto after = std::partition_point(rows.begin(), rows.end(),
                                      [&](const GridRow& r) { return r.start <= item; });
    while (after != rows.begin()) {
        --after;
        if (after->header) continue;
        // Fails for an index past the last item: with a last row 23-25, item 25 gets no row.
        if (item < after->end) return static_cast<std::size_t>(after - rows.begin());
        break;
    }
    return std::nullopt;
}

std::optional<std::size_t> Grid::step_rows(std::size_t selected, bool down) const {
    const auto current = row_of(selected);
    if (!current) return std::nullopt;
    std::optional<std::size_t> target;
    if (down) {
        for (std::size_t r = *current + 1; r < rows.size() && !target; ++r)
            if (!rows[r].header) target = r;
    } else {
        // `r` stays one above the row tested, so the unsigned index never drops below zero.
        for (std::size_t r = *current; r > 0 && !target; --r)
            if (!rows[r - 1].header) target = r - 1;
    }
    if (!target) return std::nullopt;
    const GridRow& from = rows[*current];
    const GridRow& to = rows[*target];
    // From item 12 in row 5-14 (column 7), down to row 14-23 gives 21; down again to row 23-25
    // gives 30, cut to 24.
    return std::min({to.start + (selected - from.start), to.end - 1, items.size() - 1});
}

std::optional<SectionKind> Grid::active(std::size_t row) const {
    std::optional<SectionKind> kind;
    for (const auto& s : sections) {
        if (s.first_row > row) break;
        kind = s.kind;
    }
    return kind;
}

std::optional<std::size_t> Grid::first_row_of(SectionKind kind) const {
    for (const auto& s : sections)
        if (s.kind == kind) return s.first_row;
    return std::nullopt;
}

Grid browse_grid(std::vector<Pick> frequent, std::vector<std::string> custom_names,
                 const emoji::Catalogue& catalogue) {
    Grid grid;
    // Counted before `frequent` is moved from below.
    std::size_t total = frequent.size() + custom_names.size();
    for (const auto& group : catalogue) total += group.entries.size();
    grid.items.reserve(total);
    // Beyond the full rows, a section needs at most a header and one partly filled row, hence two
    // for each possible section.
    grid.rows.reserve(total / kColumns + 2 * (kGroupTabs.size() + 2));
    grid.push_section("Frequently used", {SectionKind::Frequent}, std::move(frequent));
    // Straight into the items: with thousands of custom emoji a list of its own would be
    // built and moved once more.
    std::size_t start = grid.items.size();
    for (auto& name : custom_names) grid.items.emplace_back(emoji::pick::Custom{std::move(name)});
    grid.close_section("Custom", {SectionKind::Custom}, start);
    // The tabs set the order, whatever the catalogue's own. Items hold pointers to its entries,
    // which must outlive the grid.
    for (const auto& tab : kGroupTabs) {
        start = grid.items.size();
        for (const auto& group : catalogue) {
            if (group.group != tab.group) continue;
            for (const emoji::Entry* entry : group.entries)
                grid.items.emplace_back(emoji::pick::Emoji{entry});
        }
        grid.close_section(tab.title, {SectionKind::Group, tab.group}, start);
    }
    return grid;
}

// Applies no limit of its own; without matches the grid has no rows or sections.
Grid search_grid(std::vector<std::string> custom_matches,
                 const std::vector<const emoji::Entry*>& matches) {
    std::vector<Pick> picks;
    picks.reserve(custom_matches.size() + matches.size());
    for (auto& name : custom_matches) picks.emplace_back(emoji::pick::Custom{std::move(name)});
    for (const emoji::Entry* entry : matches) picks.emplace_back(emoji::pick::Emoji{entry});
    Grid grid;
    grid.push_section("Search results", {SectionKind::Frequent}, std::move(picks));
    return grid;
}

bool blank_query(std::string_view text) {
    std::int32_t at = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        // `U8_NEXT` yields a negative value for malformed UTF-8, which counts as text. An empty
        // query skips the loop and is blank.
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

const emoji::Entry& toned(const emoji::Entry& entry, std::uint8_t tone) {
    // Tones outside 1 to 5 and entries without a set fall back to the entry itself.
    if (tone == 0 || tone > 5 || entry.set_size == 0) return entry;
    return emoji::with_tone(entry, tone);
}

std::string pick_text(const Pick& pick, std::uint8_t tone) {
    if (const auto* custom = std::get_if<emoji::pick::Custom>(&pick))
        return ":" + custom->name + ":";
    const auto* entry = std::get<emoji::pick::Emoji>(pick).entry;
    // A null entry gives an empty string.
    return entry ? std::string(toned(*entry, tone).glyph) : std::string();
}

}  // namespace tamsel::ui::emoji_picker
