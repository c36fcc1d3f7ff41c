/*
 * Scores each user against the query twice, by name and by handle, keeps those where either
 * matches, then sorts the scored rows and returns them without their scores.
 */
#include "ui/people/rank.hpp"

#include <algorithm>
#include <cstdint>

#include "ui/directory/rank.hpp"

namespace tamsel::ui::people {

std::vector<Row> rank(std::string_view query,
                      const std::unordered_map<ids::UserId, model::User>& users,
                      const std::optional<ids::UserId>& me, const std::vector<ids::UserId>& picked,
                      const std::unordered_set<ids::UserId>& members) {
    query = directory::trimmed(query);
    const std::unordered_set<ids::UserId> skip(picked.begin(), picked.end());
    struct Scored {
        std::int32_t score;
        Row row;
    };
    std::vector<Scored> scored;
    scored.reserve(users.size());
    for (const auto& [id, user] : users) {
        // With no signed-in id, only the picked people are left out.
        if ((me && id == *me) || skip.contains(id)) continue;
        auto name = fuzzy::score(query, user.name);
        auto handle = fuzzy::score(query, user.handle);
        if (!name && !handle) continue;
        Scored s{0, Row{user, {}, members.contains(id)}};
        // The handle wins only with a strictly higher score, so 5 against 5 takes the name. In the
        // else branch `handle` is set, because a user with neither match was skipped above.
        if (name && !(handle && handle->score > name->score)) {
            s.score = name->score;
            s.row.ranges = std::move(name->ranges);
        } else {
            s.score = handle->score;
        }
        scored.push_back(std::move(s));
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        // Membership outranks the score: a member at 90 still comes after a non-member at 10.
        if (a.row.member != b.row.member) return !a.row.member;
        if (a.score != b.score) return a.score > b.score;
        return a.row.user.name < b.row.user.name;
    });
    std::vector<Row> rows;
    rows.reserve(scored.size());
    for (auto& s : scored) rows.push_back(std::move(s.row));
    return rows;
}

}  // namespace tamsel::ui::people
