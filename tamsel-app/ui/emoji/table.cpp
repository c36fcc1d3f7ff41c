/*
 * Lookups over the static table from table.inc: the finders binary-search arrays of table
 * positions, and the form functions move within a skin-tone set by its base and set_size.
 */
#include "ui/emoji/table.hpp"

#include <algorithm>
#include <iterator>

namespace tamsel::ui::emoji {
namespace {

#include "ui/emoji/table.inc"

}  // namespace

std::span<const Entry> table() {
    return kEntries;
}

const Entry* find_glyph(std::string_view glyph) {
    // Holds only while kByGlyph is sorted by the glyphs its positions lead to, byte by byte; in
    // any other order the search would miss entries.
    const auto* at = std::lower_bound(
        std::begin(kByGlyph), std::end(kByGlyph), glyph,
        [](std::uint16_t position, std::string_view g) { return kEntries[position].glyph < g; });
    if (at == std::end(kByGlyph) || kEntries[*at].glyph != glyph) return nullptr;
    return &kEntries[*at];
}

const Entry* find_shortcode(std::string_view code) {
    const auto* at =
        std::lower_bound(std::begin(kByShortcode), std::end(kByShortcode), code,
                         [](const ShortcodeRef& ref, std::string_view c) { return ref.code < c; });
    if (at == std::end(kByShortcode) || at->code != code) return nullptr;
    return &kEntries[at->entry];
}

const Entry& default_form(const Entry& entry) {
    if (entry.set_size == 0 || entry.tone == kNoTone) return entry;
    return kEntries[entry.base];
}

const Entry& with_tone(const Entry& entry, std::uint8_t tone) {
    if (entry.set_size == 0 || tone > 5) return entry;
    const Entry& base = kEntries[entry.base];
    if (tone == 0) return base;
    // The members must stand together from the base on: a set of 6 is read from base to base + 5.
    for (const Entry& member : std::span(&base, entry.set_size))
        if (member.tone == tone && member.tone2 == tone) return member;
    return entry;
}

}  // namespace tamsel::ui::emoji
