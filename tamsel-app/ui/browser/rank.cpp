/*
 * Scores the channels in one loop, then sorts them. A channel is scored by its name first and by
 * its topic only if the name fails; the scores order the list and are dropped when the rows are
 * moved out.
 */
#include "ui/browser/rank.hpp"

#include <algorithm>
#include <cstdint>

#include "ui/directory/rank.hpp"

namespace tamsel::ui::browser {

std::vector<Row> rank(std::string_view query, const std::vector<model::Channel>& channels,
                      const std::unordered_set<ids::ChannelId>& joined) {
    query = directory::trimmed(query);
    struct Scored {
        std::int32_t score;
        Row row;
    };
    std::vector<Scored> scored;
    for (const auto& channel : channels) {
        if (channel.archived) continue;
        Scored s{0, Row{channel, {}, joined.contains(channel.id)}};
        // A name match settles the score even where the topic would do better: name 5 with topic
        // 40 gives 5, not 10.
        if (auto name = fuzzy::score(query, channel.name)) {
            s.score = name->score;
            s.row.ranges = std::move(name->ranges);
        } else if (auto topic = fuzzy::score(query, channel.topic)) {
            // A topic score of 43 counts as 10, below a name match of 11. The ranges stay empty,
            // since the topic's would mark the wrong text.
            s.score = topic->score / 4;  // C++ division rounds toward zero
        } else {
            continue;
        }
        scored.push_back(std::move(s));
    }
    const bool by_name_only = query.empty();
    std::stable_sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
        if (!by_name_only && a.score != b.score) return a.score > b.score;
        return a.row.channel.name < b.row.channel.name;
    });
    std::vector<Row> rows;
    rows.reserve(scored.size());
    for (auto& s : scored) rows.push_back(std::move(s.row));
    return rows;
}

}  // namespace tamsel::ui::browser
