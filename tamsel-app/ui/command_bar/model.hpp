#pragma once

// The command bar's model: the groups of rows for a query, built from a copy of what the bar
// reads of the Store, the selection and what choosing a row does. No widget and no lock here:
// the view takes the snapshot under a short read guard and hands it in, so that every
// keystroke rebuilds from memory the bar owns.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/channel_state.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/fuzzy/fuzzy.hpp"
#include "ui/overlay/overlay.hpp"

namespace tamsel::ui::command_bar {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;

enum class GroupKind : std::uint8_t { Recent, Channels, People, Actions, Messages };

std::string_view title(GroupKind kind);

namespace leading {
struct Icon {
    std::string_view path;
    bool operator==(const Icon&) const = default;
};
struct Avatar {
    ids::UserId user;
    bool operator==(const Avatar&) const = default;
};
}  // namespace leading
using Leading = std::variant<leading::Icon, leading::Avatar>;

namespace target {
struct Select {
    ids::ChannelId channel;
    bool operator==(const Select&) const = default;
};
struct Join {
    ids::ChannelId channel;
    bool operator==(const Join&) const = default;
};
struct OpenWith {
    ids::UserId user;
    bool operator==(const OpenWith&) const = default;
};
struct Show {
    overlay::OverlayKind kind;
    bool operator==(const Show&) const = default;
};
struct Run {
    std::uint8_t command = 0;
    bool operator==(const Run&) const = default;
};
struct Expand {
    GroupKind group = GroupKind::Recent;
    bool operator==(const Expand&) const = default;
};
struct Search {
    std::string query;
    bool operator==(const Search&) const = default;
};
struct GoTo {
    ids::ChannelId channel;
    std::int64_t seq = 0;
    std::optional<ids::MessageId> root;
    bool operator==(const GoTo&) const = default;
};
}  // namespace target
using Target = std::variant<target::Select, target::Join, target::OpenWith, target::Show,
                            target::Run, target::Expand, target::Search, target::GoTo>;

struct Row {
    std::int32_t score = 0;
    std::string label;
    // Byte ranges of `label` matched by the query.
    std::vector<fuzzy::Range> ranges;
    Leading leading;
    std::optional<std::string> detail;
    // The keystroke of the row's shortcut as the key map writes it ("shift-cmd-l").
    std::optional<std::string_view> key;
    Target target;
};

struct Group {
    GroupKind kind = GroupKind::Recent;
    std::vector<Row> rows;
};

// One entry of the action table.
struct Action {
    std::string_view label;
    std::string_view icon;
    Target target;
    std::optional<std::string_view> key;
};

// What the bar reads of the Store, copied.
struct Snapshot {
    struct Conversation {
        model::ChannelState state;
        // names::conversation, worked out once.
        std::string label;
    };
    std::optional<model::User> me;
    std::vector<Conversation> channels;  // the Store's order
    std::unordered_map<ids::ChannelId, std::size_t> index;
    std::unordered_map<ids::UserId, model::User> users;

    // Copies under the caller's read guard.
    static Snapshot of(const tamsel_core::store::Store& store);
    const Conversation* find(const ids::ChannelId& id) const;
    const model::User* user(const ids::UserId& id) const;
    // "#name" for a channel, else the conversation's name; none for a channel not held.
    std::optional<std::string> conversation_name(const ids::ChannelId& id) const;
};

// The entries whose condition holds, in table order.
std::vector<Action> action_table(const Snapshot& snapshot,
                                 const std::optional<ids::ChannelId>& current);
// The rows of the actions whose label matches, in table order; the conversation's name is the
// detail of the actions that act on it.
std::vector<Row> action_rows(std::string_view query, const std::optional<std::string>& conversation,
                             std::span<const Action> table);

class Model {
  public:
    Model(std::optional<ids::ChannelId> current, std::vector<ids::ChannelId> recent);
    // It points into its own snapshot.
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    Model(Model&&) = default;
    Model& operator=(Model&&) = default;

    void set_snapshot(Snapshot snapshot);
    const Snapshot& snapshot() const { return snapshot_; }
    // Keeps the public, unarchived channels the snapshot does not hold.
    void set_joinable(std::vector<model::Channel> channels);
    // The hits of a finished search for `query`.
    void set_hits(std::string query, std::vector<model::Message> hits);

    // Recomputes the groups for the text (trimmed) and clamps the selection.
    void rebuild(std::string_view text);
    // The text changed: groups shown in full collapse, the groups are rebuilt and the first row
    // is selected. Returns the trimmed query when it is long enough to search messages for;
    // otherwise the hits go.
    std::optional<std::string> input_changed(std::string_view text);

    // Each returns whether the selection moved.
    bool step(int delta);
    bool jump_group(bool forward);
    bool select(std::size_t index);
    // What choosing the selected row asks of the window; a row that shows more of its group
    // rebuilds in place and asks nothing.
    std::optional<overlay::OverlayEvent> activate();

    const std::vector<Group>& groups() const { return groups_; }
    std::size_t selected() const { return selected_; }
    std::size_t row_count() const { return count_; }
    const Row* row(std::size_t flat) const;
    const std::string& query() const { return query_; }
    const std::string& searched() const { return searched_; }
    const std::vector<model::Message>& hits() const { return hits_; }
    const std::vector<model::Channel>& joinable() const { return joinable_; }
    // The line of the list to bring into view for the selection, where each group has one
    // title line before its rows: the selected row's own, or its group's title when the row is
    // the first of its group.
    std::size_t selection_line() const;

  private:
    void build_typed(std::vector<Group>& out) const;
    void build_empty(std::vector<Group>& out) const;

    std::optional<ids::ChannelId> current_;
    std::vector<ids::ChannelId> recent_;
    Snapshot snapshot_;
    // The snapshot's people in one order, and every label folded as the matcher compares it:
    // the channels' labels, then each person's name and handle. A label that does not hold the
    // folded query as a subsequence cannot match, and is not scored.
    std::vector<const model::User*> people_;
    std::u32string folded_;
    std::vector<std::size_t> folded_at_;
    std::vector<model::Channel> joinable_;
    std::vector<model::Message> hits_;
    std::string searched_;
    std::unordered_set<GroupKind> expanded_;
    std::string query_;
    std::vector<Group> groups_;
    std::size_t count_ = 0;
    std::size_t selected_ = 0;
};

// The trimmed text, by Unicode white space.
std::string_view trimmed(std::string_view text);
// The number of Unicode scalar values of a UTF-8 text (each malformed byte counts as one).
std::size_t characters(std::string_view text);

}  // namespace tamsel::ui::command_bar
