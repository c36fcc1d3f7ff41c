/*
 * Filters users or groups by a lower-cased query and returns rank and pointer pairs in menu order.
 * Both templates unwrap items through record_of, lower-case names into a reused buffer, rank them
 * and stable-sort the matches. The pointers lead into the caller's range, so that range must
 * outlive the result and keep its elements in place.
 */
#pragma once

// The ranking templates of mentions.hpp, over any range of users or of (id, user) pairs.

#include <algorithm>
#include <type_traits>

namespace tamsel::ui::mentions {
namespace detail {

// The result is a reference into the range, not a copy, which lets the templates below keep its
// address.
template <class T>
const auto& record_of(const T& item) {
    if constexpr (requires { item.second; })
        return item.second;
    else
        return item;
}

}  // namespace detail

template <class Users>
std::vector<std::pair<std::uint8_t, const model::User*>> matches(
    std::string_view lq, const Users& users, const std::optional<ids::UserId>& own) {
    std::vector<std::pair<std::uint8_t, const model::User*>> out;
    std::string name;
    std::string handle;
    for (const auto& item : users) {
        const model::User& user = detail::record_of(item);
        if (own && user.id == *own) continue;
        std::optional<std::uint8_t> rank;
        if (lq.empty()) {
            rank = user_rank(lq, {}, {});
        } else {
            // The handle is lower-cased only when the name does not begin with the query, which
            // spares that work for rank 0 matches.
            lower_into(user.name, name);
            // A name that begins with the query ranks first whatever the handle is.
            if (name.compare(0, lq.size(), lq) == 0) {
                rank = 0;
            } else {
                lower_into(user.handle, handle);
                rank = user_rank(lq, name, handle);
            }
        }
        if (rank) out.emplace_back(*rank, &user);
    }
    // Names compare in their stored case, so within one rank "Zoe" comes before "adam" (0x5A
    // before 0x61).
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second->name < b.second->name;
    });
    return out;
}

template <class Groups>
std::vector<std::pair<std::uint8_t, const model::UserGroup*>> group_matches(std::string_view lq,
                                                                            const Groups& groups) {
    std::vector<std::pair<std::uint8_t, const model::UserGroup*>> out;
    std::string name;
    for (const auto& item : groups) {
        const model::UserGroup& group = detail::record_of(item);
        if (!lq.empty()) lower_into(group.name, name);
        if (auto rank = group_rank(lq, group.handle, name)) out.emplace_back(*rank, &group);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second->handle < b.second->handle;
    });
    return out;
}

}  // namespace tamsel::ui::mentions
