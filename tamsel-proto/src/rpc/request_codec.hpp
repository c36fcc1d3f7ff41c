/*
 * Describes to the MessagePack templates how request operations are encoded. A Record
 * specialisation pairs the wire keys of an argument struct with pointers to its members, UnitEnum
 * lists the names of an enumeration's values, and Adjacent lays out a variant as a tag plus
 * content. The request description at the end ties these together: the operation's wire name
 * becomes the tag and its struct supplies the arguments. A new operation with arguments therefore
 * needs both a Record and an entry in that list. A renamed member stops the build, whereas a
 * changed key string compiles and alters what is sent.
 */
#pragma once

// How requests are written; only the encoder of client frames needs this.

#include "tamsel_proto/record.hpp"
#include "tamsel_proto/rpc/request.hpp"
#include "tamsel_proto/tagged.hpp"

namespace tamsel_proto::mp {

template <>
struct UnitEnum<rpc::SearchScope> {
    static constexpr std::string_view kName = "SearchScope";
    // The array size is written out, so a third name without a larger size does not compile, while
    // a larger size without a name compiles and leaves an empty string at the end.
    static constexpr std::array<std::string_view, 2> kVariants = {"messages", "files"};
};

template <>
struct UnitEnum<rpc::SearchSort> {
    static constexpr std::string_view kName = "SearchSort";
    static constexpr std::array<std::string_view, 2> kVariants = {"best", "newest"};
};

// An anchor is a position name under "at" and, except for the latest position, a number under
// "seq": Before with seq 42 pairs "before" with 42.
template <>
struct Adjacent<rpc::Anchor> {
    static constexpr std::string_view kName = "Anchor";
    static constexpr std::string_view kTag = "at";
    static constexpr std::string_view kContent = "seq";
    // A tuple, because the descriptors refer to different types and could not share one array.
    // Latest is a unit and has no member to point to; the others name the one member that becomes
    // the content.
    static constexpr auto kVariants =
        std::tuple{unit<rpc::anchor::Latest>("latest", "Latest"),
                   newtype<rpc::anchor::Before>("before", "Before", &rpc::anchor::Before::seq),
                   newtype<rpc::anchor::After>("after", "After", &rpc::anchor::After::seq),
                   newtype<rpc::anchor::Around>("around", "Around", &rpc::anchor::Around::seq)};
};

// A cursor is a pair, written positionally; the description serves its diagnostic form.
template <>
struct Record<rpc::Cursor> {
    static constexpr std::string_view kName = "Cursor";
    // The order matches the write function below. Keep the two alike, so that the diagnostic form
    // and the encoded pair show the members in the same order.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::Cursor::channel), required("seq", &rpc::Cursor::seq)};
};

// Written by hand so that a cursor takes the positional form and not keyed fields. An explicit
// specialisation must be declared before the first use that would instantiate the template, so it
// belongs ahead of the descriptions that may contain a cursor.
template <>
struct Codec<rpc::Cursor> {
    static void write(Writer& w, const rpc::Cursor& c) {
        // The count must equal the number of values written after it. It is emitted as the byte
        // 0x92; the channel comes next and the sequence number last, and position is all that
        // tells a reader which is which.
        w.array(2);
        Codec<ids::ChannelId>::write(w, c.channel);
        // The signed call still gives values of zero or more the unsigned forms: 5 is the byte 05,
        // and 300 becomes CD 01 2C.
        w.sint(c.seq);
    }
};

template <>
struct Record<rpc::op::ListInbox> {
    static constexpr std::string_view kName = "ListInbox";
    // The before and limit keys recur in ListSent and ListThreads; here done is sent with them.
    static constexpr auto kFields = std::tuple{required("done", &rpc::op::ListInbox::done),
                                               required("before", &rpc::op::ListInbox::before),
                                               required("limit", &rpc::op::ListInbox::limit)};
};

template <>
struct Record<rpc::op::UpdateInbox> {
    static constexpr std::string_view kName = "UpdateInbox";
    // The read and done values stand beside keys and not inside them, so one request has a single
    // value of each for whatever keys it names.
    static constexpr auto kFields = std::tuple{required("keys", &rpc::op::UpdateInbox::keys),
                                               required("read", &rpc::op::UpdateInbox::read),
                                               required("done", &rpc::op::UpdateInbox::done)};
};

template <>
struct Record<rpc::op::SaveMessage> {
    static constexpr std::string_view kName = "SaveMessage";
    // Saving names the channel as well as the message, whereas SetReminder, CompleteSaved and
    // Unsave send no channel.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::SaveMessage::channel),
                   required("message", &rpc::op::SaveMessage::message),
                   required("remind_at", &rpc::op::SaveMessage::remind_at)};
};

