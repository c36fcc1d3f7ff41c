/*
 * Checks how msgpack bytes are read into User and DndSchedule, and which bytes those are written
 * as. The reading tests are tables: a row pairs bytes in hex with the value that must come out or
 * the exact error text. Each type has one table for the direct path and one for the buffered path,
 * because the two accept different forms and word some errors differently. The builders and the
 * byte strings at the top describe the same values, so they must change together.
 */
#include <gtest/gtest.h>

#include "model_fixtures.hpp"
#include "tamsel_proto/model/user.hpp"

namespace user_test {

namespace {

using namespace model_testing;
using tamsel_proto::ids::UserId;
using tamsel_proto::model::DndSchedule;
using tamsel_proto::model::Role;
using tamsel_proto::model::User;

// Must stay above ann_fields and full_elements: strings at namespace scope are initialised in the
// order of their definition within a file, and both of those copy it.
const std::string A = id_hex(0xaa);
// "id", "name" and "handle" of Ann, the three required fields.
const std::string ann_fields = s("id") + A + s("name") + s("Ann") + s("handle") + s("ann");

User ann() {
    User u;
    u.id = id_of<UserId>(0xaa);
    u.name = "Ann";
    u.handle = "ann";
    return u;
}

// Gives the seven optional fields values that differ from their defaults, so a field that is
// dropped or read into its neighbour shows up in the comparison.
User ann_in_full() {
    return with(ann(), [](User& u) {
        u.status_text = "away";
        u.role = Role::Admin;
        u.status_emoji = ":tea:";
        // Fits the one-byte negative form: 0xfb is 251, and 251 - 256 = -5.
        u.status_until = -5;
        u.time_zone = "Europe/Berlin";
        // Needs more than 32 bits and has no two equal bytes, so a cut-off or reversed number
        // can't pass.
        u.dnd_until = 0x0102030405;
        // 1080 is 0x0438 and 540 is 0x021c, so both take the two-byte form cd, while 31 is the
        // single byte 1f. The start may lie after the end.
        u.dnd_schedule = DndSchedule{1080, 540, 31};
    });
}

// The ten fields of ann_in_full(), as array elements; the schedule in its array form.
const std::string full_elements = A + s("Ann") + s("ann") + s("away") + s("admin") + s(":tea:") +
                                  "fb " + s("Europe/Berlin") + "d3 00 00 00 01 02 03 04 05 " +
                                  "93 cd 04 38 cd 02 1c 1f";

User guest() {
    return with(ann(), [](User& u) { u.role = Role::Guest; });
}

// Map keys may be field names or field indices: 00, 01 and 02 stand for id, name and handle. A key
// that matches no field, such as "avatar" or the index 10 (0a) just past the last field, is
// skipped together with its nested value. An array is read by position and may stop after the
// three required fields, but an eleventh element is an error.
TEST(User, DirectPath) {
    // A name and an index count as the same key, so 01 after "name" is a duplicate. Of several
    // missing fields the first in field order is reported, hence `id` for an empty map. Nil leaves
    // status_until unset but is an error for the plain string status_text. cf 80 … is 2^63, one
    // above the largest i64. A byte string is read as a list of numbers, so c4 02 07 08 offers 7
    // as the id.
    check<User>(
        {
            {"83 " + ann_fields, ann()},
            {"83 00 " + A + "01 " + s("Ann") + "02 " + s("ann"), ann()},
            {"83 " + b("handle") + s("ann") + b("name") + s("Ann") + b("id") + A, ann()},
            {"85 " + ann_fields + s("avatar") + "81 a1 78 91 90 0a c3", ann()},
            {"8a " + s("id") + A + s("name") + s("Ann") + s("handle") + s("ann") +
                 s("status_text") + s("away") + s("role") + s("admin") + s("status_emoji") +
                 s(":tea:") + s("status_until") + "fb " + s("time_zone") + s("Europe/Berlin") +
                 s("dnd_until") + "d3 00 00 00 01 02 03 04 05 " + s("dnd_schedule") + "83 " +
                 s("start") + "cd 04 38 " + s("end") + "cd 02 1c " + s("days") + "1f",
             ann_in_full()},
            {"84 " + ann_fields + s("role") + s("guest"), guest()},
            {"84 " + ann_fields + s("role") + s("Admin"),
             "unknown variant `Admin`, expected one of `admin`, `member`, `guest`"},
            {"84 " + ann_fields + s("role") + "02", guest()},
            {"84 " + ann_fields + s("status_until") + "c0", ann()},
            {"84 " + ann_fields + s("status_until") + s("x"), "wrong msgpack marker FixStr(1)"},
            {"84 " + ann_fields + s("status_until") + "cf 80 00 00 00 00 00 00 00",
             "invalid value: integer `9223372036854775808`, expected i64"},
            {"84 " + ann_fields + s("dnd_until") + "d3 80 00 00 00 00 00 00 00",
             with(ann(), [](User& u) { u.dnd_until = INT64_MIN; })},
            {"84 " + ann_fields + s("status_text") + "c0",
             "invalid type: unit value, expected a string"},
            {"84 " + ann_fields + s("time_zone") + "05",
             "invalid type: integer `5`, expected a string"},
            {"84 " + ann_fields + s("dnd_schedule") + "c0", ann()},
            {"84 " + ann_fields + s("dnd_schedule") + "80", "missing field `start`"},
            {"84 " + ann_fields + s("name") + s("Bo"), "duplicate field `name`"},
            {"84 " + ann_fields + "01 " + s("Bo"), "duplicate field `name`"},
            {"85 " + ann_fields + s("role") + s("guest") + "04 " + s("guest"),
             "duplicate field `role`"},
            {"82 " + s("name") + s("Ann") + s("handle") + s("ann"), "missing field `id`"},
            {"81 " + s("id") + A, "missing field `name`"},
            {"82 " + s("id") + A + s("name") + s("Ann"), "missing field `handle`"},
            {"80", "missing field `id`"},
            {"93 " + A + s("Ann") + s("ann"), ann()},
            {"97 " + A + s("Ann") + s("ann") + s("") + s("member") + s("") + "c0", ann()},
            {"94 " + A + s("Ann") + s("ann") + "c0", "invalid type: unit value, expected a string"},
            {"92 " + A + s("Ann"), "invalid length 2, expected struct User with 10 elements"},
            {"90", "invalid length 0, expected struct User with 10 elements"},
            {"9a " + full_elements, ann_in_full()},
            {"9b " + full_elements + "c0", "array had incorrect length, expected 10"},
            {"c4 00", "invalid length 0, expected struct User with 10 elements"},
            {"c4 02 07 08", "invalid type: integer `7`, expected a formatted UUID string"},
            {"07", "invalid type: integer `7`, expected struct User"},
            {"c0", "invalid type: unit value, expected struct User"},
            {"83 " + s("id") + id_text_hex(0xaa) + s("name") + s("Ann") + s("handle") + s("ann"),
             "invalid type: string \"aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa\", expected a 16 byte "
             "array"},
        },
        Path::Direct);
}

// Here the id may also come as UUID text, which the direct path refuses. A role can't be the bare
// index 2, but a one-entry map from 2 to an empty map or nil gives guest. A byte string is refused
// by its type, before its length matters.
TEST(User, BufferedPath) {
    // The width of an index key counts: zero written as cd 00 00 isn't taken as a field, though
    // the buffered DndSchedule table reads the one-byte 00 as `start`.
    check<User>(
        {
            {"83 " + ann_fields, ann()},
            {"9a " + full_elements, ann_in_full()},
            {"83 " + s("id") + id_text_hex(0xaa) + s("name") + s("Ann") + s("handle") + s("ann"),
             ann()},
            {"84 " + ann_fields + s("role") + "02",
             "invalid type: integer `2`, expected string or map"},
            {"84 " + ann_fields + s("role") + "81 02 80", guest()},
            {"84 " + ann_fields + s("role") + "81 02 c0", guest()},
            {"83 cd 00 00 " + A + s("name") + s("Ann") + s("handle") + s("ann"),
             "invalid type: integer `0`, expected field identifier"},
            {"9b " + full_elements + "c0", "invalid length 11, expected 10 elements in sequence"},
            {"c4 00", "invalid type: byte array, expected struct User"},
            {"84 " + ann_fields + s("handle") + s("bo"), "duplicate field `handle`"},
            {"81 " + s("id") + A, "missing field `name`"},
            {"84 " + ann_fields + s("dnd_schedule") + "c4 03 3c b4 1f",
             "invalid type: byte array, expected struct DndSchedule"},
        },
        Path::Buffered);
}

// Nothing is left out when writing: 8a announces ten entries even for ann(), with empty strings as
// a0 and unset optionals as nil (c0). Keys go out as names, in field order.
TEST(User, WrittenWithEveryField) {
    check_written(ann(), "8a " + s("id") + A + s("name") + s("Ann") + s("handle") + s("ann") +
                             s("status_text") + "a0 " + s("role") + s("member") +
                             s("status_emoji") + "a0 " + s("status_until") + "c0 " +
                             s("time_zone") + "a0 " + s("dnd_until") + "c0 " + s("dnd_schedule") +
                             "c0");
    check_written(ann_in_full());
    check_written(with(ann(), [](User& u) {
        u.status_until = INT64_MIN;
        u.dnd_until = INT64_MAX;
    }));
    check_written(std::vector<User>{ann_in_full(), ann(), guest()});
    check_written(std::vector<User>{});
    check_written(std::optional<User>{});
    check_written(std::optional<User>{ann_in_full()});
    check_written(Role::Guest, "a5 67 75 65 73 74");
    check_written(Role::Admin, "a5 61 64 6d 69 6e");
}

// The low five bits of a short string's header are its length, so a5, a3 and a4 lead keys of five,
// three and four bytes.
const std::string start_key = "a5 73 74 61 72 74 ";
const std::string end_key = "a3 65 6e 64 ";
const std::string days_key = "a4 64 61 79 73 ";

// Nil gives an empty optional, while an empty map is a schedule that lacks `start`. The bytes 3c
// b4 1f in a byte string are 60, 180 and 31; a fourth byte there is ignored, but a fourth array
// element is an error.
TEST(DndSchedule, DirectPath) {
    using Maybe = std::optional<DndSchedule>;
    const Maybe evenings = DndSchedule{1080, 540, 31};
    // The value decides, not its width on the wire: d0 05 fits days, and cd ff ff is the largest
    // start, 65535. One more, ce 00 01 00 00, fails for u16, as does ff, which is -1, and cd 01 00
    // = 256 fails for the u8 days.
    check<Maybe>(
        {
            {"83 " + start_key + "cd 04 38 " + end_key + "cd 02 1c " + days_key + "1f", evenings},
            {"93 cd 04 38 cd 02 1c 1f", evenings},
            {"83 " + days_key + "1f " + start_key + "cd 04 38 " + end_key + "cd 02 1c", evenings},
            {"85 00 3c 01 78 02 01 03 05 " + s("x") + "91 c0", DndSchedule{60, 120, 1}},
            {"c4 03 3c b4 1f", DndSchedule{60, 180, 31}},
            {"c4 04 3c b4 1f 00", DndSchedule{60, 180, 31}},
            {"c4 02 3c b4", "invalid length 2, expected struct DndSchedule with 3 elements"},
            {"c0", std::nullopt},
            {"80", "missing field `start`"},
            {"82 " + start_key + "cd 04 38 " + end_key + "cd 02 1c", "missing field `days`"},
            {"84 " + start_key + "01 " + start_key + "02 " + end_key + "03 " + days_key + "04",
             "duplicate field `start`"},
            {"83 " + start_key + "cd ff ff " + end_key + "00 " + days_key + "d0 05",
             DndSchedule{65535, 0, 5}},
            {"83 " + start_key + "ce 00 01 00 00 " + end_key + "00 " + days_key + "00",
             "invalid value: integer `65536`, expected u16"},
            {"83 " + start_key + "00 " + end_key + "ff " + days_key + "00",
             "invalid value: integer `-1`, expected u16"},
            {"83 " + start_key + "00 " + end_key + "00 " + days_key + "cd 01 00",
             "invalid value: integer `256`, expected u8"},
            {"83 " + start_key + "cb 3f f8 00 00 00 00 00 00 " + end_key + "00 " + days_key + "00",
             "invalid type: floating point `1.5`, expected u16"},
            {"83 " + start_key + "00 " + end_key + "00 " + days_key + "c3",
             "invalid type: boolean `true`, expected u8"},
            {"83 " + start_key + "c0 " + end_key + "00 " + days_key + "00",
             "invalid type: unit value, expected u16"},
            {"83 " + start_key + "a1 78 " + end_key + "00 " + days_key + "00",
             "wrong msgpack marker FixStr(1)"},
            {"05", "invalid type: integer `5`, expected struct DndSchedule"},
            {"a1 78", "invalid type: string \"x\", expected struct DndSchedule"},
            {"94 00 00 00 00", "array had incorrect length, expected 3"},
            {"92 00 00", "invalid length 2, expected struct DndSchedule with 3 elements"},
        },
        Path::Direct);
}

// Unlike the direct path, this one refuses a byte string outright, reports a string in place of a
// number by its content instead of its marker, and names the length of an array that is too long.
TEST(DndSchedule, BufferedPath) {
    using Maybe = std::optional<DndSchedule>;
    check<Maybe>(
        {
            {"93 cd 04 38 cd 02 1c 1f", DndSchedule{1080, 540, 31}},
            {"83 00 3c 01 78 02 01", DndSchedule{60, 120, 1}},
            {"c0", std::nullopt},
            {"c4 03 3c b4 1f", "invalid type: byte array, expected struct DndSchedule"},
            {"94 00 00 00 00", "invalid length 4, expected 3 elements in sequence"},
            {"83 " + start_key + "a1 78 " + end_key + "00 " + days_key + "00",
             "invalid type: string \"x\", expected u16"},
            {"80", "missing field `start`"},
            {"82 " + start_key + "01 " + end_key + "02", "missing field `days`"},
            {"84 " + start_key + "01 00 02 " + end_key + "03 " + days_key + "04",
             "duplicate field `start`"},
        },
        Path::Buffered);
}

// Numbers take the shortest form: 540 needs cd and two bytes, 255 fits cc and one byte, and 127
// stands alone as 7f.
TEST(DndSchedule, WrittenAsAThreeEntryMapOrNil) {
    check_written(std::optional<DndSchedule>{DndSchedule{1080, 540, 31}},
                  "83 a5 73 74 61 72 74 cd 04 38 a3 65 6e 64 cd 02 1c a4 64 61 79 73 1f");
    check_written(std::optional<DndSchedule>{DndSchedule{0, 255, 127}},
                  "83 " + start_key + "00 " + end_key + "cc ff " + days_key + "7f");
    check_written(std::optional<DndSchedule>{}, "c0");
}

}  // namespace

}  // namespace user_test
