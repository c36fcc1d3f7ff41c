/*
 * Builds the picker's frequent list in two stages: registered custom emoji are scored and cut to
 * their quota, then standard emoji fill the places left. The scored items are views into the
 * stored uses, and become owned names only when the picks are made.
 */
#include "ui/emoji/picks.hpp"

#include <algorithm>

namespace tamsel::ui::emoji {

std::vector<Pick> frequent_picks(std::span<const EmojiUse> uses, std::int64_t now,
                                 const Registry& registry) {
    struct Scored {
        double score;
        std::string_view text;
    };
    std::vector<Scored> customs;
    for (const EmojiUse& use : uses) {
        if (!registry.is_custom(use.emoji)) continue;
        const double weeks =
            static_cast<double>(std::max<std::int64_t>(now - use.last_used, 0)) / 86400.0 / 7.0;
        // Six uses, the last of them two weeks ago, score 6 / (2 + 1) = 2, level with two uses
        // made just now.
        customs.push_back({static_cast<double>(use.count) / (weeks + 1.0), use.emoji});
    }
    std::stable_sort(customs.begin(), customs.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    if (customs.size() > kFrequentCustoms) customs.resize(kFrequentCustoms);

    std::vector<Pick> picks;
    picks.reserve(kFrequentPicks);
    for (const Scored& s : customs) {
        std::string_view name = s.text;
        while (!name.empty() && name.front() == ':') name.remove_prefix(1);
        while (!name.empty() && name.back() == ':') name.remove_suffix(1);
        picks.emplace_back(std::in_place_type<pick::Custom>, std::string(name));
    }
    // Unused custom places go to standard emoji: two customs leave 18 - 2 = 16. The custom quota
    // is below the total, so the subtraction cannot wrap.
    for (const Entry* entry : frequent(uses, kFrequentPicks - picks.size(), now))
        picks.emplace_back(std::in_place_type<pick::Emoji>, entry);
    return picks;
}

}  // namespace tamsel::ui::emoji
