/*
 * Gives the codec tests a record with required and optional fields, a record full of defaults, a
 * unit enum, and variants tagged beside and inside their content. The structs are plain data; the
 * specialisations in tamsel_proto::mp tell the codec their wire names, field order and defaults.
 * The show overloads then turn a decoded value into one line of text, so a test table can hold
 * values and error messages in the same column. Changing a name, an order or a format here changes
 * expected strings in those tables.
 */
#pragma once

// Small protocol types that exercise every shape of the codec, with a text form for tables.

#include <string>

#include <fmt/format.h>

#include "tamsel_proto/tagged.hpp"

namespace fixtures {

namespace mp = tamsel_proto::mp;
using tamsel_proto::ids::MessageId;
using tamsel_proto::ids::UserId;

// The smallest record with both kinds of field: a must be present, while b may be missing from a
// map. In array form both places are needed.
struct Ab {
    std::int64_t a = 0;
    std::optional<std::string> b;
};

enum class Role { Admin, Member, Guest };

struct Sample {
    UserId id;
    std::string name;
    std::uint32_t count = 0;
    bool flag = false;
    std::vector<UserId> members;
    std::optional<MessageId> root;
    Role role = Role::Member;
};

// Wraps one Sample; on the wire the content is the Sample's own map, with no "sample" key around
// it.
struct Hello {
    Sample sample;
};
struct Res {
    std::uint32_t id = 0;
    std::string value;
    std::optional<std::uint64_t> extra;
};
struct Resync {};
using Frame = std::variant<Hello, Res, Resync>;

struct HuddleEnded {
    std::int64_t started_at = 0;
    std::int64_t ended_at = 0;
    std::vector<UserId> participants;
};
using Notice = std::variant<HuddleEnded>;

// The default for a missing role. It has to be a function because a value-initialised Role would
// be Admin, the first enumerator.
inline Role member_role() {
    return Role::Member;
}

}  // namespace fixtures

namespace tamsel_proto::mp {

template <>
struct Record<fixtures::Ab> {
    static constexpr std::string_view kName = "Ab";
    // Position matters as well as name: the array form and integer keys go by it, so index 0 is a
    // and index 1 is b.
    static constexpr auto kFields =
        std::tuple{required("a", &fixtures::Ab::a), optional("b", &fixtures::Ab::b)};
};

template <>
struct UnitEnum<fixtures::Role> {
    static constexpr std::string_view kName = "Role";
    // Same order as the enumerators, since an index on the wire picks from this list: 1 gives
    // member.
    static constexpr std::array<std::string_view, 3> kVariants = {"admin", "member", "guest"};
};

template <>
struct Record<fixtures::Sample> {
    using S = fixtures::Sample;
    static constexpr std::string_view kName = "Sample";
    // Only id is required. A default covers a missing field, not a null one: null for name is an
    // error, whereas null for root means no root. Because the rest have defaults, an array holding
    // just the id decodes too.
    static constexpr auto kFields = std::tuple{
        required("id", &S::id),
        defaulted("name", &S::name),
        defaulted("count", &S::count),
        defaulted("flag", &S::flag),
        defaulted("members", &S::members),
        optional_defaulted("root", &S::root),
        defaulted("role", &S::role, &fixtures::member_role),
    };
};

template <>
struct Record<fixtures::Res> {
    using S = fixtures::Res;
    static constexpr std::string_view kName = "Res";
    static constexpr auto kFields = std::tuple{required("id", &S::id), required("value", &S::value),
                                               optional("extra", &S::extra)};
};

template <>
struct Adjacent<fixtures::Frame> {
    static constexpr std::string_view kName = "Frame";
    static constexpr std::string_view kTag = "t";
    static constexpr std::string_view kContent = "d";
    // The order matches the alternatives of Frame, and a tag may be given as an index into it, so
    // 2 means resync. The first string is the wire name; the second appears in error texts such as
    // "struct variant Frame::Res".
    static constexpr auto kVariants = std::tuple{
        newtype<fixtures::Hello>("hello", "Hello", &fixtures::Hello::sample),
        struct_variant<fixtures::Res>("res", "Res"), unit<fixtures::Resync>("resync", "Resync")};
};

template <>
struct Record<fixtures::HuddleEnded> {
    using S = fixtures::HuddleEnded;
    static constexpr std::string_view kName = "HuddleEnded";
    static constexpr auto kFields =
        std::tuple{required("started_at", &S::started_at), required("ended_at", &S::ended_at),
                   required("participants", &S::participants)};
};

template <>
struct Internal<fixtures::Notice> {
    static constexpr std::string_view kName = "Notice";
    static constexpr std::string_view kTag = "kind";
    // The fields share one map with the tag "kind", so a notice of three fields is a map of four
    // entries.
    static constexpr auto kVariants =
        std::tuple{struct_variant<fixtures::HuddleEnded>("huddle_ended", "HuddleEnded")};
};

}  // namespace tamsel_proto::mp

namespace fixtures {

// The first eight characters are the id's first four bytes, so sample ids must differ there to be
// told apart.
inline std::string show(const UserId& id) {
    return id.to_string().substr(0, 8);
}
inline std::string show(const Ab& v) {
    return fmt::format("Ab{{a={} b={}}}", v.a, v.b ? *v.b : "none");
}
inline std::string show(const Sample& s) {
    std::string members;
    for (const auto& m : s.members) members += show(m) + ",";
    return fmt::format("Sample{{id={} name={} count={} flag={} members=[{}] root={} role={}}}",
                       show(s.id), s.name, s.count, s.flag, members,
                       s.root ? s.root->to_string().substr(0, 8) : "none", mp::wire_name(s.role));
}
inline std::string show(const Frame& f) {
    if (auto* h = std::get_if<Hello>(&f)) return "Hello(" + show(h->sample) + ")";
    if (auto* r = std::get_if<Res>(&f))
        return fmt::format("Res{{id={} value={} extra={}}}", r->id, r->value,
                           r->extra ? std::to_string(*r->extra) : "none");
    return "Resync";
}
inline std::string show(const Notice& n) {
    // Notice has a single alternative, so the get cannot throw; a second one would need a branch
    // here.
    const auto& h = std::get<HuddleEnded>(n);
    std::string p;
    for (const auto& m : h.participants) p += show(m) + ",";
    return fmt::format("HuddleEnded{{{} {} [{}]}}", h.started_at, h.ended_at, p);
}
inline std::string show(Role r) {
    return std::string(mp::wire_name(r));
}
inline std::string show(std::uint32_t v) {
    return std::to_string(v);
}
inline std::string show(std::int64_t v) {
    return std::to_string(v);
}
inline std::string show(const std::string& v) {
    return v;
}
inline std::string show(bool v) {
    return v ? "true" : "false";
}
// Stands after the overloads for single values because built-in types and std::string bring no
// lookup into this namespace: a show declared below would not be found for such elements.
template <class T>
std::string show(const std::vector<T>& v) {
    std::string out = "[";
    for (const auto& x : v) out += show(x) + ",";
    return out + "]";
}
template <class T>
std::string show(const std::optional<T>& v) {
    return v ? "Some(" + show(*v) + ")" : "None";
}

}  // namespace fixtures
