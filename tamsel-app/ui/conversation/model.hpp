#pragma once

// The conversation's timeline as data: the rows made from the engine's message window (intro,
// day separators, the "NEW" divider, messages), a key per row that tells which rows changed
// between two refreshes, and the record of one conversation view that `refresh` keeps: where
// the divider goes, what was marked read, how many messages came in below the viewport.
// Nothing here draws or calls the engine; `build` reads the Store under its read lock and
// `apply` turns the result into what the list has to do.
//
// A refresh rebuilds only what changed: the record remembers the revision of each entry its rows
// were made from, and while nothing else the rows show changed (the people, the channel, the
// day, the custom emoji, the divider's position), `build` makes rows only for entries whose
// revision differs and for their neighbours whose separator or header follows from them. The
// other rows stay as they were, with their painted rows and the layouts these keep.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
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
#include "ui/huddle/marks.hpp"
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
    // Copied when built: the author and, for a system notice, its line of text and the facepile
    // of its people.
    Person author;
    std::string notice;
    huddle::Facepile notice_faces;
    // The painted row of a message that is not a system notice, made when the rows are built and
    // shared with the next refresh while its key stays the same.
    std::shared_ptr<message::Row> view;

    // The author's display name, "Someone" when unknown.
    std::string author_name() const { return author ? author->name : std::string("Someone"); }
};
}  // namespace row
using Row = std::variant<row::Intro, row::Day, row::New, row::Message>;
using HeldRow = std::unique_ptr<Row>;

// The rows of a conversation, each held by handle, so that a refresh that keeps a row neither
// makes it again nor moves it. Read like a vector of rows.
class Rows {
  public:
    using Held = std::vector<HeldRow>;
    class const_iterator {
      public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = const Row*;
        using reference = const Row&;

        const_iterator() = default;
        explicit const_iterator(Held::const_iterator at) : at_(at) {}
        const Row& operator*() const { return **at_; }
        const Row* operator->() const { return at_->get(); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(at_--); }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

      private:
        Held::const_iterator at_;
    };
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    Rows() = default;
    Rows(Rows&&) = default;
    Rows& operator=(Rows&&) = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    std::size_t size() const { return held.size(); }
    bool empty() const { return held.empty(); }
    const Row& operator[](std::size_t i) const { return *held[i]; }
    const Row& back() const { return *held.back(); }
    const_iterator begin() const { return const_iterator(held.begin()); }
    const_iterator end() const { return const_iterator(held.end()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    Held held;
};

// What the message row of one entry was made from: the entry's revision, and where the entry's
// rows (its day separator and the divider, when it has them, then the message) begin.
struct RowSource {
    std::uint64_t revision = 0;
    int first_row = 0;

    friend bool operator==(const RowSource&, const RowSource&) = default;
};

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
    Rows rows;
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
    // Shown again after the person was elsewhere: the next loaded rows open at the "NEW"
    // divider when what is new does not fit on a screen, as a first opening does.
    bool revisit = false;
    // The window's generation when a page around the first unread message was asked for on
    // coming back: its rows are not where the look begins.
    std::optional<std::uint64_t> revisit_stale;
    bool hold_unread = false;
    std::optional<std::pair<ids::MessageId, MenuKind>> menu;
    // What the clicks of the message rows do; none does nothing.
    std::shared_ptr<const message::Actions> actions;
    // One more whenever the people or their groups changed: every row is made again.
    std::uint64_t people = 0;

    // What the rows were made from: one source per entry of the window, the fingerprint of
    // everything else they show (0 before the first build), the message being edited then and
    // the divider's row (-1 when there is none).
    std::vector<RowSource> sources;
    std::uint64_t made_with = 0;
    std::optional<ids::MessageId> made_editing;
    int divider_row = -1;
};

// A new record: the divider and the read mark start at the channel's read position (0 without
// a channel state).
Conversation make_conversation(const tamsel_core::store::Store& store,
                               const ids::ChannelId& channel, bool compact);

// What `build` copied from the Store: all rows, or (`partial`) the rows that replace the record's
// rows [row_prefix, row_prefix + rows_removed) and the sources that replace its sources
// [entry_prefix, entry_prefix + entries_removed).
struct Built {
    std::vector<HeldRow> rows;
    std::vector<RowSource> sources;
    bool partial = false;
    int row_prefix = 0;
    int rows_removed = 0;
    std::size_t entry_prefix = 0;
    std::size_t entries_removed = 0;
    int divider_row = -1;
    std::uint64_t made_with = 0;
    std::optional<ids::MessageId> editing;
    bool has_window = false;
    bool loaded = false;
    std::uint64_t generation = 0;
    bool more_after = false;
    std::optional<ids::UserId> me;
};

// Builds the rows of the channel's window, only those that changed since the record's rows were
// built when it can tell. Run under the Store's read lock.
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
