#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/channel_state.hpp"

namespace tamsel_core::store {

// The user's channels in the order the server gave them, found by id through an index kept in
// step with the list. Should the server list a channel twice, the first state is the one found
// and changed; the later copy only stands in the list.
class ChannelList {
  public:
    using States = std::vector<tamsel_proto::model::ChannelState>;

    ChannelList() = default;
    explicit ChannelList(States states) { assign(std::move(states)); }

    void assign(States states);
    void clear();

    const States& states() const { return states_; }
    States::const_iterator begin() const { return states_.begin(); }
    States::const_iterator end() const { return states_.end(); }
    std::size_t size() const { return states_.size(); }
    bool empty() const { return states_.empty(); }
    const tamsel_proto::model::ChannelState& operator[](std::size_t i) const { return states_[i]; }

    // The state of the channel, or null. A found state may be changed in place, all but the id
    // of its channel, which the index is keyed by.
    tamsel_proto::model::ChannelState* find(const tamsel_proto::ids::ChannelId& channel);
    const tamsel_proto::model::ChannelState* find(
        const tamsel_proto::ids::ChannelId& channel) const;
    bool contains(const tamsel_proto::ids::ChannelId& channel) const {
        return index_.count(channel) != 0;
    }

    // Replaces the held state of the same channel whole, or appends the state.
    void upsert(tamsel_proto::model::ChannelState state);
    // Removes every state of the channel; the others keep their order.
    void erase(const tamsel_proto::ids::ChannelId& channel);

    friend bool operator==(const ChannelList& a, const ChannelList& b) {
        return a.states_ == b.states_;
    }

  private:
    void reindex();

    States states_;
    std::unordered_map<tamsel_proto::ids::ChannelId, std::size_t> index_;  // first position
};

}  // namespace tamsel_core::store
