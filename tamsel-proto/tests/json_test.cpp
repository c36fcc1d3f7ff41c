/*
 * Pins how JSON text decodes into User, UserId and Role, down to the error words with their line
 * and column. The tests fill tables of Case, and check decodes each text and compares the outcome
 * with the expected value or error. Columns count from 1 and start again on a new line. They are
 * written into the expected words as plain numbers, so changing ID, ann_members or the spacing of
 * a text moves them.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "model_fixtures.hpp"
#include "tamsel_proto/json.hpp"
#include "tamsel_proto/model/user.hpp"

namespace json_test {

namespace {

namespace json = tamsel_proto::json;
using model_testing::id_of;
using model_testing::with;
using tamsel_proto::ids::UserId;
using tamsel_proto::model::DndSchedule;
using tamsel_proto::model::Role;
using tamsel_proto::model::User;

const std::string ID = "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
// Members without braces, so that cases can add others before or after. It is 71 characters long:
// with braces and a space, the stray x in the trailing characters case stands at column 75.
const std::string ann_members = "\"id\":\"" + ID + "\",\"name\":\"Ann\",\"handle\":\"ann\"";

User ann() {
    User u;
    u.id = id_of<UserId>(0xaa);
    u.name = "Ann";
    u.handle = "ann";
    return u;
}

// Takes values that narrow or unsigned fields would damage: status_until is negative and dnd_until
// does not fit in 32 bits.
User ann_in_full() {
    return with(ann(), [](User& u) {
        u.status_text = "away";
        u.role = Role::Admin;
        u.status_emoji = ":tea:";
        u.status_until = -5;
        u.time_zone = "Europe/Berlin";
        u.dnd_until = 4328719365;
        u.dnd_schedule = DndSchedule{1080, 540, 31};
    });
}

template <class T>
struct Case {
    std::string text;
    // Holds the wanted value or, as a string, the wanted error text. T itself must not be
    // std::string, or std::get_if could not tell the two apart.
    std::variant<T, std::string> expected;
};

template <class T>
void check(const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        auto got = json::decode<T>(c.text);
        if (const auto* error = std::get_if<std::string>(&c.expected)) {
            // An expected error can be compared just when decoding failed, so an unexpected
            // success is reported first, with the value that was read. ADD_FAILURE does not end
            // the test, and the remaining cases still run.
            if (got) {
                ADD_FAILURE() << c.text << "\nread " << tamsel_proto::debug(*got) << "\nwanted "
                              << *error;
            } else {
                EXPECT_EQ(got.error().text, *error) << c.text;
            }
        } else if (!got) {
            ADD_FAILURE() << c.text << "\nfailed " << got.error().text;
        } else {
            EXPECT_TRUE(*got == std::get<T>(c.expected))
                << c.text << "\nread " << tamsel_proto::debug(*got);
        }
    }
}

TEST(JsonUser, ObjectAndArrayForms) {
    // The object around the arrays is a level too: 126 arrays make 127 levels and pass, while 127
    // make 128 and fail. The limit holds even though x is an unknown key whose value is skipped.
    // Its text before the arrays takes 5 characters, so the last opening bracket is at column 5 +
    // 127 = 132.
    const std::string deep126 = std::string(126, '[') + std::string(126, ']');
    const std::string deep127 = std::string(127, '[') + std::string(127, ']');
    check<User>({
        {"{" + ann_members + "}", ann()},
        {"[\"" + ID + "\",\"Ann\",\"ann\"]", ann()},
        {" \n{ \"handle\" : \"ann\" ,\r\n\t\"name\":\"Ann\", \"id\":\n \"" + ID + "\" }\n", ann()},
        {"{" + ann_members +
             ",\"status_text\":\"away\",\"role\":\"admin\",\"status_emoji\":\":tea:\","
             "\"status_until\":-5,\"time_zone\":\"Europe/Berlin\",\"dnd_until\":4328719365,"
             "\"dnd_schedule\":{\"start\":1080,\"end\":540,\"days\":31},"
             "\"avatar\":{\"x\":[1,2.5e-3,{\"y\":null}],\"z\":\"\\u00e9\\ud83d\\ude80\"},\"0\":5,"
             "\"1\":true}",
         ann_in_full()},
        {"[\"" + ID +
             "\",\"Ann\",\"ann\",\"away\",\"admin\",\":tea:\",-5,\"Europe/"
             "Berlin\",4328719365,[1080,540,31]]",
         ann_in_full()},
        {"{\"n\\u0061me\":\"A\\u006En\",\"handle\":\"ann\",\"id\":\"" + ID + "\"}", ann()},
        {"{\"role\":{\"guest\":null}," + ann_members + "}",
         with(ann(), [](User& u) { u.role = Role::Guest; })},
        {"{\"dnd_until\":null,\"status_until\":null,\"dnd_schedule\":null," + ann_members + "}",
         ann()},
        {"{\"x\":" + deep126 + "," + ann_members + "}", ann()},
        {"{\"x\":" + deep127 + "," + ann_members + "}",
         "recursion limit exceeded at line 1 column 132"},
        {"[\"" + ID + "\",\"Ann\"]",
         "invalid length 2, expected struct User with 10 elements at line 1 column 46"},
        {"[\"" + ID + "\",\"Ann\",\"ann\",\"\",\"member\",\"\",null,\"\",null,null,null]",
         "trailing characters at line 1 column 86"},
        {"{" + ann_members + "} x", "trailing characters at line 1 column 75"},
        {"7", "invalid type: integer `7`, expected struct User at line 1 column 1"},
        {"null", "invalid type: null, expected struct User at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
    });
}

// The column depends on when the problem is noticed. A wrong scalar is reported at its last
// character, so null after name gives 12, but a wrong array or object is reported just before its
// opening bracket, so [1] gives 8. A missing field is known at the closing brace. A duplicate is
// reported just before the colon, so a space after the key moves it from 20 to 22 along with the
// space before it.
TEST(JsonUser, FieldErrorsNameTheirPlace) {
    // Numbers are not converted: 1.0 and 1e3 are whole but still refused for an i64, and values
    // beyond u16 or u8 are refused, not cut. A role is a lower-case name or an object with one
    // such name and null, so a second key fails where the closing brace should come.
    check<User>({
        {"{\"name\":\"Ann\",\"handle\":\"ann\"}", "missing field `id` at line 1 column 29"},
        {"{\"id\":\"" + ID + "\",\"name\":\"Ann\"}", "missing field `handle` at line 1 column 58"},
        {"{\"name\":\"Ann\",\"name\":\"Bo\"}", "duplicate field `name` at line 1 column 20"},
        {"{\"name\":\"Ann\", \"name\" : \"Bo\"}", "duplicate field `name` at line 1 column 22"},
        {"{\"name\":null}", "invalid type: null, expected a string at line 1 column 12"},
        {"{\"name\":[1]}", "invalid type: sequence, expected a string at line 1 column 8"},
        {"{\"status_until\":1.0}",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 19"},
        {"{\"status_until\":1e3}",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 19"},
        {"{\"status_until\":\"5\"}",
         "invalid type: string \"5\", expected i64 at line 1 column 19"},
        {"{\"status_until\":9223372036854775808}",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 35"},
        {"{\"id\":5}",
         "invalid type: integer `5`, expected a formatted UUID string at line 1 column 7"},
        {"{\"id\":\"abc\"}", "UUID parsing failed: invalid length: found 3 at line 1 column 11"},
        {"{\"role\":null}", "expected value at line 1 column 9"},
        {"{\"role\":2}", "expected value at line 1 column 9"},
        {"{\"role\":\"Admin\"}",
         "unknown variant `Admin`, expected one of `admin`, `member`, `guest` at line 1 column 15"},
        {"{\"role\":{\"guest\":{}}}", "invalid type: map, expected unit at line 1 column 17"},
        {"{\"role\":{\"guest\":null,\"admin\":null}}", "expected value at line 1 column 21"},
        {"{\"role\":{}}", "expected value at line 1 column 10"},
        {"{\"dnd_schedule\":{\"start\":1080,\"end\":540}}",
         "missing field `days` at line 1 column 40"},
        {"{\"dnd_schedule\":{\"start\":1,\"start\":2}}",
         "duplicate field `start` at line 1 column 34"},
        {"{\"dnd_schedule\":[1,2,3,4]}", "trailing characters at line 1 column 24"},
        {"{\"dnd_schedule\":[1,2]}",
         "invalid length 2, expected struct DndSchedule with 3 elements at line 1 column 21"},
        {"{\"dnd_schedule\":{\"start\":70000,\"end\":1,\"days\":1}}",
         "invalid value: integer `70000`, expected u16 at line 1 column 30"},
        {"{\"dnd_schedule\":{\"start\":-1,\"end\":1,\"days\":1}}",
         "invalid value: integer `-1`, expected u16 at line 1 column 27"},
        {"{\"dnd_schedule\":[1,2,256]}",
         "invalid value: integer `256`, expected u8 at line 1 column 24"},
        {"{\"dnd_schedule\":\"x\"}",
         "invalid type: string \"x\", expected struct DndSchedule at line 1 column 19"},
        {"{\n  \"id\": \"" + ID + "\",\n  \"name\": \"Ann\",\n  \"handle\": 7\n}",
         "invalid type: integer `7`, expected a string at line 4 column 13"},
    });
}

TEST(JsonUser, MalformedText) {
    check<User>({
        {"{\"id\" \"x\"}", "expected `:` at line 1 column 7"},
        {"{\"name\":\"Ann\",}", "trailing comma at line 1 column 15"},
        {"{\"name\":\"Ann\" \"id\"}", "expected `,` or `}` at line 1 column 15"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"name\":\"Ann\"", "EOF while parsing an object at line 1 column 13"},
        {"{\"name\":\"An", "EOF while parsing a string at line 1 column 11"},
        {"{\"name\":\"A\\qB\"}", "invalid escape at line 1 column 12"},
        {"{\"name\":\"A\tB\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {"{\"name\":\"\\ud83d\"}", "unexpected end of hex escape at line 1 column 16"},
        {"{\"name\":\"\xff\"}", "invalid unicode code point at line 1 column 11"},
        {"{\"status_until\":01}", "invalid number at line 1 column 18"},
        {"{\"status_until\":-}", "invalid number at line 1 column 18"},
        {"{\"status_until\":1.}", "invalid number at line 1 column 19"},
        {"{\"status_until\":nul}", "expected ident at line 1 column 20"},
        {"{\"x\":[1 2]}", "expected `,` or `]` at line 1 column 9"},
        {"{\"x\":[1,]}", "trailing comma at line 1 column 9"},
        {"{\"x\":@}", "expected value at line 1 column 6"},
    });
}

TEST(JsonUserId, TextFormOnly) {
    const UserId id = id_of<UserId>(0xaa);
    // The error for g has two positions: 35 counts from 0 inside the id text, while column 38 is
    // the closing quote, after the opening quote and 36 characters.
    check<UserId>({
        {" \t\r\n\"" + ID + "\"", id},
        {"\"{" + ID + "}\"", id},
        {"\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"", id},
        {"\n5", "invalid type: integer `5`, expected a formatted UUID string at line 2 column 1"},
        {"null", "invalid type: null, expected a formatted UUID string at line 1 column 4"},
        {"\"" + ID.substr(0, 35) + "g\"",
         "UUID parsing failed: invalid character: found `g` at 35 at line 1 column 38"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
    });
    // A role also decodes as the whole document, in both its string and its object form, and the
    // match stays case-sensitive.
    check<Role>({
        {"\"guest\"", Role::Guest},
        {" { \"admin\" : null } ", Role::Admin},
        {"\"Guest\"",
         "unknown variant `Guest`, expected one of `admin`, `member`, `guest` at line 1 column 7"},
    });
}

}  // namespace

}  // namespace json_test
