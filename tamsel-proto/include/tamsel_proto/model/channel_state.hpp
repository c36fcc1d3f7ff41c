#pragma once

// The signed-in user's view of one conversation they belong to.

#include <cstdint>
#include <vector>

#include "tamsel_proto/model/bookmark.hpp"
#include "tamsel_proto/model/channel.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

struct ChannelState {
    TAMSEL_PROTO_SPECIAL_MEMBERS(ChannelState);
    Channel channel;                 // its id identifies the state
    std::int64_t last_seq = 0;       // newest event of the channel's stream
    std::int64_t last_read_seq = 0;  // the user's read marker
    std::uint32_t unread = 0;
    std::uint32_t mentions = 0;
    std::uint32_t pins = 0;
    std::vector<Bookmark> bookmarks;
    NotifyLevel notify = NotifyLevel::Mentions;
    bool muted = false;

    friend bool operator==(const ChannelState&, const ChannelState&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::ChannelState> {
    using S = model::ChannelState;
    static constexpr std::string_view kName = "ChannelState";
    static constexpr auto kFields = std::tuple{
        required("channel", &S::channel),
        required("last_seq", &S::last_seq),
        required("last_read_seq", &S::last_read_seq),
        required("unread", &S::unread),
        required("mentions", &S::mentions),
        defaulted("pins", &S::pins),
        defaulted("bookmarks", &S::bookmarks),
        defaulted("notify", &S::notify, &model::default_notify_level),
        defaulted("muted", &S::muted),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::ChannelState);
