/*
 * Records emoji uses and ranks standard emoji from them. A use is first turned into a key, which
 * add_use counts in a list kept sorted and bounded; frequent later resolves those keys to table
 * entries, weighs their counts by age and tops the result up with defaults. The list itself stays
 * with the caller.
 */
#include "ui/emoji/recents.hpp"

#include <algorithm>
#include <limits>

#include "ui/emoji/customs.hpp"

namespace tamsel::ui::emoji {
namespace {

constexpr double kSecondsPerWeek = 86400.0 * 7.0;

const std::array<const Entry*, kDefaultEmoji.size()>& default_entries() {
    static const auto entries = [] {
        std::array<const Entry*, kDefaultEmoji.size()> out{};
        // A default the table does not know leaves a null in its place, which frequent skips.
        for (std::size_t i = 0; i < kDefaultEmoji.size(); ++i)
            out[i] = find_glyph(kDefaultEmoji[i]);
        return out;
    }();
    return entries;
}

}  // namespace

std::optional<std::string> recents_key(std::string_view text) {
    // All skin tones of an emoji share the key of the default form, so their uses add up in one
    // record. The standard table is asked before the custom registry.
    if (const Entry* entry = find_glyph(text)) return std::string(default_form(*entry).glyph);
    if (is_custom(text)) return std::string(text);
    return std::nullopt;
}

void add_use(std::vector<EmojiUse>& uses, const std::string& key, std::int64_t now) {
    auto found = std::find_if(uses.begin(), uses.end(),
                              [&](const EmojiUse& use) { return use.emoji == key; });
    if (found != uses.end()) {
        // Without the limit the count would wrap to 0 and drop the most used emoji to the end of
        // the list.
        if (found->count < std::numeric_limits<std::uint32_t>::max()) ++found->count;
        found->last_used = now;
    } else {
        uses.push_back({key, 1, now});
    }
    if (uses.size() > 1) {
        std::stable_sort(uses.begin(), uses.end(), [](const EmojiUse& a, const EmojiUse& b) {
            if (a.count != b.count) return a.count > b.count;
            return a.last_used > b.last_used;
        });
    }
    // The cut must follow the sort, so that the lowest counts go, and the oldest among equals. A
    // new key enters with count 1, so it is dropped again at once if 72 others all have higher
    // counts.
    if (uses.size() > kMaxRecents) uses.resize(kMaxRecents);
}

std::vector<const Entry*> frequent(std::span<const EmojiUse> uses, std::size_t n,
                                   std::int64_t now) {
    std::vector<const Entry*> taken;
    if (n == 0) return taken;
    struct Scored {
        double score;
        const Entry* entry;
    };
    std::vector<Scored> scored;
    scored.reserve(uses.size());
    for (const EmojiUse& use : uses) {
        const Entry* entry = find_glyph(use.emoji);
        // Custom emoji and glyphs missing from the table have no entry and take no part in this
        // ranking.
        if (!entry) continue;
        // In floating point, so that no stored time, however far off, overflows; a use in the
        // future counts as one made now.
        const double age =
            std::max(static_cast<double>(now) - static_cast<double>(use.last_used), 0.0);
        // Ten uses, the last one a week ago, score 10 / (1 + 1) = 5 and rank behind six uses made
        // now. The added 1 also keeps a fresh use from dividing by zero.
        scored.push_back({static_cast<double>(use.count) / (age / kSecondsPerWeek + 1.0), entry});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });

    // Bounded by what can actually be taken, so a huge n does not reserve huge memory.
    taken.reserve(std::min(n, scored.size() + kDefaultEmoji.size()));
    // Two tones of one emoji count as the same, compared by the address of their default form. The
    // first to come keeps its place, and it is the candidate itself that is stored, not the
    // default form.
    auto take = [&](const Entry* candidate) {
        const Entry* form = &default_form(*candidate);
        for (const Entry* t : taken)
            if (&default_form(*t) == form) return;
        taken.push_back(candidate);
    };
    for (const Scored& s : scored) {
        // Checked before each take, because a take may add nothing when the emoji is already
        // there.
        if (taken.size() == n) return taken;
        take(s.entry);
    }
    for (const Entry* entry : default_entries()) {
        if (taken.size() == n) return taken;
        if (entry) take(entry);
    }
    return taken;
}

}  // namespace tamsel::ui::emoji
