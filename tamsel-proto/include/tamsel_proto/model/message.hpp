#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/file.hpp"
#include "tamsel_proto/model/system_event.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

// One emoji on a message with the people who reacted with it, in the order given.
struct Reaction {
    std::string emoji;  // a Unicode emoji sequence, or a custom emoji's name between colons
    std::vector<ids::UserId> users;

    friend bool operator==(const Reaction&, const Reaction&);
};

struct Pin {
    ids::UserId by;
    std::int64_t at = 0;

    friend bool operator==(const Pin&, const Pin&);
};

// One message of a channel or thread as the server states it. Times are milliseconds since
// the Unix epoch.
struct Message {
    TAMSEL_PROTO_SPECIAL_MEMBERS(Message);
    ids::MessageId id;
    ids::ChannelId channel;
    std::int64_t seq = 0;
    ids::UserId author;
    std::string text;  // message markup
    std::int64_t created_at = 0;
    std::optional<std::int64_t> edited_at;
    std::optional<ids::MessageId> thread_root;
    std::uint32_t reply_count = 0;
    // Lets the sender replace its pending copy with the stored message.
    std::optional<ids::ClientMsgId> client_msg_id;
    std::vector<Reaction> reactions;
    // A thread reply without it stays out of the channel's timeline.
    bool also_in_channel = false;
    bool deleted = false;
    std::vector<FileInfo> files;
    std::optional<SystemEvent> system;
    std::optional<std::int64_t> last_reply_at;
    std::optional<Pin> pinned;
    std::vector<LinkPreview> previews;

    friend bool operator==(const Message&, const Message&);
};

// One thread of the thread list: its root, its replies (the latest last) and how many are
// unread. Only ever read.
struct ThreadSummary {
    Message root;
    std::vector<Message> replies;
    std::uint32_t unread = 0;

    friend bool operator==(const ThreadSummary&, const ThreadSummary&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::Reaction> {
    using S = model::Reaction;
    static constexpr std::string_view kName = "Reaction";
    static constexpr auto kFields =
        std::tuple{required("emoji", &S::emoji), required("users", &S::users)};
};

template <>
struct Record<model::Pin> {
    using S = model::Pin;
    static constexpr std::string_view kName = "Pin";
    static constexpr auto kFields = std::tuple{required("by", &S::by), required("at", &S::at)};
};

// The array form needs the elements up to `client_msg_id`, nil standing for none; the
// fields after it may be left off.
template <>
struct Record<model::Message> {
    using S = model::Message;
    static constexpr std::string_view kName = "Message";
    static constexpr auto kFields = std::tuple{
        required("id", &S::id),
        required("channel", &S::channel),
        required("seq", &S::seq),
        required("author", &S::author),
        required("text", &S::text),
        required("created_at", &S::created_at),
        optional("edited_at", &S::edited_at),
        optional("thread_root", &S::thread_root),
        required("reply_count", &S::reply_count),
        optional("client_msg_id", &S::client_msg_id),
        defaulted("reactions", &S::reactions),
        defaulted("also_in_channel", &S::also_in_channel),
        defaulted("deleted", &S::deleted),
        defaulted("files", &S::files),
        optional_defaulted("system", &S::system),
        optional_defaulted("last_reply_at", &S::last_reply_at),
        optional_defaulted("pinned", &S::pinned),
        defaulted("previews", &S::previews),
    };
};

template <>
struct Record<model::ThreadSummary> {
    using S = model::ThreadSummary;
    static constexpr std::string_view kName = "ThreadSummary";
    static constexpr auto kFields =
        std::tuple{required("root", &S::root), required("replies", &S::replies),
                   required("unread", &S::unread)};
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::Reaction);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::Pin);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::Message);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::ThreadSummary);
