#pragma once

// A member of the workspace and their workspace role.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel_proto/ids.hpp"
#include "tamsel_proto/model/dnd_schedule.hpp"
#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

enum class Role : std::uint8_t { Admin, Member, Guest };

struct User {
    ids::UserId id;
    std::string name;
    std::string handle;
    std::string status_text;
    Role role = Role::Member;
    // An emoji, or a custom emoji's name between colons. The name only looks up the emoji
    // registry; it is server text and never becomes part of a file path.
    std::string status_emoji;
    std::optional<std::int64_t> status_until;  // ms since the Unix epoch
    // An IANA zone name, not checked against the zone database when read.
    std::string time_zone;
    std::optional<std::int64_t> dnd_until;  // end of a manual pause, ms since the Unix epoch
    std::optional<DndSchedule> dnd_schedule;

    friend bool operator==(const User&, const User&);
};

inline Role default_role() {
    return Role::Member;
}

// Whether the user is in do-not-disturb at `now_ms`: a pause that has not ended wins; otherwise
// the schedule decides, in the user's zone or, when that names no known zone, `device_zone`.
bool dnd_active(const User& user, std::int64_t now_ms, std::string_view device_zone);

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct UnitEnum<model::Role> {
    static constexpr std::string_view kName = "Role";
    static constexpr std::array<std::string_view, 3> kVariants = {"admin", "member", "guest"};
};

template <>
struct Record<model::User> {
    using S = model::User;
    static constexpr std::string_view kName = "User";
    static constexpr auto kFields = std::tuple{
        required("id", &S::id),
        required("name", &S::name),
        required("handle", &S::handle),
        defaulted("status_text", &S::status_text),
        defaulted("role", &S::role, &model::default_role),
        defaulted("status_emoji", &S::status_emoji),
        optional_defaulted("status_until", &S::status_until),
        defaulted("time_zone", &S::time_zone),
        optional_defaulted("dnd_until", &S::dnd_until),
        optional_defaulted("dnd_schedule", &S::dnd_schedule),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::User);