template <>
struct Record<rpc::op::SetReminder> {
    static constexpr std::string_view kName = "SetReminder";
    // SaveMessage uses the same remind_at key, so a change of spelling has to be made in both
    // records.
    static constexpr auto kFields =
        std::tuple{required("message", &rpc::op::SetReminder::message),
                   required("remind_at", &rpc::op::SetReminder::remind_at)};
};

template <>
struct Record<rpc::op::CompleteSaved> {
    static constexpr std::string_view kName = "CompleteSaved";
    // The done state is sent as a value and is not part of the operation name, so the request list
    // has no separate operation for the opposite state.
    static constexpr auto kFields =
        std::tuple{required("message", &rpc::op::CompleteSaved::message),
                   required("done", &rpc::op::CompleteSaved::done)};
};

template <>
struct Record<rpc::op::Unsave> {
    static constexpr std::string_view kName = "Unsave";
    // Even a single argument is sent under its key and not as a bare id, because the operation is
    // listed as a struct variant.
    static constexpr auto kFields = std::tuple{required("message", &rpc::op::Unsave::message)};
};

template <>
struct Record<rpc::op::ListSaved> {
    static constexpr std::string_view kName = "ListSaved";
    // Unlike ListInbox, this listing sends neither before nor limit.
    static constexpr auto kFields = std::tuple{required("done", &rpc::op::ListSaved::done)};
};

template <>
struct Record<rpc::op::SaveDraft> {
    static constexpr std::string_view kName = "SaveDraft";
    // The channel and thread_root form the same pair from which Draft::key_for builds a draft's
    // key, so the request needs no separate draft id.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::SaveDraft::channel),
                   required("thread_root", &rpc::op::SaveDraft::thread_root),
                   required("text", &rpc::op::SaveDraft::text)};
};

template <>
struct Record<rpc::op::ListSent> {
    static constexpr std::string_view kName = "ListSent";
    // Names no channel, like ListThreads; ListMessages in contrast takes a channel and finds its
    // place with an anchor.
    static constexpr auto kFields = std::tuple{required("before", &rpc::op::ListSent::before),
                                               required("limit", &rpc::op::ListSent::limit)};
};

template <>
struct Record<rpc::op::ListThreads> {
    static constexpr std::string_view kName = "ListThreads";
    // Easily confused with ListThread, which names one thread by channel and root. This one sends
    // neither of those keys.
    static constexpr auto kFields = std::tuple{required("before", &rpc::op::ListThreads::before),
                                               required("limit", &rpc::op::ListThreads::limit)};
};

template <>
struct Record<rpc::op::Search> {
    static constexpr std::string_view kName = "Search";
    // Paging here goes by offset and limit, not by the before key of the other listings. The
    // utc_offset goes along with the query, so the request states an offset itself and does not
    // name a zone.
    static constexpr auto kFields =
        std::tuple{required("query", &rpc::op::Search::query),
                   required("scope", &rpc::op::Search::scope),
                   required("sort", &rpc::op::Search::sort),
                   required("offset", &rpc::op::Search::offset),
                   required("limit", &rpc::op::Search::limit),
                   required("utc_offset", &rpc::op::Search::utc_offset)};
};

template <>
struct Record<rpc::op::RemovePreview> {
    static constexpr std::string_view kName = "RemovePreview";
    // A preview is addressed by channel, message and url together; the request has no id for the
    // preview itself.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::RemovePreview::channel),
                   required("message", &rpc::op::RemovePreview::message),
                   required("url", &rpc::op::RemovePreview::url)};
};

template <>
struct Record<rpc::op::SaveGroup> {
    static constexpr std::string_view kName = "SaveGroup";
    // The request list has no separate operations for creating and updating a group. SaveGroup
    // sends the id along with the group's other members, and DeleteGroup names the group under the
    // same id key.
    static constexpr auto kFields = std::tuple{
        required("id", &rpc::op::SaveGroup::id), required("handle", &rpc::op::SaveGroup::handle),
        required("name", &rpc::op::SaveGroup::name),
        required("description", &rpc::op::SaveGroup::description),
        required("members", &rpc::op::SaveGroup::members)};
};

