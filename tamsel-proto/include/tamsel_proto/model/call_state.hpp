#pragma once

// A huddle running in a channel.

#include <cstdint>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

struct CallState {
    ids::CallId id;  // what `call_ended` names the huddle by
    ids::ChannelId channel;
    std::int64_t started_at = 0;  // ms since the Unix epoch
    ids::UserId started_by;
    std::vector<ids::UserId> participants;

    friend bool operator==(const CallState&, const CallState&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::CallState> {
    using S = model::CallState;
    static constexpr std::string_view kName = "CallState";
    static constexpr auto kFields = std::tuple{
        required("id", &S::id),
        required("channel", &S::channel),
        required("started_at", &S::started_at),
        required("started_by", &S::started_by),
        required("participants", &S::participants),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::CallState);
