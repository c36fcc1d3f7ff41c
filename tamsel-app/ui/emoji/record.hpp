#pragma once

// The emoji layer's entry points that read or change the preferences: recording a use, the
// frequency ranking and search over the stored recents, at the current time.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/prefs.hpp"
#include "ui/emoji/picks.hpp"
#include "ui/emoji/recents.hpp"

namespace tamsel::ui::emoji {

// Records one use of `text` (see recents_key) in the preferences and saves them outside their
// lock. A text that is neither a glyph of the table nor ":name:" of a registered custom emoji
// changes nothing and saves nothing.
void record(std::string_view text, prefs::Cell& cell = prefs::cell());

std::vector<const Entry*> frequent(std::size_t n, prefs::Cell& cell = prefs::cell());
std::vector<const Entry*> search(std::string_view query, std::size_t limit,
                                 prefs::Cell& cell = prefs::cell());
// The picker's "Frequently used" over the stored recents and the process's custom emoji.
std::vector<Pick> frequent_picks(prefs::Cell& cell = prefs::cell());

// Grows with every recorded use, so that a list built from the ranking (the quick reactions)
// knows when to build itself afresh.
std::uint64_t recents_version();

}  // namespace tamsel::ui::emoji
