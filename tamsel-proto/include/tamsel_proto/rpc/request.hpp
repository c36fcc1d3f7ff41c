/*
 * Represents a request as a variant of plain argument structs: the alternative held selects the
 * operation and its members are the arguments. The structs check nothing themselves; numbers and
 * flags start at zero and false, and optionals start unset, so the caller fills in what matters.
 * Anchor and Cursor are shared helpers that say where a message page lies and how far a stream has
 * been applied. A new operation needs its struct with a kOp and also a place in the Request list,
 * without which it cannot be sent as a Request.
 */
#pragma once

// The operations the client asks of the server. Each argument record knows its operation's wire
// name (kOp); the order of the alternatives is the catalogue's order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel_proto/codec.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/channel.hpp"
#include "tamsel_proto/model/dnd_schedule.hpp"
#include "tamsel_proto/model/user.hpp"

namespace tamsel_proto::rpc {

using ids::BookmarkId;
using ids::ChannelId;
using ids::ClientMsgId;
using ids::FileId;
using ids::GroupId;
using ids::MessageId;
using ids::UserId;

// Both enums are carried by op::Search, whose defaults pick Messages and Best.
enum class SearchScope { Messages, Files };
enum class SearchSort { Best, Newest };

// Where a page of messages lies.
namespace anchor {
// Has no sequence number, and as the first alternative it is what a default-constructed Anchor
// holds.
struct Latest {};
// Before, After and Around have the same layout, so only the type tells the direction; pick the
// alternative explicitly, as a bare number does not say which is meant.
struct Before {
    std::int64_t seq = 0;
};
struct After {
    std::int64_t seq = 0;
};
struct Around {
    std::int64_t seq = 0;
};
}  // namespace anchor
using Anchor = std::variant<anchor::Latest, anchor::Before, anchor::After, anchor::Around>;

// A channel and the last event of its stream that the client applied; written as a pair.
struct Cursor {
    ChannelId channel;
    // Names the last event applied, not the next one wanted: a client that has applied events up
    // to 41 sends 41, not 42.
    std::int64_t seq = 0;
};

namespace op {

// As the first alternative of Request, this is what a default-constructed Request holds. kOp is
// static, so it takes no part in aggregate initialisation: the first initialiser goes to done.
struct ListInbox {
    static constexpr std::string_view kOp = "list_inbox";
    bool done = false;
    // Unset means no bound is given, which keeps 0 usable as an ordinary value.
    std::optional<std::int64_t> before;
    // Sixteen bits hold at most 65535; assigning 65536 would wrap to 0. The default is 0 as well,
    // so set a page size explicitly.
    std::uint16_t limit = 0;
};
// The optional flags have three states, so a change to one need not mention the other: read unset
// with done true speaks only of done, while read false is an explicit value.
struct UpdateInbox {
    static constexpr std::string_view kOp = "update_inbox";
    std::vector<std::string> keys;
    std::optional<bool> read;
    std::optional<bool> done;
};
struct SaveMessage {
    static constexpr std::string_view kOp = "save_message";
    ChannelId channel;
    MessageId message;
    std::optional<std::int64_t> remind_at;
};
// Unlike SaveMessage, this names the message without its channel. An unset remind_at carries no
// time, which is distinct from a time of 0.
struct SetReminder {
    static constexpr std::string_view kOp = "set_reminder";
    MessageId message;
    std::optional<std::int64_t> remind_at;
};
// One operation covers both directions through done, and the default is false, so marking
// something complete requires setting it.
struct CompleteSaved {
    static constexpr std::string_view kOp = "complete_saved";
    MessageId message;
    bool done = false;
};
struct Unsave {
    static constexpr std::string_view kOp = "unsave";
    MessageId message;
};
struct ListSaved {
    static constexpr std::string_view kOp = "list_saved";
    bool done = false;
};
// The channel and the optional thread root together say where the draft belongs; without a root it
// belongs to the channel itself.
struct SaveDraft {
    static constexpr std::string_view kOp = "save_draft";
    ChannelId channel;
    std::optional<MessageId> thread_root;
    std::string text;
};
struct ListSent {
    static constexpr std::string_view kOp = "list_sent";
    std::optional<std::int64_t> before;
    std::uint16_t limit = 0;
};
struct ListThreads {
    static constexpr std::string_view kOp = "list_threads";
    std::optional<std::int64_t> before;
    std::uint16_t limit = 0;
};
// Pages by offset, unlike the lists that page by a before value: with a limit of 20, the third
// page starts at offset 40.
struct Search {
    static constexpr std::string_view kOp = "search";
    // Carries the raw text of the search box, not a parsed query.
    std::string query;
    SearchScope scope = SearchScope::Messages;
    SearchSort sort = SearchSort::Best;
    std::uint32_t offset = 0;
    std::uint16_t limit = 0;
    // Signed, because offsets from UTC run both ways.
    std::int32_t utc_offset = 0;
};
struct RemovePreview {
    static constexpr std::string_view kOp = "remove_preview";
    ChannelId channel;
    MessageId message;
    std::string url;
};
// The id is optional here but required in DeleteGroup, so a group without an id yet can be
// expressed. The other members are not optional, so an empty string cannot be told from a value
// left out.
struct SaveGroup {
    static constexpr std::string_view kOp = "save_group";
    std::optional<GroupId> id;
    std::string handle;
    std::string name;
    std::string description;
    std::vector<UserId> members;
};
struct DeleteGroup {
    static constexpr std::string_view kOp = "delete_group";
    GroupId id;
};
struct AddEmoji {
    static constexpr std::string_view kOp = "add_emoji";
    std::string name;
    FileId file;
};
struct RemoveEmoji {
    static constexpr std::string_view kOp = "remove_emoji";
    std::string name;
};
// Pinning and unpinning share this operation; pin defaults to false, so forgetting to set it sends
// the unpin form.
struct PinMessage {
    static constexpr std::string_view kOp = "pin_message";
    ChannelId channel;
    MessageId message;
    bool pin = false;
};
struct ListPins {
    static constexpr std::string_view kOp = "list_pins";
    ChannelId channel;
};
struct AddBookmark {
    static constexpr std::string_view kOp = "add_bookmark";
    ChannelId channel;
    std::string url;
    std::string title;
};
// The url and title are plain strings, not optionals as in UpdateChannel, so both are sent even
// when only one changes; fill the other with its current value.
struct UpdateBookmark {
    static constexpr std::string_view kOp = "update_bookmark";
    ChannelId channel;
    BookmarkId id;
    std::string url;
    std::string title;
};
struct RemoveBookmark {
    static constexpr std::string_view kOp = "remove_bookmark";
    ChannelId channel;
    BookmarkId id;
};
// Left untouched, the anchor is Latest; set Before, After or Around with a sequence number to page
// elsewhere.
struct ListMessages {
    static constexpr std::string_view kOp = "list_messages";
    ChannelId channel;
    Anchor anchor;
    std::uint16_t limit = 0;
};
struct SendMessage {
    static constexpr std::string_view kOp = "send_message";
    ChannelId channel;
    // A distinct type from MessageId: it names the client's own sending, while the message id
    // belongs to the stored message.
    ClientMsgId client_msg_id;
    std::string text;
    std::optional<MessageId> thread_root;
    // Has meaning alongside thread_root; with no root the message is already addressed to the
    // channel.
    bool also_in_channel = false;
    std::vector<FileId> files;
};
struct EditMessage {
    static constexpr std::string_view kOp = "edit_message";
    ChannelId channel;
    MessageId id;
    std::string text;
};
struct DeleteMessage {
    static constexpr std::string_view kOp = "delete_message";
    ChannelId channel;
    MessageId id;
};
struct AddReaction {
    static constexpr std::string_view kOp = "add_reaction";
    ChannelId channel;
    MessageId message;
    std::string emoji;
};
struct RemoveReaction {
    static constexpr std::string_view kOp = "remove_reaction";
    ChannelId channel;
    MessageId message;
    std::string emoji;
};
// Pages forward from after_seq, in contrast to the before bound of ListThreads, which lists
// threads rather than the replies in one.
struct ListThread {
    static constexpr std::string_view kOp = "list_thread";
    ChannelId channel;
    MessageId root;
    std::optional<std::int64_t> after_seq;
    std::uint16_t limit = 0;
};
struct FollowThread {
    static constexpr std::string_view kOp = "follow_thread";
    ChannelId channel;
    MessageId root;
    bool follow = false;
};
// Differs from MarkRead by the root, which confines the position to a single thread.
struct MarkThreadRead {
    static constexpr std::string_view kOp = "mark_thread_read";
    ChannelId channel;
    MessageId root;
    std::int64_t seq = 0;
};
struct MarkRead {
    static constexpr std::string_view kOp = "mark_read";
    ChannelId channel;
    std::int64_t seq = 0;
};
// Has the same members as MarkRead, so only the alternative chosen separates the two; mixing them
// up still compiles.
struct MarkUnread {
    static constexpr std::string_view kOp = "mark_unread";
    ChannelId channel;
    std::int64_t seq = 0;
};
// Covers several channels in one request, each with its own position; SyncUser needs just one
// number because it follows a single stream.
struct Sync {
    static constexpr std::string_view kOp = "sync";
    std::vector<Cursor> cursors;
};
struct SyncUser {
    static constexpr std::string_view kOp = "sync_user";
    std::int64_t after = 0;
};
// Takes no arguments, so the held alternative is the whole request.
struct ListChannels {
    static constexpr std::string_view kOp = "list_channels";
};
struct CreateChannel {
    static constexpr std::string_view kOp = "create_channel";
    std::string name;
    std::string topic;
    // The trailing underscore is needed because private is a C++ keyword, as new is for
    // ChangePassword::new_.
    bool private_ = false;  // "private" on the wire
    std::vector<UserId> members;
};
struct JoinChannel {
    static constexpr std::string_view kOp = "join_channel";
    ChannelId channel;
};
struct ListMembers {
    static constexpr std::string_view kOp = "list_members";
    ChannelId channel;
};
struct LeaveChannel {
    static constexpr std::string_view kOp = "leave_channel";
    ChannelId channel;
};
struct AddMembers {
    static constexpr std::string_view kOp = "add_members";
    ChannelId channel;
    std::vector<UserId> users;
};
struct RemoveMember {
    static constexpr std::string_view kOp = "remove_member";
    ChannelId channel;
    UserId user;
};
// Optionals separate leaving a field out from setting it to an empty string: a topic of "" is a
// value, an unset topic is not.
struct UpdateChannel {
    static constexpr std::string_view kOp = "update_channel";
    ChannelId channel;
    std::optional<std::string> name;
    std::optional<std::string> topic;
};
struct ArchiveChannel {
    static constexpr std::string_view kOp = "archive_channel";
    ChannelId channel;
};
struct OpenConversation {
    static constexpr std::string_view kOp = "open_conversation";
    std::vector<UserId> users;
};
struct JoinCall {
    static constexpr std::string_view kOp = "join_call";
    ChannelId channel;
};
struct DeclineCall {
    static constexpr std::string_view kOp = "decline_call";
    ChannelId channel;
};
struct UpdateProfile {
    static constexpr std::string_view kOp = "update_profile";
    std::optional<std::string> name;
    std::optional<std::string> status_text;
};
// Sends the emoji and text as a whole, while UpdateProfile can leave its members out; only until
// may be unset.
struct SetStatus {
    static constexpr std::string_view kOp = "set_status";
    std::string emoji;
    std::string text;
    std::optional<std::int64_t> until;
};
struct PauseNotifications {
    static constexpr std::string_view kOp = "pause_notifications";
    std::optional<std::int64_t> until;
};
// An unset schedule expresses having none, so no special DndSchedule value is needed for that.
struct SetDndSchedule {
    static constexpr std::string_view kOp = "set_dnd_schedule";
    std::optional<model::DndSchedule> schedule;
};
struct SetTimeZone {
    static constexpr std::string_view kOp = "set_time_zone";
    std::string time_zone;
};
struct SetNotify {
    static constexpr std::string_view kOp = "set_notify";
    ChannelId channel;
    // The empty braces value-initialise the enum to the enumerator value 0, so the member is never
    // indeterminate; set it deliberately all the same.
    model::NotifyLevel level{};
    bool muted = false;
};
struct ChangePassword {
    static constexpr std::string_view kOp = "change_password";
    // Both passwords use mp::Secret instead of std::string; keep that type when copying them into
    // other structures.
    mp::Secret current;
    mp::Secret new_;  // "new" on the wire
};
struct CreateInvite {
    static constexpr std::string_view kOp = "create_invite";
    std::optional<std::string> email;
    // Value-initialised to 0 like the one in SetRole, so an omitted role is still a definite one;
    // choose it explicitly.
    model::Role role{};
    std::uint16_t days = 0;
    std::uint16_t max_uses = 0;
};
struct SetRole {
    static constexpr std::string_view kOp = "set_role";
    UserId user;
    model::Role role{};
};
struct DeactivateUser {
    static constexpr std::string_view kOp = "deactivate_user";
    UserId user;
};

}  // namespace op

using Request = std::variant<
    op::ListInbox, op::UpdateInbox, op::SaveMessage, op::SetReminder, op::CompleteSaved, op::Unsave,
    op::ListSaved, op::SaveDraft, op::ListSent, op::ListThreads, op::Search, op::RemovePreview,
    op::SaveGroup, op::DeleteGroup, op::AddEmoji, op::RemoveEmoji, op::PinMessage, op::ListPins,
    op::AddBookmark, op::UpdateBookmark, op::RemoveBookmark, op::ListMessages, op::SendMessage,
    op::EditMessage, op::DeleteMessage, op::AddReaction, op::RemoveReaction, op::ListThread,
    op::FollowThread, op::MarkThreadRead, op::MarkRead, op::MarkUnread, op::Sync, op::SyncUser,
    op::ListChannels, op::CreateChannel, op::JoinChannel, op::ListMembers, op::LeaveChannel,
    op::AddMembers, op::RemoveMember, op::UpdateChannel, op::ArchiveChannel, op::OpenConversation,
    op::JoinCall, op::DeclineCall, op::UpdateProfile, op::SetStatus, op::PauseNotifications,
    op::SetDndSchedule, op::SetTimeZone, op::SetNotify, op::ChangePassword, op::CreateInvite,
    op::SetRole, op::DeactivateUser>;

// The operation's wire name, such as "mark_read".
std::string_view op_name(const Request& request);

}  // namespace tamsel_proto::rpc