template <>
struct Record<rpc::op::DeleteGroup> {
    static constexpr std::string_view kName = "DeleteGroup";
    static constexpr auto kFields = std::tuple{required("id", &rpc::op::DeleteGroup::id)};
};

template <>
struct Record<rpc::op::AddEmoji> {
    static constexpr std::string_view kName = "AddEmoji";
    // The name is also what RemoveEmoji sends to address an emoji, so both records must keep the
    // same key.
    static constexpr auto kFields = std::tuple{required("name", &rpc::op::AddEmoji::name),
                                               required("file", &rpc::op::AddEmoji::file)};
};

template <>
struct Record<rpc::op::RemoveEmoji> {
    static constexpr std::string_view kName = "RemoveEmoji";
    static constexpr auto kFields = std::tuple{required("name", &rpc::op::RemoveEmoji::name)};
};

template <>
struct Record<rpc::op::PinMessage> {
    static constexpr std::string_view kName = "PinMessage";
    // Pinning and unpinning share this operation, with pin as the wanted state; reactions have one
    // operation for each direction instead.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::PinMessage::channel),
                                               required("message", &rpc::op::PinMessage::message),
                                               required("pin", &rpc::op::PinMessage::pin)};
};

template <>
struct Record<rpc::op::ListPins> {
    static constexpr std::string_view kName = "ListPins";
    // ListMembers, JoinChannel, LeaveChannel, ArchiveChannel, JoinCall and DeclineCall have this
    // same single key, so their arguments look alike and the operation name is what tells them
    // apart.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::ListPins::channel)};
};

template <>
struct Record<rpc::op::AddBookmark> {
    static constexpr std::string_view kName = "AddBookmark";
    // No id is sent when a bookmark is added; UpdateBookmark and RemoveBookmark both send one.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::AddBookmark::channel),
                                               required("url", &rpc::op::AddBookmark::url),
                                               required("title", &rpc::op::AddBookmark::title)};
};

template <>
struct Record<rpc::op::UpdateBookmark> {
    static constexpr std::string_view kName = "UpdateBookmark";
    // Has the three keys of AddBookmark plus the id of the bookmark to change.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::UpdateBookmark::channel),
                   required("id", &rpc::op::UpdateBookmark::id),
                   required("url", &rpc::op::UpdateBookmark::url),
                   required("title", &rpc::op::UpdateBookmark::title)};
};

template <>
struct Record<rpc::op::RemoveBookmark> {
    static constexpr std::string_view kName = "RemoveBookmark";
    // DeleteMessage has the same two keys, but there the id is a message's. The operation name
    // gives the id its meaning.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::RemoveBookmark::channel),
                   required("id", &rpc::op::RemoveBookmark::id)};
};

template <>
struct Record<rpc::op::ListMessages> {
    static constexpr std::string_view kName = "ListMessages";
    // The anchor is a tagged value of its own, so its "at" and "seq" keys are nested under
    // "anchor" and do not stand beside limit.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::ListMessages::channel),
                                               required("anchor", &rpc::op::ListMessages::anchor),
                                               required("limit", &rpc::op::ListMessages::limit)};
};

template <>
struct Record<rpc::op::SendMessage> {
    static constexpr std::string_view kName = "SendMessage";
    // The message is identified by client_msg_id here, while EditMessage and DeleteMessage use id.
    // The thread goes under thread_root, as in SaveDraft, but the operations on a thread itself
    // call that key root.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::SendMessage::channel),
                   required("client_msg_id", &rpc::op::SendMessage::client_msg_id),
                   required("text", &rpc::op::SendMessage::text),
                   required("thread_root", &rpc::op::SendMessage::thread_root),
                   required("also_in_channel", &rpc::op::SendMessage::also_in_channel),
                   required("files", &rpc::op::SendMessage::files)};
};

template <>
struct Record<rpc::op::EditMessage> {
    static constexpr std::string_view kName = "EditMessage";
    // The message is under id here and in DeleteMessage, but under message in the records for
    // reactions, pins, previews and saved messages. A record copied from one group to the other
    // would send the wrong key.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::EditMessage::channel),
                                               required("id", &rpc::op::EditMessage::id),
                                               required("text", &rpc::op::EditMessage::text)};
};

