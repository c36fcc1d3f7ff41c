#pragma once

// What of the outbox must survive a restart: messages the user wrote that the server has not
// confirmed, with everything needed to send them again, and the order they were queued in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/file.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_core::cache {

inline constexpr std::uint32_t kOutboxVersion = 1;

// One place in the send queue. The same message may stand in the queue more than once.
struct QueuedSend {
    tamsel_proto::ids::ChannelId channel;
    tamsel_proto::ids::ClientMsgId id;

    friend bool operator==(const QueuedSend&, const QueuedSend&) = default;
};

// A message that is queued, in flight or refused, as the user wrote it.
struct UnsentMessage {
    tamsel_proto::ids::ClientMsgId id;
    tamsel_proto::ids::ChannelId channel;
    std::optional<tamsel_proto::ids::MessageId> thread_root;
    std::string text;
    bool also_in_channel = false;
    std::vector<tamsel_proto::model::FileInfo> files;  // already uploaded; only ids are sent
    std::int64_t created_at = 0;  // when the local copy was made, ms since the Unix epoch

    friend bool operator==(const UnsentMessage&, const UnsentMessage&) = default;
};

struct Outbox {
    std::vector<QueuedSend> queue;  // front first
    std::vector<UnsentMessage> messages;

    friend bool operator==(const Outbox&, const Outbox&) = default;
};

// The unsent messages as kept in a file of their own.
struct KeptOutbox {
    std::uint32_t version = kOutboxVersion;
    Outbox outbox;
};

}  // namespace tamsel_core::cache

namespace tamsel_proto::mp {

template <>
struct Record<tamsel_core::cache::QueuedSend> {
    using S = tamsel_core::cache::QueuedSend;
    static constexpr std::string_view kName = "QueuedSend";
    static constexpr auto kFields =
        std::tuple{required("channel", &S::channel), required("id", &S::id)};
};

template <>
struct Record<tamsel_core::cache::UnsentMessage> {
    using S = tamsel_core::cache::UnsentMessage;
    static constexpr std::string_view kName = "UnsentMessage";
    static constexpr auto kFields = std::tuple{
        required("id", &S::id),
        required("channel", &S::channel),
        optional("thread_root", &S::thread_root),
        required("text", &S::text),
        required("also_in_channel", &S::also_in_channel),
        required("files", &S::files),
        required("created_at", &S::created_at),
    };
};

template <>
struct Record<tamsel_core::cache::Outbox> {
    using S = tamsel_core::cache::Outbox;
    static constexpr std::string_view kName = "Outbox";
    static constexpr auto kFields =
        std::tuple{required("queue", &S::queue), required("messages", &S::messages)};
};

template <>
struct Record<tamsel_core::cache::KeptOutbox> {
    using S = tamsel_core::cache::KeptOutbox;
    static constexpr std::string_view kName = "KeptOutbox";
    static constexpr auto kFields =
        std::tuple{required("version", &S::version), required("outbox", &S::outbox)};
};

}  // namespace tamsel_proto::mp
