#pragma once

// The engine's in-memory workspace. Plain data: its owner guards it with a reader-writer lock
// and every operation here runs under that lock, takes no lock itself, never fails, never
// blocks and emits nothing; the caller emits the changes after releasing the lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tamsel_core/client/change.hpp"
#include "tamsel_core/store/channel_list.hpp"
#include "tamsel_core/store/entries.hpp"
#include "tamsel_core/store/entry.hpp"
#include "tamsel_proto/events.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/call_state.hpp"
#include "tamsel_proto/model/custom_emoji.hpp"
#include "tamsel_proto/model/hello.hpp"
#include "tamsel_proto/model/inbox.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/saved.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/model/user_group.hpp"
#include "tamsel_proto/msgpack.hpp"
#include "tamsel_proto/result.hpp"
#include "tamsel_proto/rpc/replies.hpp"

namespace tamsel_core::cache {
struct Snapshot;
struct CachedWindow;
}  // namespace tamsel_core::cache

namespace tamsel_core::store {

namespace ids = tamsel_proto::ids;
namespace model = tamsel_proto::model;
using Instant = std::chrono::steady_clock::time_point;

// The seq of an unconfirmed message: it orders after every confirmed one.
inline constexpr std::int64_t kUnconfirmedSeq = std::numeric_limits<std::int64_t>::max();
// Entries a window keeps after an applied event or a page.
inline constexpr std::size_t kWindowCap = 600;
// Bytes of message text and attachments' metadata (weight) a window keeps besides its count,
// so that a server's large messages cannot grow it without bound. Past either, the entries
// at the far end from the page that came go, always keeping the newest one.
inline constexpr std::size_t kWindowBytes = std::size_t{32} << 20;
// Events a stream keeps for later while its window has not loaded or a gap stays open; past
// it, or past a window's byte budget in the messages they carry, the buffer goes, and the
// stream starts afresh from the server.
inline constexpr std::size_t kPendingCap = kWindowCap;
inline constexpr std::size_t kInboxCap = 500;

// Message lists keep confirmed entries ascending by (seq, id bytes) and the user's unconfirmed
// ones after them, in the order they were sent.
using Entries = FrontList<Entry>;

// One channel's loaded messages.
struct Window {
    Entries entries;
    std::int64_t applied_seq = 0;  // last channel event reflected in the entries
    bool has_more_before = false;
    // Newer messages exist on the server, so new ones are counted, not inserted.
    bool has_more_after = false;
    bool loading_before = false;
    bool loading_after = false;
    bool loaded = false;  // a replacing page came since the window was made or dropped
    // Why the last replacing load failed, as the user may read it; none once a page came.
    std::optional<std::string> load_error;
    std::uint32_t unseen_newer = 0;
    std::uint64_t generation = 0;  // one more with every replacing page
    // Events kept for later by sequence number: early ones, and those that came before the
    // first page.
    std::map<std::int64_t, model::Event> pending;
    // At most what the entries weigh, while `entries.stamp()` is `weighed_stamp`: events add what
    // they may weigh to it, and the window is weighed entry by entry only when the bound could
    // pass the budget or after a change the events did not account for.
    std::size_t weight_bound = 0;
    std::uint64_t weighed_stamp = 0;
};

// One open thread, keyed in the store by its root's id.
struct Thread {
    std::optional<model::Message> root;  // none until the first page
    Entries replies;
    ids::ChannelId channel;
    bool has_more = false;
    bool loading = false;
    bool loaded = false;
};

using Threads = std::unordered_map<ids::MessageId, Thread>;

// The user's follow record of one thread, keyed by its root.
struct Follow {
    ids::ChannelId channel;
    std::int64_t last_read_seq = 0;  // only ever raised by a "thread_read" event
    bool following = false;

    friend bool operator==(const Follow&, const Follow&) = default;
};

struct Ring {
    ids::ChannelId channel;
    ids::CallId call;
    ids::UserId from;
    Instant at;

    friend bool operator==(const Ring&, const Ring&) = default;
};

// The last ring that another user stopped.
struct RingStop {
    ids::ChannelId channel;
    ids::UserId by;
    Instant at;

    friend bool operator==(const RingStop&, const RingStop&) = default;
};

// A user typing in a channel, with the arrival of their latest signal. The store never ages
// entries out: readers decide what is recent.
struct Typist {
    ids::UserId user;
    Instant at;

    friend bool operator==(const Typist&, const Typist&) = default;
};

struct Queued {
    ids::ChannelId channel;
    ids::ClientMsgId id;