template <>
struct Record<rpc::op::DeleteMessage> {
    static constexpr std::string_view kName = "DeleteMessage";
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::DeleteMessage::channel),
                   required("id", &rpc::op::DeleteMessage::id)};
};

template <>
struct Record<rpc::op::AddReaction> {
    static constexpr std::string_view kName = "AddReaction";
    // RemoveReaction lists the same three keys, so a change to one record usually has to be made
    // in the other.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::AddReaction::channel),
                                               required("message", &rpc::op::AddReaction::message),
                                               required("emoji", &rpc::op::AddReaction::emoji)};
};

template <>
struct Record<rpc::op::RemoveReaction> {
    static constexpr std::string_view kName = "RemoveReaction";
    // The emoji is needed for removal too, since channel and message alone would not say which
    // reaction is meant.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::RemoveReaction::channel),
                   required("message", &rpc::op::RemoveReaction::message),
                   required("emoji", &rpc::op::RemoveReaction::emoji)};
};

template <>
struct Record<rpc::op::ListThread> {
    static constexpr std::string_view kName = "ListThread";
    // The position is given as after_seq, where ListThreads has before and SyncUser has after; the
    // three keys are not interchangeable.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::ListThread::channel),
                   required("root", &rpc::op::ListThread::root),
                   required("after_seq", &rpc::op::ListThread::after_seq),
                   required("limit", &rpc::op::ListThread::limit)};
};

template <>
struct Record<rpc::op::FollowThread> {
    static constexpr std::string_view kName = "FollowThread";
    // The follow value carries the wanted state, as pin does in PinMessage, so the request list
    // has no separate operation for unfollowing.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::FollowThread::channel),
                                               required("root", &rpc::op::FollowThread::root),
                                               required("follow", &rpc::op::FollowThread::follow)};
};

template <>
struct Record<rpc::op::MarkThreadRead> {
    static constexpr std::string_view kName = "MarkThreadRead";
    // Adds root to the two keys of MarkRead, which tells a position in one thread from a position
    // in the channel.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::MarkThreadRead::channel),
                   required("root", &rpc::op::MarkThreadRead::root),
                   required("seq", &rpc::op::MarkThreadRead::seq)};
};

template <>
struct Record<rpc::op::MarkRead> {
    static constexpr std::string_view kName = "MarkRead";
    // MarkUnread has identical keys. If the two operations were mixed up, nothing in the arguments
    // would show it.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::MarkRead::channel),
                                               required("seq", &rpc::op::MarkRead::seq)};
};

template <>
struct Record<rpc::op::MarkUnread> {
    static constexpr std::string_view kName = "MarkUnread";
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::MarkUnread::channel),
                                               required("seq", &rpc::op::MarkUnread::seq)};
};

template <>
struct Record<rpc::op::Sync> {
    static constexpr std::string_view kName = "Sync";
    // The record itself is keyed, while an rpc::Cursor within it goes through the handwritten
    // codec above and becomes an array of two.
    static constexpr auto kFields = std::tuple{required("cursors", &rpc::op::Sync::cursors)};
};

template <>
struct Record<rpc::op::SyncUser> {
    static constexpr std::string_view kName = "SyncUser";
    // A single after value takes the place of the cursors that Sync sends.
    static constexpr auto kFields = std::tuple{required("after", &rpc::op::SyncUser::after)};
};

template <>
struct Record<rpc::op::CreateChannel> {
    static constexpr std::string_view kName = "CreateChannel";
    // The key "private" is a C++ keyword, so the member has to be called private_. The key string
    // must stay without the underscore, or the name on the wire changes.
    static constexpr auto kFields =
        std::tuple{required("name", &rpc::op::CreateChannel::name),
                   required("topic", &rpc::op::CreateChannel::topic),
                   required("private", &rpc::op::CreateChannel::private_),
                   required("members", &rpc::op::CreateChannel::members)};
};

template <>
struct Record<rpc::op::JoinChannel> {
    static constexpr std::string_view kName = "JoinChannel";
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::JoinChannel::channel)};
};

template <>
struct Record<rpc::op::ListMembers> {
    static constexpr std::string_view kName = "ListMembers";
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::ListMembers::channel)};
};

template <>
struct Record<rpc::op::LeaveChannel> {
    static constexpr std::string_view kName = "LeaveChannel";
    // Names no user, unlike RemoveMember, which also sends the user to take out.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::LeaveChannel::channel)};
};

