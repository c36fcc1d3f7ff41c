#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "tamsel_proto/codec.hpp"
#include "tamsel_proto/events.hpp"
#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/result.hpp"

namespace tamsel_proto {

namespace stream {
struct Channel {
    ids::ChannelId id;
    friend bool operator==(const Channel&, const Channel&) = default;
};
struct User {
    ids::UserId id;
    friend bool operator==(const User&, const User&) = default;
};
}  // namespace stream

// The stream an event belongs to: one channel's, or the signed-in user's own.
using Stream = std::variant<stream::Channel, stream::User>;

// A sequenced event with its payload still undecoded; the payload is decoded only when the
// event is applied, so one bad payload costs only its own event.
struct Envelope {
    Stream stream;
    std::int64_t seq = 0;
    std::int64_t ts = 0;
    std::string kind;  // carried, never interpreted
    mp::Payload payload;

    // The payload as a channel or a user event; a payload that does not decode gives none.
    std::optional<model::Event> event() const;
    std::optional<model::UserEvent> user_event() const;
    // The same, with the reason for callers that log it.
    Result<model::Event, mp::DecodeError> decode_event() const;
    Result<model::UserEvent, mp::DecodeError> decode_user_event() const;
};

}  // namespace tamsel_proto

namespace tamsel_proto::mp {

template <>
struct Adjacent<Stream> {
    static constexpr std::string_view kName = "Stream";
    static constexpr std::string_view kTag = "s";
    static constexpr std::string_view kContent = "id";
    static constexpr auto kVariants =
        std::tuple{newtype<stream::Channel>("channel", "Channel", &stream::Channel::id),
                   newtype<stream::User>("user", "User", &stream::User::id)};
};

template <>
struct Record<Envelope> {
    static constexpr std::string_view kName = "Envelope";
    static constexpr auto kFields =
        std::tuple{required("stream", &Envelope::stream), required("seq", &Envelope::seq),
                   required("ts", &Envelope::ts), required("kind", &Envelope::kind),
                   required("payload", &Envelope::payload)};
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_ADJACENT_ONCE(tamsel_proto::Stream);
TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::Envelope);
