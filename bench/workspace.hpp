#pragma once

// The large workspace the view benchmarks search and list, as the engine's Store holds it:
// 10,000 people (the first of them the viewer), and 1,000 conversations, of which 700 are
// channels (public and private, every fiftieth archived) and 300 direct and group
// conversations; a quarter of them have unread messages.

#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "tamsel_core/store/store.hpp"

namespace tamsel_bench {

inline const tamsel_core::store::Store& large_store() {
    namespace ids = tamsel_proto::ids;
    namespace model = tamsel_proto::model;
    static const tamsel_core::store::Store s = [] {
        tamsel_core::store::Store st;
        std::vector<ids::UserId> people;
        for (unsigned i = 0; i < kPeople; ++i) {
            model::User u;
            u.id = ids::UserId(bytes(1, i));
            u.name = person_name(i);
            u.handle = "user" + std::to_string(i);
            u.time_zone = "Europe/Berlin";
            people.push_back(u.id);
            st.users.emplace(u.id, u);
        }
        st.me = st.users.at(people[0]);
        std::vector<model::ChannelState> states;
        for (unsigned i = 0; i < kConversations; ++i) {
            model::ChannelState s;
            s.channel.id = ids::ChannelId(bytes(2, i));
            if (i % 10 < 7) {
                s.channel.kind = i % 2 ? model::ChannelKind::Public : model::ChannelKind::Private;
                s.channel.name = channel_name(i);
                s.channel.archived = i % 50 == 0;
            } else if (i % 3) {
                s.channel.kind = model::ChannelKind::Dm;
                s.channel.members = {people[0], people[1 + i * 7 % 9'999]};
            } else {
                s.channel.kind = model::ChannelKind::Group;
                s.channel.members = {people[0], people[1 + i % 9'999], people[2 + i * 3 % 9'990]};
            }
            s.unread = i % 4 == 0 ? i : 0;
            states.push_back(std::move(s));
        }
        st.channels.assign(std::move(states));
        return st;
    }();
    return s;
}

}  // namespace tamsel_bench