template <>
struct Record<rpc::op::AddMembers> {
    static constexpr std::string_view kName = "AddMembers";
    // The key is users here and user in RemoveMember; one letter separates them, and the compiler
    // does not check the strings.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::AddMembers::channel),
                                               required("users", &rpc::op::AddMembers::users)};
};

template <>
struct Record<rpc::op::RemoveMember> {
    static constexpr std::string_view kName = "RemoveMember";
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::RemoveMember::channel),
                                               required("user", &rpc::op::RemoveMember::user)};
};

template <>
struct Record<rpc::op::UpdateChannel> {
    static constexpr std::string_view kName = "UpdateChannel";
    // Of the keys in CreateChannel, just name and topic return here. Members are changed through
    // AddMembers and RemoveMember, and no record for an existing channel sends "private".
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::UpdateChannel::channel),
                   required("name", &rpc::op::UpdateChannel::name),
                   required("topic", &rpc::op::UpdateChannel::topic)};
};

template <>
struct Record<rpc::op::ArchiveChannel> {
    static constexpr std::string_view kName = "ArchiveChannel";
    // Carries no flag for the opposite state, in contrast to PinMessage and FollowThread.
    static constexpr auto kFields =
        std::tuple{required("channel", &rpc::op::ArchiveChannel::channel)};
};

template <>
struct Record<rpc::op::OpenConversation> {
    static constexpr std::string_view kName = "OpenConversation";
    // No channel is sent: the users are all that the request says about the conversation.
    static constexpr auto kFields =
        std::tuple{required("users", &rpc::op::OpenConversation::users)};
};

template <>
struct Record<rpc::op::JoinCall> {
    static constexpr std::string_view kName = "JoinCall";
    // A call is addressed through its channel; neither this record nor DeclineCall has a key for a
    // call id.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::JoinCall::channel)};
};

template <>
struct Record<rpc::op::DeclineCall> {
    static constexpr std::string_view kName = "DeclineCall";
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::DeclineCall::channel)};
};

template <>
struct Record<rpc::op::UpdateProfile> {
    static constexpr std::string_view kName = "UpdateProfile";
    // The status text is under status_text here but under text in SetStatus, which sends an emoji
    // and an until value with it.
    static constexpr auto kFields =
        std::tuple{required("name", &rpc::op::UpdateProfile::name),
                   required("status_text", &rpc::op::UpdateProfile::status_text)};
};

template <>
struct Record<rpc::op::SetStatus> {
    static constexpr std::string_view kName = "SetStatus";
    static constexpr auto kFields = std::tuple{required("emoji", &rpc::op::SetStatus::emoji),
                                               required("text", &rpc::op::SetStatus::text),
                                               required("until", &rpc::op::SetStatus::until)};
};

template <>
struct Record<rpc::op::PauseNotifications> {
    static constexpr std::string_view kName = "PauseNotifications";
    // SetStatus has an until key as well, but there it belongs to the status and not to the pause.
    static constexpr auto kFields =
        std::tuple{required("until", &rpc::op::PauseNotifications::until)};
};

template <>
struct Record<rpc::op::SetDndSchedule> {
    static constexpr std::string_view kName = "SetDndSchedule";
    // The schedule goes out as one value under a single key, so changing one part of it means
    // sending the whole schedule again.
    static constexpr auto kFields =
        std::tuple{required("schedule", &rpc::op::SetDndSchedule::schedule)};
};

template <>
struct Record<rpc::op::SetTimeZone> {
    static constexpr std::string_view kName = "SetTimeZone";
    // In the model code, local_clock tries the user's time_zone first and turns to the device's
    // zone when the zone database does not know that name.
    static constexpr auto kFields =
        std::tuple{required("time_zone", &rpc::op::SetTimeZone::time_zone)};
};

template <>
struct Record<rpc::op::SetNotify> {
    static constexpr std::string_view kName = "SetNotify";
    // Since level and muted are separate keys, a request that mutes a channel still states a
    // level.
    static constexpr auto kFields = std::tuple{required("channel", &rpc::op::SetNotify::channel),
                                               required("level", &rpc::op::SetNotify::level),
                                               required("muted", &rpc::op::SetNotify::muted)};
};

