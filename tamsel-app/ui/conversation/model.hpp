#pragma once

// The conversation's timeline as data: the rows made from the engine's message window (intro,
// day separators, the "NEW" divider, messages), a key per row that tells which rows changed
// between two refreshes, and the record of one conversation view that `refresh` keeps: where
// the divider goes, what was marked read, how many messages came in below the viewport.
// Nothing here draws or calls the engine; `build` reads the Store under its read lock and
// `apply` turns the result into what the list has to do.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/channel.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/user.hpp"
#include "ui/clock/zone.hpp"
#include "ui/message/actions_menu.hpp"
#include "ui/message/message_row.hpp"
#include "ui/rows/row_list.hpp"

namespace tamsel::ui::timeline {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using tamsel_core::store::Delivery;
using Instant = std::chrono::steady_clock::time_point;

// Messages by one author closer together than this (and on one day) share one header.
inline constexpr std::int64_t kGroupMs = 300000;
// A fresh page shows the divider only with at least this many rows from it to the end.
inline constexpr int kDividerRows = 9;

// A person as copied from the directory, shared by every row that shows them; null when the
// directory does not know them.
using Person = std::shared_ptr<const model::User>;
using Face = std::pair<ids::UserId, Person>;

// What the intro at the very beginning shows, copied from the Store when the rows are built.
struct Intro {
    enum class Visual : std::uint8_t { Hash, Lock, Avatar, Users, Pair, None };
    Visual visual = Visual::None;
    // The people of an avatar (one) or of the pair (two); a null user is unknown.
    std::vector<Face> faces;
    std::string title;
    std::string sentence;
    bool add_people = false;  // public and private channels

    friend bool operator==(const Intro&, const Intro&) = default;
};

namespace row {
struct Intro {
    timeline::Intro intro;  // empty when the channel's state is unknown
    bool known = false;
};
struct Day {
    std::string label;
};
struct New {};
struct Message {
    model::Message message;
    Delivery delivery = Delivery::Sent;
    bool show_header = true;
    bool editing = false;
    // Copied when built: the author and, for a system notice, its line of text and its people.
    Person author;
    std::string notice;
    std::vector<Face> notice_faces;
    // The painted row of a message that is not a system notice, made when the rows are built and
    // shared with the next refresh while its key stays the same.
    std::shared_ptr<message::Row> view;

    // The author's display name, "Someone" when unknown.
    std::string author_name() const { return author ? author->name : std::string("Someone"); }
};
}  // namespace row
using Row = std::variant<row::Intro, row::Day, row::New, row::Message>;

// Compares rows between two refreshes. A message keeps its identity from pending to sent (its
// client message id), and its fingerprint covers every field the row draws, so that a row whose
// content changed is replaced and measured again.
struct RowKey {
    std::uint8_t kind = 0;  // 0 intro, 1 day, 2 new, 3 message
    std::uint64_t fingerprint = 0;
    ids::UuidBytes identity{};

    friend bool operator==(const RowKey&, const RowKey&) = default;
    // The key the list measures by.
    rows::RowKey list_key() const;
};

RowKey key_of(const Row& row);

using message::MenuKind;

// One conversation view's state, as the view keeps it from creation on.
struct Conversation {
    ids::ChannelId channel;
    std::optional<std::int64_t> jump_to;
    std::vector<Row> rows;
    std::vector<RowKey> row_keys;
    std::optional<std::pair<ids::MessageId, Instant>> flash;
    std::int64_t divider_seq = 0;
    std::uint64_t generation = 0;
    std::int64_t marked_seq = 0;
    std::optional<ids::MessageId> editing;
    std::uint32_t unseen = 0;
    bool compact = false;
    bool skip_divider = false;
    // Whether a loaded window was shown: a later new generation is the same window loaded anew.
    bool seen_loaded = false;
    bool hold_unread = false;
    std::optional<std::pair<ids::MessageId, MenuKind>> menu;
    // What the clicks of the message rows do; none does nothing.
    std::shared_ptr<const message::Actions> actions;
};

// A new record: the divider and the read mark start at the channel's read position (0 without
// a channel state).
Conversation make_conversation(const tamsel_core::store::Store& store,
                               const ids::ChannelId& channel, bool compact);

// What `build` copied from the Store.
struct Built {
    std::vector<Row> rows;
    bool has_window = false;
    bool loaded = false;
    std::uint64_t generation = 0;
    bool more_after = false;
    std::optional<ids::UserId> me;
};

// Builds the rows of the channel's window. Run under the Store's read lock.
Built build(const tamsel_core::store::Store& store, const Conversation& c,
            const clock::Local& local = clock::Local::system());

// What the list does after a refresh.
struct Keep {
    bool operator==(const Keep&) const = default;
};
struct Reset {
    rows::ScrollTarget target;
    // The list keeps the message at its top where it was, when it is among the new rows; else
    // it goes to the target.
    bool keep_place = false;
    bool operator==(const Reset&) const = default;
};
struct Splice {
    int prefix = 0;
    int removed = 0;
    int inserted = 0;
    bool operator==(const Splice&) const = default;
};
using ListUpdate = std::variant<Keep, Reset, Splice>;

// Takes the built rows into the record. `following` is whether the list follows its end.
ListUpdate apply(Conversation& c, Built built, bool following, Instant now);

// build and apply in one, for callers that hold the Store already.
ListUpdate refresh(Conversation& c, const tamsel_core::store::Store& store, bool following,
                   Instant now, const clock::Local& local = clock::Local::system());

// "Today", "Yesterday", a weekday, "Friday, March 6", "Friday, March 6, 2025".
std::string day_label(const clock::CivilTime& day, const clock::CivilTime& today);

// "under a minute", "5 min", "2 h", "1 h 1 min"; a negative duration counts as none.
std::string huddle_duration(std::int64_t ms);
// "you", "Ana", "Ana and Ben", "Ana, Ben and Cy", "Ana, Ben and 3 others".
std::string participant_list(const std::vector<std::string>& names);

// The line of a huddle notice. Run under the Store's read lock.
std::string huddle_text(const tamsel_core::store::Store& store, const ids::ChannelId& channel,
                        const model::system_event::HuddleEnded& huddle);

// The intro of a channel. Run under the Store's read lock; none without a channel state.
std::optional<Intro> intro_of(const tamsel_core::store::Store& store,
                              const ids::ChannelId& channel);

// The first whitespace-separated word of a name, or the whole name.
std::string first_word(const std::string& name);

}  // namespace tamsel::ui::timeline
