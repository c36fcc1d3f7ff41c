/*
 * Declares the pushed events as plain structs gathered into three variants, then describes them to
 * the codec and the diagnostic printer in constexpr tables. An alternative takes one of two
 * routes: one that wraps a single model object is a newtype entry pointing at that member, while
 * one with fields of its own is a struct_variant entry and needs a Record listing them. Envelope
 * decodes its payload into Event or UserEvent; it has no accessor for Ephemeral. A new event has
 * to be added to its variant, to the matching Adjacent table and, for a struct entry, to the
 * Record lists.
 */
#pragma once

// The events the server pushes: a channel's stream (Event), the user's own stream (UserEvent)
// and unstored pushes (Ephemeral). All three are {"k": tag, "v": payload}.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/bookmark.hpp"
#include "tamsel_proto/model/call_state.hpp"
#include "tamsel_proto/model/channel.hpp"
#include "tamsel_proto/model/channel_state.hpp"
#include "tamsel_proto/model/custom_emoji.hpp"
#include "tamsel_proto/model/inbox.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/model/saved.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/model/user_group.hpp"
#include "tamsel_proto/tagged.hpp"

namespace tamsel_proto::model {

namespace event {
// Holds the same content as MessageUpdated but stays a type of its own, since visitors and the
// printer's table lookup tell alternatives apart by type.
struct MessageCreated {
    Message message;
};
struct MessageUpdated {
    Message message;
};
// Carries the id and nothing of the message, so a handler has to find the message in what it
// already holds.
struct MessageDeleted {
    ids::MessageId id;
};
struct ReactionAdded {
    ids::MessageId message;
    std::string emoji;
    ids::UserId user;
};
struct ReactionRemoved {
    ids::MessageId message;
    std::string emoji;
    ids::UserId user;
};
struct ChannelUpdated {
    Channel channel;
};
// The channel is not in the event: for one that came in an Envelope, the stream there names it. A
// handler given the Event alone cannot tell which channel the user belongs to now.
struct MemberAdded {
    ids::UserId user;
};
struct MemberRemoved {
    ids::UserId user;
};
struct Pinned {
    ids::MessageId message;
    Pin pin;
    // The initialiser matters because the struct has no constructor: without it a
    // default-initialised Pinned would hold an indeterminate count. Id members need none, as Id
    // initialises its own bytes.
    std::uint32_t count = 0;
};
struct Unpinned {
    ids::MessageId message;
    std::uint32_t count = 0;
};
// Carries a list, not a single bookmark, so an empty vector is a valid value; it prints as
// `BookmarksChanged { bookmarks: [] }`.
struct BookmarksChanged {
    std::vector<Bookmark> bookmarks;
};
}  // namespace event

using Event = std::variant<event::MessageCreated, event::MessageUpdated, event::MessageDeleted,
                           event::ReactionAdded, event::ReactionRemoved, event::ChannelUpdated,
                           event::MemberAdded, event::MemberRemoved, event::Pinned, event::Unpinned,
                           event::BookmarksChanged>;

namespace user_event {
struct ChannelJoined {
    ChannelState state;
};
// Names its channel itself, unlike the events of a channel's stream, because the user's own stream
// identifies only the user.
struct ChannelLeft {
    ids::ChannelId channel;
};
struct ReadState {
    ids::ChannelId channel;
    // Has the same signed 64-bit type as Envelope::seq, so the two compare without a sign
    // conversion.
    std::int64_t last_read_seq = 0;
    std::uint32_t unread = 0;
    std::uint32_t mentions = 0;
};
struct ThreadFollow {
    ids::ChannelId channel;
    ids::MessageId root;
    bool following = false;
};
// Identifies the thread by its root message alone. Unlike ThreadFollow it gives no channel, so
// code that needs one has to get it from the root.
struct ThreadRead {
    ids::MessageId root;
    std::int64_t last_read_seq = 0;
};
struct Profile {
    User user;
};
struct Inbox {
    InboxItem item;
};
struct InboxRemoved {
    std::string key;
};
struct Saved {
    SavedItem item;
};
struct Unsaved {
    ids::MessageId message;
};
struct Notify {
    ids::ChannelId channel;
    // The empty braces value-initialise the level, so that a default-constructed Notify does not
    // hold an indeterminate one.
    NotifyLevel level{};
    bool muted = false;
};
struct DraftStored {
    Draft draft;
};
struct DraftCleared {
    std::string key;
};
}  // namespace user_event

using UserEvent =
    std::variant<user_event::ChannelJoined, user_event::ChannelLeft, user_event::ReadState,
                 user_event::ThreadFollow, user_event::ThreadRead, user_event::Profile,
                 user_event::Inbox, user_event::InboxRemoved, user_event::Saved,
                 user_event::Unsaved, user_event::Notify, user_event::DraftStored,
                 user_event::DraftCleared>;

namespace ephemeral {
struct Typing {
    ids::ChannelId channel;
    ids::UserId user;
};
struct Presence {
    ids::UserId user;
    bool active = false;
};
// Brings the whole user together with the active flag, where Presence brings the flag and an id
// only; a handler that keeps the flag has to take it from both.
struct UserUpdated {
    User user;
    bool active = false;
};
struct Call {
    CallState state;
};
struct CallEnded {
    ids::ChannelId channel;
    ids::CallId call;
};
struct Ring {
    ids::ChannelId channel;
    ids::CallId call;
    ids::UserId from;
};
// `by` is optional, so a handler must test it before reading the user.
struct RingStopped {
    ids::ChannelId channel;
    ids::CallId call;
    std::optional<ids::UserId> by;
};
// Carries the full group. Ephemeral has no separate alternative for a group's creation, so a
// handler should accept a group it does not hold yet.
struct GroupChanged {
    UserGroup group;
};
struct GroupRemoved {
    ids::GroupId id;
};
struct EmojiAdded {
    CustomEmoji emoji;
};
struct EmojiRemoved {
    std::string name;
};
}  // namespace ephemeral

using Ephemeral =
    std::variant<ephemeral::Typing, ephemeral::Presence, ephemeral::UserUpdated, ephemeral::Call,
                 ephemeral::CallEnded, ephemeral::Ring, ephemeral::RingStopped,
                 ephemeral::GroupChanged, ephemeral::GroupRemoved, ephemeral::EmojiAdded,
                 ephemeral::EmojiRemoved>;

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

// Writes the Record specialisation for one struct. The alias R lets each field be given as
// `&R::id` without the long qualified name, and the variadic part passes the commas between fields
// through to std::tuple. It must be used inside this namespace, where Record, required and
// optional_defaulted are found, and the caller's semicolon ends the struct.
#define TAMSEL_FIELDS(Type, Name, ...)                           \
    template <>                                                  \
    struct Record<Type> {                                        \
        using R = Type;                                          \
        static constexpr std::string_view kName = Name;          \
        static constexpr auto kFields = std::tuple{__VA_ARGS__}; \
    }

// Only the structs behind struct_variant entries are listed. MessageCreated, MessageUpdated and
// ChannelUpdated have no Record, because their newtype entries lead straight to the wrapped
// member. The quoted field names are independent of the C++ ones, so renaming a member does not
// change its string.
TAMSEL_FIELDS(model::event::MessageDeleted, "MessageDeleted", required("id", &R::id));
TAMSEL_FIELDS(model::event::ReactionAdded, "ReactionAdded", required("message", &R::message),
              required("emoji", &R::emoji), required("user", &R::user));
TAMSEL_FIELDS(model::event::ReactionRemoved, "ReactionRemoved", required("message", &R::message),
              required("emoji", &R::emoji), required("user", &R::user));
TAMSEL_FIELDS(model::event::MemberAdded, "MemberAdded", required("user", &R::user));
TAMSEL_FIELDS(model::event::MemberRemoved, "MemberRemoved", required("user", &R::user));
TAMSEL_FIELDS(model::event::Pinned, "Pinned", required("message", &R::message),
              required("pin", &R::pin), required("count", &R::count));
TAMSEL_FIELDS(model::event::Unpinned, "Unpinned", required("message", &R::message),
              required("count", &R::count));
TAMSEL_FIELDS(model::event::BookmarksChanged, "BookmarksChanged",
              required("bookmarks", &R::bookmarks));

TAMSEL_FIELDS(model::user_event::ChannelLeft, "ChannelLeft", required("channel", &R::channel));
TAMSEL_FIELDS(model::user_event::ReadState, "ReadState", required("channel", &R::channel),
              required("last_read_seq", &R::last_read_seq), required("unread", &R::unread),
              required("mentions", &R::mentions));
TAMSEL_FIELDS(model::user_event::ThreadFollow, "ThreadFollow", required("channel", &R::channel),
              required("root", &R::root), required("following", &R::following));
TAMSEL_FIELDS(model::user_event::ThreadRead, "ThreadRead", required("root", &R::root),
              required("last_read_seq", &R::last_read_seq));
TAMSEL_FIELDS(model::user_event::InboxRemoved, "InboxRemoved", required("key", &R::key));
TAMSEL_FIELDS(model::user_event::Unsaved, "Unsaved", required("message", &R::message));
TAMSEL_FIELDS(model::user_event::Notify, "Notify", required("channel", &R::channel),
              required("level", &R::level), required("muted", &R::muted));
TAMSEL_FIELDS(model::user_event::DraftCleared, "DraftCleared", required("key", &R::key));

TAMSEL_FIELDS(model::ephemeral::Typing, "Typing", required("channel", &R::channel),
              required("user", &R::user));
TAMSEL_FIELDS(model::ephemeral::Presence, "Presence", required("user", &R::user),
              required("active", &R::active));
TAMSEL_FIELDS(model::ephemeral::UserUpdated, "UserUpdated", required("user", &R::user),
              required("active", &R::active));
TAMSEL_FIELDS(model::ephemeral::CallEnded, "CallEnded", required("channel", &R::channel),
              required("call", &R::call));
TAMSEL_FIELDS(model::ephemeral::Ring, "Ring", required("channel", &R::channel),
              required("call", &R::call), required("from", &R::from));
// The only field list here with an optional_defaulted entry; every other field is required. With
// no user set, the printer gives `RingStopped { channel: ChannelId(…), call: CallId(…), by: None
// }`, and with one the last field reads `by: Some(UserId(…))`.
TAMSEL_FIELDS(model::ephemeral::RingStopped, "RingStopped", required("channel", &R::channel),
              required("call", &R::call), optional_defaulted("by", &R::by));
TAMSEL_FIELDS(model::ephemeral::GroupRemoved, "GroupRemoved", required("id", &R::id));
TAMSEL_FIELDS(model::ephemeral::EmojiRemoved, "EmojiRemoved", required("name", &R::name));

#undef TAMSEL_FIELDS

// Every alternative of the variant needs an entry, as the printer visits them all and looks each
// up by type. The entry's kind decides the form: MessageDeleted prints as `MessageDeleted { id:
// MessageId(…) }`, while MessageCreated prints as `MessageCreated(…)` around the message itself,
// with no field name.
template <>
struct Adjacent<model::Event> {
    static constexpr std::string_view kName = "Event";
    static constexpr std::string_view kTag = "k";
    static constexpr std::string_view kContent = "v";
    // A lambda called on the spot, because a namespace alias such as `e` may be declared in a
    // function body but not in a class.
    static constexpr auto kVariants = [] {
        namespace e = model::event;
        return std::tuple{
            newtype<e::MessageCreated>("message_created", "MessageCreated",
                                       &e::MessageCreated::message),
            newtype<e::MessageUpdated>("message_updated", "MessageUpdated",
                                       &e::MessageUpdated::message),
            struct_variant<e::MessageDeleted>("message_deleted", "MessageDeleted"),
            struct_variant<e::ReactionAdded>("reaction_added", "ReactionAdded"),
            struct_variant<e::ReactionRemoved>("reaction_removed", "ReactionRemoved"),
            newtype<e::ChannelUpdated>("channel_updated", "ChannelUpdated",
                                       &e::ChannelUpdated::channel),
            struct_variant<e::MemberAdded>("member_added", "MemberAdded"),
            struct_variant<e::MemberRemoved>("member_removed", "MemberRemoved"),
            struct_variant<e::Pinned>("pinned", "Pinned"),
            struct_variant<e::Unpinned>("unpinned", "Unpinned"),
            struct_variant<e::BookmarksChanged>("bookmarks_changed", "BookmarksChanged")};
    }();
};

template <>
struct Adjacent<model::UserEvent> {
    static constexpr std::string_view kName = "UserEvent";
    static constexpr std::string_view kTag = "k";
    static constexpr std::string_view kContent = "v";
    // The first string of an entry is the tag, the second the name used in diagnostics, and
    // neither has to match the struct. DraftStored shows this: its tag is "draft" and it prints as
    // `Draft(…)`.
    static constexpr auto kVariants = [] {
        namespace e = model::user_event;
        return std::tuple{
            newtype<e::ChannelJoined>("channel_joined", "ChannelJoined", &e::ChannelJoined::state),
            struct_variant<e::ChannelLeft>("channel_left", "ChannelLeft"),
            struct_variant<e::ReadState>("read_state", "ReadState"),
            struct_variant<e::ThreadFollow>("thread_follow", "ThreadFollow"),
            struct_variant<e::ThreadRead>("thread_read", "ThreadRead"),
            newtype<e::Profile>("profile", "Profile", &e::Profile::user),
            newtype<e::Inbox>("inbox", "Inbox", &e::Inbox::item),
            struct_variant<e::InboxRemoved>("inbox_removed", "InboxRemoved"),
            newtype<e::Saved>("saved", "Saved", &e::Saved::item),
            struct_variant<e::Unsaved>("unsaved", "Unsaved"),
            struct_variant<e::Notify>("notify", "Notify"),
            newtype<e::DraftStored>("draft", "Draft", &e::DraftStored::draft),
            struct_variant<e::DraftCleared>("draft_cleared", "DraftCleared")};
    }();
};

// Uses the same tag and content keys as the other two tables, so those keys alone do not tell
// which variant a value belongs to; the reader has to choose the type beforehand.
template <>
struct Adjacent<model::Ephemeral> {
    static constexpr std::string_view kName = "Ephemeral";
    static constexpr std::string_view kTag = "k";
    static constexpr std::string_view kContent = "v";
    static constexpr auto kVariants = [] {
        namespace e = model::ephemeral;
        return std::tuple{
            struct_variant<e::Typing>("typing", "Typing"),
            struct_variant<e::Presence>("presence", "Presence"),
            struct_variant<e::UserUpdated>("user_updated", "UserUpdated"),
            newtype<e::Call>("call", "Call", &e::Call::state),
            struct_variant<e::CallEnded>("call_ended", "CallEnded"),
            struct_variant<e::Ring>("ring", "Ring"),
            struct_variant<e::RingStopped>("ring_stopped", "RingStopped"),
            newtype<e::GroupChanged>("group_changed", "GroupChanged", &e::GroupChanged::group),
            struct_variant<e::GroupRemoved>("group_removed", "GroupRemoved"),
            newtype<e::EmojiAdded>("emoji_added", "EmojiAdded", &e::EmojiAdded::emoji),
            struct_variant<e::EmojiRemoved>("emoji_removed", "EmojiRemoved")};
    }();
};

}  // namespace tamsel_proto::mp

// These stand after the tables and field lists, since an explicit specialisation must be declared
// before the first use that would instantiate it. Being outside the namespaces, they spell the
// types in full.
TAMSEL_PROTO_ADJACENT_ONCE(tamsel_proto::model::Event);
TAMSEL_PROTO_ADJACENT_ONCE(tamsel_proto::model::UserEvent);
TAMSEL_PROTO_ADJACENT_ONCE(tamsel_proto::model::Ephemeral);