template <>
struct Record<rpc::op::ChangePassword> {
    static constexpr std::string_view kName = "ChangePassword";
    // As with "private", the key "new" is a C++ keyword and the member is therefore new_. The key
    // on the wire has no underscore.
    static constexpr auto kFields =
        std::tuple{required("current", &rpc::op::ChangePassword::current),
                   required("new", &rpc::op::ChangePassword::new_)};
};

template <>
struct Record<rpc::op::CreateInvite> {
    static constexpr std::string_view kName = "CreateInvite";
    // There is no user key: an invite is described by email and role, while SetRole pairs the role
    // key with a user.
    static constexpr auto kFields =
        std::tuple{required("email", &rpc::op::CreateInvite::email),
                   required("role", &rpc::op::CreateInvite::role),
                   required("days", &rpc::op::CreateInvite::days),
                   required("max_uses", &rpc::op::CreateInvite::max_uses)};
};

template <>
struct Record<rpc::op::SetRole> {
    static constexpr std::string_view kName = "SetRole";
    static constexpr auto kFields = std::tuple{required("user", &rpc::op::SetRole::user),
                                               required("role", &rpc::op::SetRole::role)};
};

template <>
struct Record<rpc::op::DeactivateUser> {
    static constexpr std::string_view kName = "DeactivateUser";
    // Sends the user alone, and the request list has no operation for the reverse.
    static constexpr auto kFields = std::tuple{required("user", &rpc::op::DeactivateUser::user)};
};

