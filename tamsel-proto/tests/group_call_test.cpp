/*
 * Holds MessagePack bytes, spelled as hex text, against the UserGroup and CallState values or
 * error words they must decode to. design() and huddle() build the expected values, and the
 * strings near them spell the same records field by field. check runs a table through one named
 * decoding path, Direct or Buffered, which differ over byte strings, ids in text form and overlong
 * arrays. check_written covers the way back, from value to bytes. Neither a sample value nor its
 * string is derived from the other, so both must be changed together.
 */
#include <gtest/gtest.h>

#include "model_fixtures.hpp"
#include "tamsel_proto/model/call_state.hpp"
#include "tamsel_proto/model/user_group.hpp"

namespace group_call_test {

namespace {

using namespace model_testing;
using tamsel_proto::ids::CallId;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::GroupId;
using tamsel_proto::ids::UserId;
using tamsel_proto::model::CallState;
using tamsel_proto::model::UserGroup;

const std::string G = id_hex(0x9e);
const std::string U1 = id_hex(0x01);
const std::string U2 = id_hex(0x02);

// User 1 is listed twice, so a decoder that dropped duplicates or sorted the members would fail
// the comparison. description keeps its default, which must be the empty string, since the written
// form of this value carries a0 for it.
UserGroup design() {
    UserGroup g;
    g.id = id_of<GroupId>(0x9e);
    g.handle = "design";
    g.name = "Design";
    g.members = {id_of<UserId>(0x01), id_of<UserId>(0x02), id_of<UserId>(0x01)};
    return g;
}

// Four entries without a map header, so a case puts its own count in front: 84 for these alone, 85
// when it adds description or repeats a key. A count that disagrees with the entries would put the
// end of the map in the wrong place.
const std::string design_fields = s("id") + G + s("handle") + s("design") + s("name") +
                                  s("Design") + s("members") + "93 " + U1 + U2 + U1;

// A key may be a field name or a field position, in mixed order. In the 87 case, 00, 01, 02, 04
// and 03 stand for id, handle, name, members and description, while 05 and owner match no field,
// so their values are skipped, nested ones included.
TEST(UserGroup, DirectPath) {
    const UserGroup described = with(design(), [](UserGroup& g) { g.description = "Makers"; });
    // An empty member list is a valid value, sent as 90. Leaving members out of a map is an error,
    // unlike leaving out description.
    const UserGroup empty = with(design(), [](UserGroup& g) { g.members.clear(); });
    // In array form description can be absent but members cannot. Three elements fill id, handle
    // and name, description falls back to its default, and the failure comes at members with
    // length 4, the same words as for four elements. Two elements already fail at name, with
    // length 2.
    check<UserGroup>(
        {
            {"84 " + design_fields, design()},
            {"84 " + s("members") + "93 " + U1 + U2 + U1 + s("name") + s("Design") + s("handle") +
                 s("design") + s("id") + G,
             design()},
            {"85 " + design_fields + s("description") + s("Makers"), described},
            {"87 00 " + G + "01 " + s("design") + "02 " + s("Design") + "04 93 " + U1 + U2 + U1 +
                 "05 c0 " + s("owner") + "81 a1 78 81 a1 79 90 03 " + s("Makers"),
             described},
            {"84 " + s("id") + G + s("handle") + s("design") + s("name") + s("Design") +
                 s("members") + "90",
             empty},
            {"83 " + s("id") + G + s("handle") + s("design") + s("name") + s("Design"),
             "missing field `members`"},
            {"82 " + s("handle") + s("design") + s("members") + "90", "missing field `id`"},
            {"85 " + design_fields + s("description") + "c0",
             "invalid type: unit value, expected a string"},
            {"85 " + design_fields + s("name") + s("Design"), "duplicate field `name`"},
            {"95 " + G + s("design") + s("Design") + s("Makers") + "93 " + U1 + U2 + U1, described},
            {"95 " + G + s("design") + s("Design") + s("Makers") + "90",
             with(described, [](UserGroup& g) { g.members.clear(); })},
            {"94 " + G + s("design") + s("Design") + s(""),
             "invalid length 4, expected struct UserGroup with 5 elements"},
            {"93 " + G + s("design") + s("Design"),
             "invalid length 4, expected struct UserGroup with 5 elements"},
            {"92 " + G + s("design"),
             "invalid length 2, expected struct UserGroup with 5 elements"},
            {"96 " + G + s("design") + s("Design") + s("") + "90 c0",
             "array had incorrect length, expected 5"},
            {"84 " + s("id") + G + s("handle") + "07 " + s("name") + s("Design") + s("members") +
                 "90",
             "invalid type: integer `7`, expected a string"},
            {"84 " + s("id") + G + s("handle") + s("design") + s("name") + s("Design") +
                 s("members") + "91 a3 61 62 63",
             "invalid type: string \"abc\", expected a 16 byte array"},
            {"c4 00", "invalid length 0, expected struct UserGroup with 5 elements"},
            {"07", "invalid type: integer `7`, expected struct UserGroup"},
        },
        Path::Direct);
    // The direct path reads a byte string as a list of small integers. c4 00 has no elements and
    // so gives an empty vector, while c4 01 07 offers its one byte as the integer 7 where a
    // UserGroup is wanted. For a single UserGroup the same c4 00 fails, because no element is
    // there for id.
    check<std::vector<UserGroup>>(
        {
            {"c4 00", std::vector<UserGroup>{}},
            {"c4 01 07", "invalid type: integer `7`, expected struct UserGroup"},
            {"92 84 " + design_fields + "84 " + design_fields,
             std::vector<UserGroup>{design(), design()}},
        },
        Path::Direct);
}

// The buffered path keeps byte strings apart from arrays, so c4 00 fails by its type. It also
// accepts an id in text form, and it reports an overlong array with its real length, 6.
TEST(UserGroup, BufferedPath) {
    // A position and a name count as the same key: design_fields already holds name, so a further
    // key 02 is a duplicate of it.
    check<UserGroup>(
        {
            {"84 " + design_fields, design()},
            {"84 " + s("id") + id_text_hex(0x9e) + s("handle") + s("design") + s("name") +
                 s("Design") + s("members") + "93 " + U1 + U2 + U1,
             design()},
            {"96 " + G + s("design") + s("Design") + s("") + "90 c0",
             "invalid length 6, expected 5 elements in sequence"},
            {"c4 00", "invalid type: byte array, expected struct UserGroup"},
            {"85 " + design_fields + "02 " + s("Design"), "duplicate field `name`"},
            {"83 " + s("id") + G + s("handle") + s("design") + s("name") + s("Design"),
             "missing field `members`"},
        },
        Path::Buffered);
    check<std::vector<UserGroup>>({{"c4 00", "invalid type: byte array, expected a sequence"}},
                                  Path::Buffered);
}

// All five fields are written by name in position order. An empty description is still sent, hence
// 85 and a0 here, although the reader also accepts 84 without it.
TEST(UserGroup, WrittenWithEveryField) {
    check_written(std::vector<UserGroup>{design()},
                  "91 85 " + s("id") + G + s("handle") + s("design") + s("name") + s("Design") +
                      s("description") + "a0 " + s("members") + "93 " + U1 + U2 + U1);
    // Covers the two states design() does not have, a filled description and an empty member list.
    // No expected bytes are given for these.
    check_written(
        std::vector<UserGroup>{with(design(), [](UserGroup& g) { g.description = "Makers"; }),
                               with(design(), [](UserGroup& g) { g.members.clear(); })});
}

const std::string K = id_hex(0x4b);
const std::string C = id_hex(0xcc);
// cd 01 00 is the 16-bit form of 256, the started_at of huddle(). Read in the wrong byte order it
// would come out as 1.
const std::string call_fields = s("id") + K + s("channel") + C + s("started_at") + "cd 01 00 " +
                                s("started_by") + U1 + s("participants") + "92 " + U1 + U2;

CallState huddle() {
    CallState c;
    c.id = id_of<CallId>(0x4b);
    c.channel = id_of<ChannelId>(0xcc);
    c.started_at = 256;
    c.started_by = id_of<UserId>(0x01);
    c.participants = {id_of<UserId>(0x01), id_of<UserId>(0x02)};
    return c;
}

TEST(CallState, BothPaths) {
    // The values in field order without an array header: 95 fits them, and 96 with a trailing c0
    // is one element too many.
    const std::string elements = K + C + "cd 01 00 " + U1 + "92 " + U1 + U2;
    // Differs from call_fields just in the id, which is in text form. Both tables below use it,
    // since Direct must refuse it and Buffered must accept it.
    const std::string id_text_fields = s("id") + id_text_hex(0x4b) + s("channel") + C +
                                       s("started_at") + "cd 01 00 " + s("started_by") + U1 +
                                       s("participants") + "92 " + U1 + U2;
    // participants has no default: 90 gives an empty list, while a missing key and c0 are errors.
    // The cf number is 2^63, one above the largest i64, and must be refused instead of wrapping to
    // a negative time. In the 86 case with room, the sixth entry is an unknown key and is skipped.
    check<CallState>(
        {
            {"85 " + call_fields, huddle()},
            {"86 " + s("participants") + "92 " + U1 + U2 + s("room") + s("r1") + s("started_by") +
                 U1 + s("started_at") + "cd 01 00 " + s("channel") + C + s("id") + K,
             huddle()},
            {"85 00 " + K + "01 " + C + "02 cd 01 00 03 " + U1 + "04 92 " + U1 + U2, huddle()},
            {"84 " + s("id") + K + s("channel") + C + s("started_at") + "cd 01 00 " +
                 s("started_by") + U1,
             "missing field `participants`"},
            {"85 " + s("id") + K + s("channel") + C + s("started_at") + "cd 01 00 " +
                 s("started_by") + U1 + s("participants") + "90",
             with(huddle(), [](CallState& c) { c.participants.clear(); })},
            {"85 " + s("id") + K + s("channel") + C + s("started_at") + "cd 01 00 " +
                 s("started_by") + U1 + s("participants") + "c0",
             "invalid type: unit value, expected a sequence"},
            {"86 " + call_fields + s("channel") + C, "duplicate field `channel`"},
            {"85 " + s("id") + K + s("channel") + C + s("started_at") +
                 "cf 80 00 00 00 00 00 00 00 " + s("started_by") + U1 + s("participants") + "90",
             "invalid value: integer `9223372036854775808`, expected i64"},
            {"95 " + elements, huddle()},
            {"94 " + K + C + "cd 01 00 " + U1,
             "invalid length 4, expected struct CallState with 5 elements"},
            {"96 " + elements + "c0", "array had incorrect length, expected 5"},
            {"c4 00", "invalid length 0, expected struct CallState with 5 elements"},
            {"c4 01 07", "invalid type: integer `7`, expected a formatted UUID string"},
            {"85 " + id_text_fields,
             "invalid type: string \"4b4b4b4b-4b4b-4b4b-4b4b-4b4b4b4b4b4b\", expected a 16 byte "
             "array"},
            {"05", "invalid type: integer `5`, expected struct CallState"},
        },
        Path::Direct);
    // When several fields are missing, the error names the first in field order: the 83 case lacks
    // started_at and participants and reports started_at.
    check<CallState>(
        {
            {"85 " + call_fields, huddle()},
            {"85 " + id_text_fields, huddle()},
            {"96 " + elements + "c0", "invalid length 6, expected 5 elements in sequence"},
            {"c4 00", "invalid type: byte array, expected struct CallState"},
            {"86 " + call_fields + s("participants") + "90", "duplicate field `participants`"},
            {"83 " + s("id") + K + s("channel") + C + s("started_by") + U1,
             "missing field `started_at`"},
        },
        Path::Buffered);
}

}  // namespace

}  // namespace group_call_test
