#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

// A message the user saved for later; the message's id is the item's identity.
struct SavedItem {
    Message message;
    std::optional<std::int64_t> remind_at;
    bool reminded = false;
    std::int64_t saved_at = 0;
    bool done = false;

    friend bool operator==(const SavedItem&, const SavedItem&);
};

// Unsent text of one conversation's or thread's composer, kept by the server for the user.
struct Draft {
    // Normally `key_for(channel, thread_root)`, but taken from the server as it comes: compared
    // as text only, never used to name a file.
    std::string key;
    ids::ChannelId channel;
    std::optional<ids::MessageId> thread_root;
    std::string text;  // the wire form of message text
    std::int64_t updated_at = 0;

    // The channel id's hyphenated lower-case text, then "/" and the root's when in a thread.
    static std::string key_for(const ids::ChannelId& channel,
                               const std::optional<ids::MessageId>& thread_root);

    friend bool operator==(const Draft&, const Draft&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::SavedItem> {
    using S = model::SavedItem;
    static constexpr std::string_view kName = "SavedItem";
    static constexpr auto kFields =
        std::tuple{required("message", &S::message), optional("remind_at", &S::remind_at),
                   required("reminded", &S::reminded), required("saved_at", &S::saved_at),
                   required("done", &S::done)};
};

template <>
struct Record<model::Draft> {
    using S = model::Draft;
    static constexpr std::string_view kName = "Draft";
    static constexpr auto kFields =
        std::tuple{required("key", &S::key), required("channel", &S::channel),
                   optional("thread_root", &S::thread_root), required("text", &S::text),
                   required("updated_at", &S::updated_at)};
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::SavedItem);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::Draft);
