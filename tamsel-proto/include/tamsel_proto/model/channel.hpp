/*
 * Defines a conversation and its notification level as plain types, then describes them to the
 * generic record reader, which takes field names, order and presence from those descriptions.
 */
#pragma once

// A conversation as the server states it, and the user's notification level for one.

#include <cstdint>
#include <string>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

enum class ChannelKind : std::uint8_t { Public, Private, Dm, Group };

struct Channel {
    ids::ChannelId id;  // also names the channel's event stream
    ChannelKind kind = ChannelKind::Public;
    std::string name;
    std::string topic;
    std::vector<ids::UserId> members;
    std::uint32_t member_count = 0;
    bool archived = false;

    friend bool operator==(const Channel&, const Channel&);
};

enum class NotifyLevel : std::uint8_t { Everything, Mentions, Nothing };

// Given to the `notify` field of ChannelState's record, so a state that arrives without that key
// reads as Mentions.
inline NotifyLevel default_notify_level() {
    return NotifyLevel::Mentions;
}

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct UnitEnum<model::ChannelKind> {
    static constexpr std::string_view kName = "ChannelKind";
    // Position must equal the enumerator's value, because the JSON reader casts the matched index:
    // "dm" at 2 becomes Dm.
    static constexpr std::array<std::string_view, 4> kVariants = {"public", "private", "dm",
                                                                  "group"};
};

template <>
struct Record<model::Channel> {
    using S = model::Channel;
    static constexpr std::string_view kName = "Channel";
    // Also the order of the array form: three elements fail for want of `topic`, while four
    // suffice and leave `members` empty, `member_count` 0 and `archived` false.
    static constexpr auto kFields = std::tuple{
        required("id", &S::id),
        required("kind", &S::kind),
        required("name", &S::name),
        required("topic", &S::topic),
        defaulted("members", &S::members),
        defaulted("member_count", &S::member_count),
        defaulted("archived", &S::archived),
    };
};

template <>
struct UnitEnum<model::NotifyLevel> {
    static constexpr std::string_view kName = "NotifyLevel";
    // Keep in step with NotifyLevel, for the same cast: "nothing" at 2 becomes Nothing.
    static constexpr std::array<std::string_view, 3> kVariants = {"everything", "mentions",
                                                                  "nothing"};
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::Channel);
