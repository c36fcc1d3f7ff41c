#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/tagged.hpp"

namespace tamsel_proto::model {

namespace system_event {
// A huddle in the conversation ended; the notice shows its duration, `ended_at - started_at`.
struct HuddleEnded {
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    std::vector<ids::UserId> participants;

    friend bool operator==(const HuddleEnded&, const HuddleEnded&);
};
}  // namespace system_event

// The notice carried by a message that the server itself posted. Its tag "kind" sits among
// its own fields and may follow them, so it is always read from held values; a kind this
// client does not know fails the message that carries it.
using SystemEvent = std::variant<system_event::HuddleEnded>;

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::system_event::HuddleEnded> {
    using S = model::system_event::HuddleEnded;
    static constexpr std::string_view kName = "HuddleEnded";
    static constexpr auto kFields =
        std::tuple{required("started_at", &S::started_at), required("ended_at", &S::ended_at),
                   required("participants", &S::participants)};
};

template <>
struct Internal<model::SystemEvent> {
    static constexpr std::string_view kName = "SystemEvent";
    static constexpr std::string_view kTag = "kind";
    static constexpr auto kVariants =
        std::tuple{struct_variant<model::system_event::HuddleEnded>("huddle_ended", "HuddleEnded")};
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::system_event::HuddleEnded);
TAMSEL_PROTO_INTERNAL_ONCE(tamsel_proto::model::SystemEvent);