    friend bool operator==(const Queued&, const Queued&) = default;
};

enum class ApplyOutcome : std::uint8_t {
    Applied,     // at its turn, applied with the buffered events that followed it
    NotApplied,  // already applied, no window, or kept until the window's first page
    Gap,         // beyond the next expected number: the caller schedules a catch-up. When the
                 // buffer outgrew kPendingCap it is empty now: a window is then not loaded any
                 // more, and the user stream needs a fresh hello.
};

enum class PageEdge : std::uint8_t { Replace, Older, Newer };

using EventOrFailure = tamsel_proto::Result<model::Event, tamsel_proto::mp::DecodeError>;
using UserEventOrFailure = tamsel_proto::Result<model::UserEvent, tamsel_proto::mp::DecodeError>;

struct Store {
    std::optional<model::User> me;
    std::unordered_map<ids::UserId, model::User> users;
    ChannelList channels;
    std::unordered_map<ids::ChannelId, Window> windows;
    Threads threads;
    std::unordered_map<ids::MessageId, Follow> follows;
    std::unordered_map<ids::ChannelId, std::vector<Typist>> typing;  // oldest signal first
    std::string workspace;
    std::unordered_map<ids::ChannelId, model::CallState> calls;
    std::vector<model::InboxItem> inbox;  // newest updated_at first
    std::unordered_map<ids::MessageId, model::SavedItem> saved;
    std::unordered_map<std::string, model::Draft> drafts;
    std::map<std::string, model::CustomEmoji> emoji;
    std::unordered_map<ids::GroupId, model::UserGroup> groups;
    std::map<std::int64_t, model::UserEvent> user_pending;
    std::deque<Queued> outbox;
    // Why the server refused a send of the user's, by the message's client id, until the message
    // is sent again; the server's own words where it gave some.
    std::unordered_map<ids::ClientMsgId, std::string> refusals;
    // The user's notification changes of each channel that the server has not answered yet.
    // Until it has answered the last, its news of an earlier one would put back a choice
    // already replaced; the requests reach it in order, so the last choice is what it keeps.
    std::unordered_map<ids::ChannelId, std::uint32_t> notify_unanswered;
    std::int64_t user_seq = 0;
    std::optional<std::uint64_t> people_version;
    std::optional<Ring> ring;
    std::optional<RingStop> ring_stop;
    // While the cached windows are read after a start: the channels opened meanwhile, which load
    // once the windows are in unless the cache held theirs. None at any other time.
    std::optional<std::vector<ids::ChannelId>> restoring;

    std::optional<ids::UserId> me_id() const {
        return me ? std::optional<ids::UserId>(me->id) : std::nullopt;
    }

    // Reading.
    const model::User* user(const ids::UserId& id) const;
    const model::Draft* draft(const ids::ChannelId& channel,
                              const std::optional<ids::MessageId>& root) const;
    auto inbox_open() const {
        return inbox | std::views::filter([](const model::InboxItem& i) { return !i.done; });
    }
    // Whether the signed-in user reacted with the emoji on the first copy of the message held
    // in the channel's window or an open thread.
    bool reacted(const ids::ChannelId& channel, const ids::MessageId& message,
                 std::string_view emoji) const;

    // Windows, entries and channels.
    bool open_window(const ids::ChannelId& channel);
    // Back to its unconfirmed entries, position 0, not loaded, ready for a reload.
    void drop_window(const ids::ChannelId& channel);
    // For a window that no view shows any more: a loaded window at the live end keeps its
    // newest confirmed messages as the cache does, any other goes back to its unconfirmed
    // entries, not loaded, so that opening it loads afresh. Edge loads still running are
    // discarded when they come. False when nothing changed.
    bool release_window(const ids::ChannelId& channel);
    // Forgets a channel the user left, but not its calls or queued sends.
    void purge(const ids::ChannelId& channel);
    void mark(const ids::ChannelId& channel, const ids::ClientMsgId& id, Delivery delivery);
    // The server's copy of a message this client sent.
    void confirm(model::Message message);
    // On every copy of the message in the channel's window and in the open threads.
    void react(const ids::ChannelId& channel, const ids::MessageId& message, std::string_view emoji,
               const ids::UserId& user, bool add);
    void set_pin(const ids::ChannelId& channel, const ids::MessageId& message,
                 const std::optional<model::Pin>& pin);

    // Hello and the home inbox.
    void apply_hello(model::Hello hello);
    void sort_inbox();
    void upsert_inbox(model::InboxItem item);

    // Stream events, strictly in sequence order. A payload that did not decode still takes
    // its turn; it is logged at debug level as "undecodable event".
    ApplyOutcome apply(const ids::ChannelId& channel, std::int64_t seq, EventOrFailure event);
    ApplyOutcome apply_user(std::int64_t seq, UserEventOrFailure event);
    void apply_user_event(model::UserEvent event);
    void drain_user_pending();

    // A pushed signal; the change to emit after the lock is released, none for presence.
    std::optional<client::Change> apply_ephemeral(const model::Ephemeral& signal, Instant now);

    void set_page(const ids::ChannelId& channel, tamsel_proto::rpc::MessagePage page,
                  PageEdge edge);

    // The cached copy: the windows at the live end with their newest confirmed messages, the
    // open inbox and saved items and the workspace's lists, all copied. Nothing of typing,
    // calls, rings, threads or unsent messages.
    cache::Snapshot snapshot() const;
    // Takes a cached copy as the workspace, its windows as loaded at the live end; everything
    // the copy does not hold stays as it is.
    void restore(cache::Snapshot snapshot);
    // Takes the cached windows read after the rest of the copy: a window made meanwhile gets the
    // cached messages before its unsent entries and then the events it kept, unless a page came
    // to it first; the windows of channels no longer listed are left out. The channels whose
    // existing windows changed.
    std::vector<ids::ChannelId> restore_windows(std::vector<cache::CachedWindow> windows);
};

// What a message counts for in a window's budget: its text and the metadata of its files,
// previews and reactions, and the entry that holds it.
std::size_t weight(const model::Message& message);

// The one way a confirmed message enters a list: it takes the place of its unconfirmed copy
// (same client id) and of a confirmed entry with the same seq and id.
void upsert(Entries& list, model::Message message);
void set_reaction(model::Message& message, std::string_view emoji, const ids::UserId& user,
                  bool add);
// On the matching entries, then on the matching roots and replies of every open thread.
void react_in(std::span<Entry> entries, Threads& threads, const ids::MessageId& message,
              std::string_view emoji, const ids::UserId& user, bool add);

// One channel event on the channel's window and the open threads.
void apply_event(Window& window, Threads& threads, model::Event&& event,
                 const std::optional<ids::UserId>& me);
// Applies the buffered events that follow the window's position without a gap.
void drain_pending(Window& window, Threads& threads, const std::optional<ids::UserId>& me);

}  // namespace tamsel_core::store
