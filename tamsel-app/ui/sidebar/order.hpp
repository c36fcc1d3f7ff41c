#pragma once

// The one navigation order of the sidebar's conversations, shared by the sidebar and the
// session's stepping between conversations.

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/channel_state.hpp"

namespace tamsel::ui::sidebar {

// The collapsible sections of the sidebar.
enum class Section : std::uint8_t {
    Channels = 0,  // public and private channels
    Direct = 1,    // direct and group conversations
};

// The channels that are not archived, sorted by the bytes of their names (stable), then the
// direct and group conversations in the store's order, archived or not. A collapsed section
// keeps only its conversations with unread messages.
std::vector<tamsel_proto::ids::ChannelId> order(
    std::span<const tamsel_proto::model::ChannelState> channels,
    const std::unordered_set<Section>& collapsed);

}  // namespace tamsel::ui::sidebar
