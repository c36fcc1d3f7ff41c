#pragma once

// The standard emoji: a fixed table in emoji-test order, generated into table.inc by
// scripts/gen-emoji. Each entry carries its glyph, lower-case CLDR name, emoji release,
// shortcodes, group and, for members of a skin-tone set, where the set starts, its size and the
// member's tones.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tamsel::ui::emoji {

// Unicode's emoji groups in their own order (the picker shows them in another).
enum class Group : std::uint8_t {
    SmileysEmotion,
    PeopleBody,
    Component,
    AnimalsNature,
    FoodDrink,
    TravelPlaces,
    Activities,
    Objects,
    Symbols,
    Flags,
};

struct Release {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;

    friend auto operator<=>(const Release&, const Release&) = default;
};

// The tone of an entry outside every skin-tone set.
inline constexpr std::uint8_t kNoTone = 0xFF;

struct Entry {
    std::string_view glyph;
    std::string_view name;
    Release release;
    Group group = Group::Symbols;
    std::span<const std::string_view> shortcodes;
    // The table position of the set's base entry; the entry's own position outside a set.
    std::uint16_t base = 0;
    // 0 outside a set; 6 for one person (the base and five tones), 26 for two people.
    std::uint8_t set_size = 0;
    // kNoTone outside a set, 0 for the base, 1 (light) to 5 (dark) for the others. A form of
    // two people has the second person's tone in `tone2`; a form of one has it equal to `tone`.
    std::uint8_t tone = kNoTone;
    std::uint8_t tone2 = kNoTone;
};

struct ShortcodeRef {
    std::string_view code;
    std::uint16_t entry = 0;
};

// The committed table, in table order.
std::span<const Entry> table();

// The entry whose glyph is exactly `glyph`, or null.
const Entry* find_glyph(std::string_view glyph);
// The entry that lists exactly `code` (case-sensitive, without colons), or null.
const Entry* find_shortcode(std::string_view code);

// The base of the entry's skin-tone set, or the entry itself when it has none. `entry` must
// be an entry of the committed table.
const Entry& default_form(const Entry& entry);

// The form of the entry's set in skin tone `tone` (1 light to 5 dark) for everyone in it:
// for two people the member whose two tones are both `tone`. Tone 0 gives the default form;
// an entry without a set, or a tone above 5, gives the entry itself.
const Entry& with_tone(const Entry& entry, std::uint8_t tone);

}  // namespace tamsel::ui::emoji
