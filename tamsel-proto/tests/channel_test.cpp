/*
 * Checks the wire form of Channel, NotifyLevel and InboxKind in both directions. Rows give hex
 * text and either the expected value or the exact error, and run with Path::Direct or
 * Path::Buffered; the same bytes can be valid on one path and refused on the other, so the tables
 * are kept apart. The builders at the top supply matching pairs of hex pieces and model values,
 * and check_written compares encoded output.
 */
#include <gtest/gtest.h>

#include "model_fixtures.hpp"
#include "tamsel_proto/model/channel.hpp"
#include "tamsel_proto/model/inbox.hpp"

namespace channel_test {

namespace {

using namespace model_testing;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::UserId;
using tamsel_proto::model::Channel;
using tamsel_proto::model::ChannelKind;
using tamsel_proto::model::InboxKind;
using tamsel_proto::model::NotifyLevel;

const std::string C = id_hex(0xcc);
const std::string U1 = id_hex(0x01);
const std::string U2 = id_hex(0x02);
// The four required fields as key and value pairs without a map header. A row puts its own header
// in front and must count them in: 84 for these alone, 85 with one more field, up to 87 with all
// the optional ones.
const std::string required_fields =
    s("id") + C + s("kind") + s("public") + s("name") + s("general") + s("topic") + s("");

// The value that `required_fields` decodes to; members, member_count and archived keep their
// defaults, as absent fields must.
Channel general() {
    Channel c;
    c.id = id_of<ChannelId>(0xcc);
    c.kind = ChannelKind::Public;
    c.name = "general";
    return c;
}

// Sets the optional fields to telling values. User 1 appears twice to show that duplicates and
// order are kept, and the count is unrelated to the three members listed. 70000 is 0x11170, too
// large for 16 bits, hence ce 00 01 11 70 in the rows.
Channel general_in_full() {
    return with(general(), [](Channel& c) {
        c.members = {id_of<UserId>(0x01), id_of<UserId>(0x02), id_of<UserId>(0x01)};
        c.member_count = 70000;
        c.archived = true;
    });
}

Channel of_kind(ChannelKind kind) {
    return with(general(), [&](Channel& c) { c.kind = kind; });
}

// Places `kind_hex` in the map unchecked, so that a row can supply a value of any MessagePack
// type, valid or not. `required_fields` cannot serve here, as it already fixes the kind.
std::string with_kind(std::string_view kind_hex) {
    return "84 " + s("id") + C + s("kind") + std::string(kind_hex) + " " + s("name") +
           s("general") + s("topic") + s("");
}

// A channel may be a map with names or indexes as keys, or an array of four to seven elements:
// three fail on the length and eight are refused. Unknown keys are skipped with nested values, as
// in the row where `created_at` holds a map and key 9 holds true. A kind may be a string, UTF-8
// bytes, a one-byte index or a one-entry map to nil, yet index 1 as d0 01 is refused. Binary data
// reads as a sequence of integers, so c4 00 is an empty member list, and in c4 01 07 the 7 is
// taken for the id.
TEST(Channel, DirectPath) {
    // The required values in field order without keys, for the array form; rows add the header and
    // any optional elements.
    const std::string elements = C + s("public") + s("general") + s("");
    check<Channel>(
        {
            {"84 " + required_fields, general()},
            {"84 00 " + C + "01 " + s("public") + "02 " + s("general") + "03 " + s("") + "",
             general()},
            {"86 " + s("created_at") + "82 a1 61 90 a1 62 c0 09 c3 " + required_fields, general()},
            {"87 " + required_fields + s("members") + "93 " + U1 + U2 + U1 + s("member_count") +
                 "ce 00 01 11 70 " + s("archived") + "c3",
             general_in_full()},
            {"94 " + elements, general()},
            {"95 " + elements + "90", general()},
            {"97 " + elements + "93 " + U1 + U2 + U1 + "ce 00 01 11 70 c3", general_in_full()},
            {"93 " + C + s("public") + s("general"),
             "invalid length 3, expected struct Channel with 7 elements"},
            {"98 " + elements + "90 00 c2 c0", "array had incorrect length, expected 7"},
            {with_kind(s("Public")),
             "unknown variant `Public`, expected one of `public`, `private`, `dm`, `group`"},
            {with_kind(s("dm")), of_kind(ChannelKind::Dm)},
            {with_kind(b("private")), of_kind(ChannelKind::Private)},
            {with_kind("c4 02 64 ff"),
             "unknown variant `d\xEF\xBF\xBD`, expected one of `public`, `private`, `dm`, `group`"},
            {with_kind("03"), of_kind(ChannelKind::Group)},
            {with_kind("04"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
            {with_kind("d0 01"), "invalid type: integer `1`, expected variant identifier"},
            {with_kind("81 " + s("dm") + "c0"), of_kind(ChannelKind::Dm)},
            {with_kind("81 02 c0"), of_kind(ChannelKind::Dm)},
            {with_kind("81 " + s("dm") + "c3"), "wrong msgpack marker True"},
            {with_kind("82 " + s("dm") + "c0 " + s("group") + "c0"),
             "array had incorrect length, expected 2"},
            {"85 " + required_fields + s("members") + "c0",
             "invalid type: unit value, expected a sequence"},
            {"85 " + required_fields + s("members") + "c4 00", general()},
            {"85 " + required_fields + s("member_count") + "cf 00 00 00 01 00 00 00 00",
             "invalid value: integer `4294967296`, expected u32"},
            {"85 " + required_fields + s("member_count") + "ff",
             "invalid value: integer `-1`, expected u32"},
            {"85 " + required_fields + s("archived") + s("x"), "wrong msgpack marker FixStr(1)"},
            {"86 " + required_fields + s("archived") + "c2 " + s("archived") + "c2",
             "duplicate field `archived`"},
            {"83 " + s("id") + C + s("name") + s("general") + s("topic") + s(""),
             "missing field `kind`"},
            {"82 " + s("name") + s("general") + s("topic") + s(""), "missing field `id`"},
            {"c4 00", "invalid length 0, expected struct Channel with 7 elements"},
            {"c4 01 07", "invalid type: integer `7`, expected a formatted UUID string"},
            {"05", "invalid type: integer `5`, expected struct Channel"},
        },
        Path::Direct);
}

// Here the rules differ from the direct path in both directions. Ids may be text, and an empty map
// passes for nil after a variant name. A bare index or binary kind is refused, though an index is
// accepted as the key of a one-entry map, and binary data no longer stands in for a sequence. Key
// 06 is the index of `archived`, so naming the field once and numbering it once still makes a
// duplicate. When several required fields are absent, the error names the first in field order.
TEST(Channel, BufferedPath) {
    const std::string elements = C + s("public") + s("general") + s("");
    check<Channel>(
        {
            {"84 " + required_fields, general()},
            {"84 " + s("id") + id_text_hex(0xcc) + s("kind") + s("public") + s("name") +
                 s("general") + s("topic") + s(""),
             general()},
            {with_kind("02"), "invalid type: integer `2`, expected string or map"},
            {with_kind(b("dm")), "invalid type: byte array, expected string or map"},
            {with_kind("81 " + s("dm") + "80"), of_kind(ChannelKind::Dm)},
            {with_kind("81 02 80"), of_kind(ChannelKind::Dm)},
            {with_kind("81 " + s("dm") + "c3"), "invalid type: boolean `true`, expected unit"},
            {with_kind("82 " + s("dm") + "c0 " + s("group") + "c0"),
             "invalid value: map, expected map with a single key"},
            {"98 " + elements + "90 00 c2 c0", "invalid length 8, expected 7 elements in sequence"},
            {"85 " + required_fields + s("members") + "c4 00",
             "invalid type: byte array, expected a sequence"},
            {"c4 00", "invalid type: byte array, expected struct Channel"},
            {"86 " + required_fields + s("archived") + "c2 06 c2", "duplicate field `archived`"},
            {"82 " + s("name") + s("general") + s("kind") + s("dm"), "missing field `id`"},
        },
        Path::Buffered);
}

// Encoding writes a map of all seven fields in declaration order with defaults included: an empty
// list as 90, a zero count as 00 and false as c2. Integers take a short form when they fit, so 0
// needs one byte and 70000 needs five.
TEST(Channel, WrittenWithEveryField) {
    check_written(of_kind(ChannelKind::Dm), "87 " + s("id") + C + s("kind") + s("dm") + s("name") +
                                                s("general") + s("topic") + "a0 " + s("members") +
                                                "90 " + s("member_count") + "00 " + s("archived") +
                                                "c2");
    check_written(with(general_in_full(), [](Channel& c) { c.kind = ChannelKind::Group; }),
                  "87 " + s("id") + C + s("kind") + s("group") + s("name") + s("general") +
                      s("topic") + "a0 " + s("members") + "93 " + U1 + U2 + U1 + s("member_count") +
                      "ce 00 01 11 70 " + s("archived") + "c3");
    // No expected bytes are given for the list, so this call does not spell out a layout as the
    // two above do.
    check_written(std::vector<Channel>{general(), general_in_full()});
}

// The enum on its own, outside a record. Index 02 is the third name, `nothing`, and 03 is out of
// range on the direct path; the buffered path refuses even a valid bare index. The row with a
// one-entry map to 80 shows the split again: direct wants nil exactly, buffered also takes the
// empty map.
TEST(NotifyLevel, BothPathsAndWrittenName) {
    check<NotifyLevel>(
        {
            {s("everything"), NotifyLevel::Everything},
            {s("Mentions"),
             "unknown variant `Mentions`, expected one of `everything`, `mentions`, `nothing`"},
            {"02", NotifyLevel::Nothing},
            {"03", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
            {"ff", "invalid type: integer `-1`, expected variant identifier"},
            {"c0", "invalid type: unit value, expected variant identifier"},
            {"81 " + s("everything") + "c0", NotifyLevel::Everything},
            {"81 " + s("everything") + "80", "wrong msgpack marker FixMap(0)"},
        },
        Path::Direct);
    check<NotifyLevel>(
        {
            {s("nothing"), NotifyLevel::Nothing},
            {"02", "invalid type: integer `2`, expected string or map"},
            {"81 " + s("everything") + "80", NotifyLevel::Everything},
            {"81 " + b("mentions") + "c0", NotifyLevel::Mentions},
            {"80", "invalid value: map, expected map with a single key"},
        },
        Path::Buffered);
    // Spelled out in bytes, a8 for a string of length 8 and then its letters, so that this check
    // does not rest on the `s` helper as the next two do.
    check_written(NotifyLevel::Mentions, "a8 6d 65 6e 74 69 6f 6e 73");
    check_written(NotifyLevel::Everything, s("everything"));
    check_written(NotifyLevel::Nothing, s("nothing"));
}

// Index 2 must mean `mention`, which ties the declaration order direct, thread, mention, reminder
// to the wire; reordering the names would break these rows. The same 2 written as d0 02 is not
// taken as an index on the direct path.
TEST(InboxKind, BothPathsAndWrittenName) {
    check<InboxKind>(
        {
            {s("mention"), InboxKind::Mention},
            {b("mention"), InboxKind::Mention},
            {"02", InboxKind::Mention},
            {"81 " + s("mention") + "c0", InboxKind::Mention},
            {s("Direct"),
             "unknown variant `Direct`, expected one of `direct`, `thread`, `mention`, `reminder`"},
            {"04", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
            {"d0 02", "invalid type: integer `2`, expected variant identifier"},
        },
        Path::Direct);
    // A bare 02 fails here while 81 02 c0 succeeds, and a binary name is likewise accepted as a
    // map key.
    check<InboxKind>(
        {
            {s("reminder"), InboxKind::Reminder},
            {"02", "invalid type: integer `2`, expected string or map"},
            {"81 02 c0", InboxKind::Mention},
            {"81 " + b("thread") + "80", InboxKind::Thread},
        },
        Path::Buffered);
    check_written(InboxKind::Direct, s("direct"));
    check_written(InboxKind::Reminder, s("reminder"));
}

}  // namespace

}  // namespace channel_test
