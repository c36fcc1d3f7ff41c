/*
 * Sorts a table of emoji into display groups by scanning it once per group, which keeps table
 * order inside each group.
 */
#include "ui/emoji/catalogue.hpp"

namespace tamsel::ui::emoji {

Catalogue build_catalogue(std::span<const Entry> entries) {
    Catalogue catalogue;
    for (std::size_t g = 0; g < kDisplayGroups.size(); ++g) {
        catalogue[g].group = kDisplayGroups[g];
        for (const Entry& entry : entries) {
            if (entry.group != kDisplayGroups[g]) continue;
            if (entry.tone != kNoTone && entry.tone != 0) continue;
            if (entry.release > kNewestListed) continue;
            // Stores the address of the caller's entry, not a copy, so the span's storage must
            // outlive the catalogue.
            catalogue[g].entries.push_back(&entry);
        }
    }
    return catalogue;
}

const Catalogue& by_group() {
    // A function-local static is initialised exactly once, even with several threads asking.
    static const Catalogue ALL = build_catalogue(table());
    return ALL;
}

}  // namespace tamsel::ui::emoji
