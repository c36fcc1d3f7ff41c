#pragma once

// The catalogue the picker and search walk: the standard emoji by display group, each
// skin-tone set once by its base, releases up to 16.0.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "ui/emoji/table.hpp"

namespace tamsel::ui::emoji {

// The nine groups in the order they are shown (Activities before Travel & Places; the
// Component group is never shown).
inline constexpr std::array<Group, 9> kDisplayGroups = {
    Group::SmileysEmotion, Group::PeopleBody, Group::AnimalsNature,
    Group::FoodDrink,      Group::Activities, Group::TravelPlaces,
    Group::Objects,        Group::Symbols,    Group::Flags,
};

// The newest release the catalogue lists.
inline constexpr Release kNewestListed{16, 0};

struct GroupEntries {
    Group group = Group::SmileysEmotion;
    std::vector<const Entry*> entries;  // in table order
};

using Catalogue = std::array<GroupEntries, kDisplayGroups.size()>;

// The catalogue of `entries`: per display group, every entry of that group without a tone or
// with the default tone, up to kNewestListed.
Catalogue build_catalogue(std::span<const Entry> entries);

// The committed table's catalogue, built on first use and kept for the life of the process.
const Catalogue& by_group();

}  // namespace tamsel::ui::emoji
