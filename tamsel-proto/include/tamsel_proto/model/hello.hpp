#pragma once

// The snapshot of the workspace that the server sends once per connection, right after
// authentication. Only ever read; the engine keeps what it applied, not the snapshot.

#include <cstdint>
#include <string>
#include <vector>

#include "tamsel_proto/model/call_state.hpp"
#include "tamsel_proto/model/channel_state.hpp"
#include "tamsel_proto/model/custom_emoji.hpp"
#include "tamsel_proto/model/inbox.hpp"
#include "tamsel_proto/model/saved.hpp"
#include "tamsel_proto/model/user.hpp"
#include "tamsel_proto/model/user_group.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

struct Hello {
    TAMSEL_PROTO_SPECIAL_MEMBERS(Hello);
    std::uint16_t protocol = 0;  // the server's; not interpreted
    User me;
    std::vector<User> users;  // not used when `people_unchanged`
    std::vector<ChannelState> channels;
    std::string workspace;
    std::int64_t user_seq = 0;  // the user stream's sequence number the snapshot is current to
    // The people directory's version, 0 for none; offered back in the next authentication.
    std::uint64_t people_version = 0;
    // The version the client offered is current: keep the users already held.
    bool people_unchanged = false;
    std::vector<CallState> calls;
    std::vector<InboxItem> inbox;
    std::vector<SavedItem> saved;
    std::vector<Draft> drafts;
    std::vector<CustomEmoji> emoji;
    std::vector<UserGroup> groups;

    friend bool operator==(const Hello&, const Hello&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::Hello> {
    using S = model::Hello;
    static constexpr std::string_view kName = "Hello";
    static constexpr auto kFields = std::tuple{
        required("protocol", &S::protocol),
        required("me", &S::me),
        required("users", &S::users),
        required("channels", &S::channels),
        defaulted("workspace", &S::workspace),
        defaulted("user_seq", &S::user_seq),
        defaulted("people_version", &S::people_version),
        defaulted("people_unchanged", &S::people_unchanged),
        defaulted("calls", &S::calls),
        defaulted("inbox", &S::inbox),
        defaulted("saved", &S::saved),
        defaulted("drafts", &S::drafts),
        defaulted("emoji", &S::emoji),
        defaulted("groups", &S::groups),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::Hello);