// A request is {"op": name, "args": arguments}; "list_channels" carries no arguments.
template <>
struct Adjacent<rpc::Request> {
    static constexpr std::string_view kName = "Request";
    // These keys differ from the anchor's, so a ListMessages request has "op" and "args" on the
    // outside and the anchor's "at" and "seq" further in.
    static constexpr std::string_view kTag = "op";
    static constexpr std::string_view kContent = "args";
    // The wire name comes from the operation's own kOp, while the second string is spelled out
    // here and has to be kept in step by hand. ListChannels is the one unit entry and has no
    // Record; the struct variants each have theirs above. An operation with a Record but no entry
    // here could not be described as a request.
    static constexpr auto kVariants = std::tuple{
        struct_variant<rpc::op::ListInbox>(rpc::op::ListInbox::kOp, "ListInbox"),
        struct_variant<rpc::op::UpdateInbox>(rpc::op::UpdateInbox::kOp, "UpdateInbox"),
        struct_variant<rpc::op::SaveMessage>(rpc::op::SaveMessage::kOp, "SaveMessage"),
        struct_variant<rpc::op::SetReminder>(rpc::op::SetReminder::kOp, "SetReminder"),
        struct_variant<rpc::op::CompleteSaved>(rpc::op::CompleteSaved::kOp, "CompleteSaved"),
        struct_variant<rpc::op::Unsave>(rpc::op::Unsave::kOp, "Unsave"),
        struct_variant<rpc::op::ListSaved>(rpc::op::ListSaved::kOp, "ListSaved"),
        struct_variant<rpc::op::SaveDraft>(rpc::op::SaveDraft::kOp, "SaveDraft"),
        struct_variant<rpc::op::ListSent>(rpc::op::ListSent::kOp, "ListSent"),
        struct_variant<rpc::op::ListThreads>(rpc::op::ListThreads::kOp, "ListThreads"),
        struct_variant<rpc::op::Search>(rpc::op::Search::kOp, "Search"),
        struct_variant<rpc::op::RemovePreview>(rpc::op::RemovePreview::kOp, "RemovePreview"),
        struct_variant<rpc::op::SaveGroup>(rpc::op::SaveGroup::kOp, "SaveGroup"),
        struct_variant<rpc::op::DeleteGroup>(rpc::op::DeleteGroup::kOp, "DeleteGroup"),
        struct_variant<rpc::op::AddEmoji>(rpc::op::AddEmoji::kOp, "AddEmoji"),
        struct_variant<rpc::op::RemoveEmoji>(rpc::op::RemoveEmoji::kOp, "RemoveEmoji"),
        struct_variant<rpc::op::PinMessage>(rpc::op::PinMessage::kOp, "PinMessage"),
        struct_variant<rpc::op::ListPins>(rpc::op::ListPins::kOp, "ListPins"),
        struct_variant<rpc::op::AddBookmark>(rpc::op::AddBookmark::kOp, "AddBookmark"),
        struct_variant<rpc::op::UpdateBookmark>(rpc::op::UpdateBookmark::kOp, "UpdateBookmark"),
        struct_variant<rpc::op::RemoveBookmark>(rpc::op::RemoveBookmark::kOp, "RemoveBookmark"),
        struct_variant<rpc::op::ListMessages>(rpc::op::ListMessages::kOp, "ListMessages"),
        struct_variant<rpc::op::SendMessage>(rpc::op::SendMessage::kOp, "SendMessage"),
        struct_variant<rpc::op::EditMessage>(rpc::op::EditMessage::kOp, "EditMessage"),
        struct_variant<rpc::op::DeleteMessage>(rpc::op::DeleteMessage::kOp, "DeleteMessage"),
        struct_variant<rpc::op::AddReaction>(rpc::op::AddReaction::kOp, "AddReaction"),
        struct_variant<rpc::op::RemoveReaction>(rpc::op::RemoveReaction::kOp, "RemoveReaction"),
        struct_variant<rpc::op::ListThread>(rpc::op::ListThread::kOp, "ListThread"),
        struct_variant<rpc::op::FollowThread>(rpc::op::FollowThread::kOp, "FollowThread"),
        struct_variant<rpc::op::MarkThreadRead>(rpc::op::MarkThreadRead::kOp, "MarkThreadRead"),
        struct_variant<rpc::op::MarkRead>(rpc::op::MarkRead::kOp, "MarkRead"),
        struct_variant<rpc::op::MarkUnread>(rpc::op::MarkUnread::kOp, "MarkUnread"),
        struct_variant<rpc::op::Sync>(rpc::op::Sync::kOp, "Sync"),
        struct_variant<rpc::op::SyncUser>(rpc::op::SyncUser::kOp, "SyncUser"),
        unit<rpc::op::ListChannels>(rpc::op::ListChannels::kOp, "ListChannels"),
        struct_variant<rpc::op::CreateChannel>(rpc::op::CreateChannel::kOp, "CreateChannel"),
        struct_variant<rpc::op::JoinChannel>(rpc::op::JoinChannel::kOp, "JoinChannel"),
        struct_variant<rpc::op::ListMembers>(rpc::op::ListMembers::kOp, "ListMembers"),
        struct_variant<rpc::op::LeaveChannel>(rpc::op::LeaveChannel::kOp, "LeaveChannel"),
        struct_variant<rpc::op::AddMembers>(rpc::op::AddMembers::kOp, "AddMembers"),
        struct_variant<rpc::op::RemoveMember>(rpc::op::RemoveMember::kOp, "RemoveMember"),
        struct_variant<rpc::op::UpdateChannel>(rpc::op::UpdateChannel::kOp, "UpdateChannel"),
        struct_variant<rpc::op::ArchiveChannel>(rpc::op::ArchiveChannel::kOp, "ArchiveChannel"),
        struct_variant<rpc::op::OpenConversation>(rpc::op::OpenConversation::kOp,
                                                  "OpenConversation"),
        struct_variant<rpc::op::JoinCall>(rpc::op::JoinCall::kOp, "JoinCall"),
        struct_variant<rpc::op::DeclineCall>(rpc::op::DeclineCall::kOp, "DeclineCall"),
        struct_variant<rpc::op::UpdateProfile>(rpc::op::UpdateProfile::kOp, "UpdateProfile"),
        struct_variant<rpc::op::SetStatus>(rpc::op::SetStatus::kOp, "SetStatus"),
        struct_variant<rpc::op::PauseNotifications>(rpc::op::PauseNotifications::kOp,
                                                    "PauseNotifications"),
        struct_variant<rpc::op::SetDndSchedule>(rpc::op::SetDndSchedule::kOp, "SetDndSchedule"),
        struct_variant<rpc::op::SetTimeZone>(rpc::op::SetTimeZone::kOp, "SetTimeZone"),
        struct_variant<rpc::op::SetNotify>(rpc::op::SetNotify::kOp, "SetNotify"),
        struct_variant<rpc::op::ChangePassword>(rpc::op::ChangePassword::kOp, "ChangePassword"),
        struct_variant<rpc::op::CreateInvite>(rpc::op::CreateInvite::kOp, "CreateInvite"),
        struct_variant<rpc::op::SetRole>(rpc::op::SetRole::kOp, "SetRole"),
        struct_variant<rpc::op::DeactivateUser>(rpc::op::DeactivateUser::kOp, "DeactivateUser")};
};

}  // namespace tamsel_proto::mp
