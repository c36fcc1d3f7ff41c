#pragma once

// Mentions in the composer's text, with no drawing: the chips and their wire form in both
// directions, the ranking of people and groups for the mention menu, and the triggers that open
// the mention and emoji menus at the cursor. All offsets are UTF-8 byte offsets of the
// composer's logical text, in which a chip counts as its label.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/model/user_group.hpp"

namespace tamsel::ui::mentions {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

// A mention inside the text: the text under [start, end) is its label. An id beginning with
// "g:" names a group, any other id a user.
struct Chip {
    std::string id;
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const Chip&, const Chip&) = default;
};

inline constexpr std::string_view kGroupPrefix = "g:";
inline bool is_group(std::string_view id) {
    return id.substr(0, kGroupPrefix.size()) == kGroupPrefix;
}

// The wire text: chips in order of their start (equal starts in the order given) as "<@id>" or
// "<!group:id|label>", the text between them unchanged. A chip that begins inside an earlier
// one or ends past the text is left out and its label goes out as text.
std::string to_wire(std::string_view text, std::vector<Chip> chips);

// Wire text read back: the text shown and the chips to make, in text order.
struct Read {
    std::string text;
    std::vector<Chip> chips;

    friend bool operator==(const Read&, const Read&) = default;
};
// The name of a user for a chip's label, or nothing for a user the caller does not know.
using NameOf = std::function<std::optional<std::string>(const ids::UserId&)>;
Read read_wire(std::string_view wire, const NameOf& name_of);

// Whether the text area takes a chip with this id and label: the id has more than white space,
// the label is not empty and holds no control character and no line or paragraph separator.
bool chip_allowed(std::string_view id, std::string_view label);
// "@" and the name, its control characters and separators turned into spaces so that the chip
// is made whatever the directory holds.
std::string label_of(std::string_view name);

// The full Unicode lower-case mapping (no locale); ASCII takes a fast path.
void lower_into(std::string_view text, std::string& out);
std::string lower(std::string_view text);

// Ranks of the mention menu, smaller first; nothing when the candidate does not match. `lq` is
// the lower-cased query.
std::optional<std::uint8_t> user_rank(std::string_view lq, std::string_view lower_name,
                                      std::string_view lower_handle);
std::optional<std::uint8_t> group_rank(std::string_view lq, std::string_view handle,
                                       std::string_view lower_name);

// Every user but `own` that matches, by rank and then by name byte by byte (a name before the
// longer names it begins), equal keys in the order given.
template <class Users>
std::vector<std::pair<std::uint8_t, const model::User*>> matches(
    std::string_view lq, const Users& users, const std::optional<ids::UserId>& own);
// Every group that matches, by rank and then by handle byte by byte.
template <class Groups>
std::vector<std::pair<std::uint8_t, const model::UserGroup*>> group_matches(std::string_view lq,
                                                                            const Groups& groups);

// One candidate of the mention menu, copied out of the Store.
using Mentionable = std::variant<model::User, model::UserGroup>;

inline constexpr std::size_t kMenuItems = 6;
inline constexpr std::size_t kMenuGroups = 2;
inline constexpr std::size_t kGroupsAfter = 4;

// The menu's candidates for a query (not lower-cased): up to 6 people and 2 groups, the groups
// first when the query begins a kept group's handle, else after the fourth person.
std::vector<Mentionable> candidates(const tamsel_core::store::Store& store, std::string_view query);

// The chip a candidate becomes: the user's id with "@" and the name, or "g:" and the group's id
// with "@" and the handle. The label is `Chip::end` bytes long from 0.
struct NewChip {
    std::string id;
    std::string label;
};
NewChip chip_for(const Mentionable& candidate);

// An open trigger before the cursor: `start` is the offset of "@" or ":", the query follows it
// up to the cursor.
struct Trigger {
    std::size_t start = 0;
    std::string query;

    friend bool operator==(const Trigger&, const Trigger&) = default;
};
inline constexpr std::size_t kMentionQueryMax = 32;
// The last "@" before the cursor, at the start or after white space, followed by up to 32
// bytes without white space.
std::optional<Trigger> mention_trigger(std::string_view text, std::size_t cursor);
// The last ":" before the cursor, at the start or after white space, followed by 2 to 30 ASCII
// letters, digits, "+", "-" or "_".
std::optional<Trigger> emoji_trigger(std::string_view text, std::size_t cursor);

// Whether [start, end) of the text lies on character boundaries.
bool on_boundaries(std::string_view text, std::size_t start, std::size_t end);

// Unicode white space at the code point that ends at or starts at `at`.
bool white_space_before(std::string_view text, std::size_t at);
bool has_white_space(std::string_view text);
// The text without Unicode white space at its end.
std::string_view trim_end(std::string_view text);
bool blank(std::string_view text);

}  // namespace tamsel::ui::mentions

#include "ui/mentions/mentions_sort.hpp"
