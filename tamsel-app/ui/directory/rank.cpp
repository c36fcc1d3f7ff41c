/*
 * Turns a map of users or groups into directory entries ordered for a query. Both rankers trim the
 * query once, score two text fields of each record, drop the records where neither field matched,
 * sort the rest and copy out only their ids. Between scoring and copying they hold pointers into
 * the caller's map, so the map must not change while a ranker runs.
 */
#include "ui/directory/rank.hpp"

#include <algorithm>
#include <optional>

#include "ui/fuzzy/fuzzy.hpp"

namespace tamsel::ui::directory {
namespace {

// No match is kept apart from a low score: scores of 5 and 9 give 9, a 5 beside a miss gives 5,
// and two misses give nullopt, which keeps the record off the list.
std::optional<std::int32_t> better(std::string_view query, std::string_view a, std::string_view b) {
    auto first = fuzzy::score(query, a);
    auto second = fuzzy::score(query, b);
    if (first && second) return std::max(first->score, second->score);
    if (first) return first->score;
    if (second) return second->score;
    return std::nullopt;
}

template <class Record>
struct Scored {
    std::int32_t score;
    const Record* record;
};

template <class Record, class Key>
void sort_scored(std::vector<Scored<Record>>& scored, Key label) {
    std::stable_sort(scored.begin(), scored.end(), [&](const auto& a, const auto& b) {
        if (a.score != b.score) return a.score > b.score;
        return label(*a.record) < label(*b.record);  // byte order: a prefix comes first
    });
}

}  // namespace

// Anything that is not a Person counts as a group, so a third alternative in the variant would
// land under Groups without a compile error.
DirectoryTab tab_of(const DirectoryEntry& entry) {
    return std::holds_alternative<entry::Person>(entry) ? DirectoryTab::People
                                                        : DirectoryTab::Groups;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    // The search from the end must succeed, since a non-blank was already found. For "  ab " first
    // is 2 and last is 3, so the length is 3 - 2 + 1 = 2. The result still points into the
    // caller's text.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::vector<DirectoryEntry> rank_people(std::string_view query,
                                        const std::unordered_map<ids::UserId, model::User>& users) {
    query = trimmed(query);
    std::vector<Scored<model::User>> scored;
    scored.reserve(users.size());
    for (const auto& [id, user] : users)
        if (auto s = better(query, user.name, user.handle)) scored.push_back({*s, &user});
    sort_scored(scored, [](const model::User& u) -> std::string_view { return u.name; });
    std::vector<DirectoryEntry> out;
    out.reserve(scored.size());
    for (const auto& s : scored) out.emplace_back(entry::Person{s.record->id});
    return out;
}

std::vector<DirectoryEntry> rank_groups(
    std::string_view query, const std::unordered_map<ids::GroupId, model::UserGroup>& groups) {
    query = trimmed(query);
    std::vector<Scored<model::UserGroup>> scored;
    scored.reserve(groups.size());
    for (const auto& [id, group] : groups)
        if (auto s = better(query, group.handle, group.name)) scored.push_back({*s, &group});
    sort_scored(scored, [](const model::UserGroup& g) -> std::string_view { return g.handle; });
    std::vector<DirectoryEntry> out;
    out.reserve(scored.size());
    for (const auto& s : scored) out.emplace_back(entry::Group{s.record->id});
    return out;
}

}  // namespace tamsel::ui::directory
