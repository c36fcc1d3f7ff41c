#pragma once

// The directory's ranking of people and groups: what a query and a tab list, best first.

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/model/user_group.hpp"

namespace tamsel::ui::directory {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

enum class DirectoryTab : std::uint8_t { People, Groups };

namespace entry {
struct Person {
    ids::UserId id;
    bool operator==(const Person&) const = default;
};
struct Group {
    ids::GroupId id;
    bool operator==(const Group&) const = default;
};
}  // namespace entry
using DirectoryEntry = std::variant<entry::Person, entry::Group>;

DirectoryTab tab_of(const DirectoryEntry& entry);

// Everyone whose name or handle matches, by the better of the two scores, then by name bytes;
// equal pairs keep the map's order.
std::vector<DirectoryEntry> rank_people(std::string_view query,
                                        const std::unordered_map<ids::UserId, model::User>& users);
// Groups by the better of handle and name, then by handle bytes.
std::vector<DirectoryEntry> rank_groups(
    std::string_view query, const std::unordered_map<ids::GroupId, model::UserGroup>& groups);

// The query without white space at its ends.
std::string_view trimmed(std::string_view text);

}  // namespace tamsel::ui::directory
