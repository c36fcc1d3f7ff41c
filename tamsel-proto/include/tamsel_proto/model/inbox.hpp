#pragma once

// One entry of the signed-in user's home inbox, and why it is there.

#include <cstdint>
#include <optional>
#include <string>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

enum class InboxKind : std::uint8_t { Direct, Thread, Mention, Reminder };

struct InboxItem {
    TAMSEL_PROTO_SPECIAL_MEMBERS(InboxItem);
    // The entry's identity, chosen by the server and compared byte for byte; never a path.
    std::string key;
    InboxKind kind = InboxKind::Direct;
    ids::ChannelId channel;
    std::optional<ids::MessageId> thread_root;
    Message message;  // its sequence number is where marking the entry done moves the read marker
    std::uint32_t count = 0;
    std::int64_t updated_at = 0;  // ms since the Unix epoch; the inbox is ordered by it
    bool read = false;
    bool done = false;

    friend bool operator==(const InboxItem&, const InboxItem&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct UnitEnum<model::InboxKind> {
    static constexpr std::string_view kName = "InboxKind";
    static constexpr std::array<std::string_view, 4> kVariants = {"direct", "thread", "mention",
                                                                  "reminder"};
};

// Every field but `thread_root` is required, and the array form needs its element too (nil
// for an entry outside a thread).
template <>
struct Record<model::InboxItem> {
    using S = model::InboxItem;
    static constexpr std::string_view kName = "InboxItem";
    static constexpr auto kFields = std::tuple{
        required("key", &S::key),
        required("kind", &S::kind),
        required("channel", &S::channel),
        optional("thread_root", &S::thread_root),
        required("message", &S::message),
        required("count", &S::count),
        required("updated_at", &S::updated_at),
        required("read", &S::read),
        required("done", &S::done),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::InboxItem);
