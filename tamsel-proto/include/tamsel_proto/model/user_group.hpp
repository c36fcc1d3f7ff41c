#pragma once

// A named, mentionable set of workspace members.

#include <string>
#include <vector>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

struct UserGroup {
    ids::GroupId id;
    std::string handle;
    std::string name;
    std::string description;
    std::vector<ids::UserId> members;  // in the order received, duplicates kept

    friend bool operator==(const UserGroup&, const UserGroup&);
};

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::UserGroup> {
    using S = model::UserGroup;
    static constexpr std::string_view kName = "UserGroup";
    // `members` is required although `description` before it is not, so only a five-element
    // array yields a group.
    static constexpr auto kFields = std::tuple{
        required("id", &S::id),           required("handle", &S::handle),
        required("name", &S::name),       defaulted("description", &S::description),
        required("members", &S::members),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::UserGroup);
