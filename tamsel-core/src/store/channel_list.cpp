/*
 * Keeps channel states in sequence beside an index from channel id to position, so a lookup needs
 * no scan. Replacing the list or erasing from it shifts positions, so both rebuild the index,
 * while an append adds a single entry.
 */
#include "tamsel_core/store/channel_list.hpp"

#include <algorithm>

namespace tamsel_core::store {

using tamsel_proto::ids::ChannelId;
using tamsel_proto::model::ChannelState;

void ChannelList::assign(States states) {
    states_ = std::move(states);
    reindex();
}

void ChannelList::clear() {
    states_.clear();
    index_.clear();
}

ChannelState* ChannelList::find(const ChannelId& channel) {
    auto it = index_.find(channel);
    return it == index_.end() ? nullptr : &states_[it->second];
}

const ChannelState* ChannelList::find(const ChannelId& channel) const {
    auto it = index_.find(channel);
    return it == index_.end() ? nullptr : &states_[it->second];
}

void ChannelList::upsert(ChannelState state) {
    if (auto* held = find(state.channel.id)) {
        *held = std::move(state);
        return;
    }
    // The size before the push is the new element's position, and the id has to be read before
    // state is moved from.
    index_.emplace(state.channel.id, states_.size());
    states_.push_back(std::move(state));
}

void ChannelList::erase(const ChannelId& channel) {
    if (!contains(channel)) return;
    std::erase_if(states_, [&](const ChannelState& s) { return s.channel.id == channel; });
    reindex();
}

void ChannelList::reindex() {
    index_.clear();
    index_.reserve(states_.size());
    // If an id occurs twice in an assigned list, emplace keeps the first position, so find returns
    // the earlier copy.
    for (std::size_t i = 0; i < states_.size(); ++i) index_.emplace(states_[i].channel.id, i);
}

}  // namespace tamsel_core::store
