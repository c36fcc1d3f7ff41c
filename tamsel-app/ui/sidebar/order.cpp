/*
 * Lists the ids of the conversations to show, filtering and sorting the channels through pointers
 * first and then appending direct and group conversations in the order they arrive.
 */
#include "ui/sidebar/order.hpp"

#include <algorithm>

namespace tamsel::ui::sidebar {

namespace model = tamsel_proto::model;

std::vector<tamsel_proto::ids::ChannelId> order(std::span<const model::ChannelState> channels,
                                                const std::unordered_set<Section>& collapsed) {
    bool channels_collapsed = !collapsed.empty() && collapsed.count(Section::Channels) != 0;
    bool direct_collapsed = !collapsed.empty() && collapsed.count(Section::Direct) != 0;

    // The pointers refer into the caller's span, so nothing may change it before the ids have been
    // copied out.
    std::vector<const model::ChannelState*> named;
    for (const auto& state : channels) {
        auto kind = state.channel.kind;
        if ((kind == model::ChannelKind::Public || kind == model::ChannelKind::Private) &&
            !state.channel.archived)
            named.push_back(&state);
    }
    // std::string compares as unsigned bytes, a prefix first: "Zeta" < "alpha", "dev" < "dev-ops".
    std::stable_sort(named.begin(), named.end(), [](const auto* a, const auto* b) {
        return a->channel.name < b->channel.name;
    });

    std::vector<tamsel_proto::ids::ChannelId> out;
    // An upper bound, since each state adds at most one id, so the pushes below do not reallocate.
    out.reserve(channels.size());
    // Only unread counts here, not muted or mentions: a muted channel with 1 unread message stays
    // in a collapsed section.
    for (const auto* state : named)
        if (!channels_collapsed || state->unread > 0) out.push_back(state->channel.id);
    for (const auto& state : channels) {
        auto kind = state.channel.kind;
        if (kind != model::ChannelKind::Dm && kind != model::ChannelKind::Group) continue;
        if (!direct_collapsed || state.unread > 0) out.push_back(state.channel.id);
    }
    return out;
}

}  // namespace tamsel::ui::sidebar
