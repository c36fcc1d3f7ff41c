#pragma once

// The person's recent emoji and what is built from them: the recording of a use, the
// frequency ranking and emoji search. Pure functions over the preferences' "emoji_uses" list
// and a time in Unix seconds; the application reads and saves the preferences around them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/prefs.hpp"
#include "ui/emoji/table.hpp"

namespace tamsel::ui::emoji {

using EmojiUse = prefs::EmojiUse;

// The recents list never grows past this.
inline constexpr std::size_t kMaxRecents = 72;

// The glyphs that fill the frequency ranking after the recents, in order.
inline constexpr std::array<std::string_view, 20> kDefaultEmoji = {
    "\U0001F44D", "\u2764\uFE0F", "\U0001F602", "\U0001F389", "\U0001F64C",
    "\U0001F440", "\U0001F64F",   "\U0001F525", "\u2705",     "\U0001F4AF",
    "\U0001F60A", "\U0001F680",   "\U0001F914", "\U0001F44F", "\U0001F605",
    "\U0001F4A1", "\U0001F62E",   "\U0001F622", "\u2728",     "\U0001F44B",
};

// What a use of `text` is recorded under: the default-tone glyph of a standard emoji, the
// text itself when it is ":name:" of a registered custom emoji, and nothing otherwise.
std::optional<std::string> recents_key(std::string_view text);

// Adds one use of `key` at `now`: the count grows by one (it stays at its maximum once there)
// and the last use becomes `now`, or the key joins with a count of 1. The list is then sorted
// by count and last use, both descending, keeping the order among equal pairs, and cut to
// kMaxRecents.
void add_use(std::vector<EmojiUse>& uses, const std::string& key, std::int64_t now);

// Up to `n` standard emoji, most frequent first: the recents known to the table, each scored
// by its count over one plus its age in weeks, then the defaults, each emoji once.
std::vector<const Entry*> frequent(std::span<const EmojiUse> uses, std::size_t n, std::int64_t now);

// Up to `limit` catalogue entries for a typed query, best first (see search.cpp for the tiers);
// within a tier the frequency ranking of 36 decides, then the catalogue order.
std::vector<const Entry*> search(std::string_view query, std::size_t limit,
                                 std::span<const EmojiUse> uses, std::int64_t now);

}  // namespace tamsel::ui::emoji
