#pragma once

// One pickable emoji of the picker (a standard emoji in its default form, or a custom emoji by
// name) and the picker's "Frequently used" list made from the recents.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ui/emoji/customs.hpp"
#include "ui/emoji/recents.hpp"

namespace tamsel::ui::emoji {

namespace pick {
struct Emoji {
    const Entry* entry = nullptr;  // always the default form
    bool operator==(const Emoji&) const = default;
};
struct Custom {
    std::string name;  // without colons
    bool operator==(const Custom&) const = default;
};
}  // namespace pick
using Pick = std::variant<pick::Emoji, pick::Custom>;

// How many custom emoji lead the list, and how long the list is.
inline constexpr std::size_t kFrequentCustoms = 6;
inline constexpr std::size_t kFrequentPicks = 18;

// Up to six recently used custom emoji that `registry` still has, ranked by count over one plus
// their age in weeks (equal scores keep the stored order), then standard emoji from the
// frequency ranking up to 18 items in all.
std::vector<Pick> frequent_picks(std::span<const EmojiUse> uses, std::int64_t now,
                                 const Registry& registry);

}  // namespace tamsel::ui::emoji
