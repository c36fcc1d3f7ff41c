/*
 * Decodes and encodes an internally tagged event, whose 'kind' entry sits in the same map as the
 * event's own fields. Rows pair wire text with the value it must give or the exact error text it
 * must fail with. The first test takes the event alone, the second puts it under the 'system' key
 * of a message, and the third checks the bytes that are written. In the row text a quoted word is
 * a string, @3 is the binary id that equals id(3), and the rest is raw hex.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "content_wire.hpp"

namespace system_event_test {

namespace {

using namespace content_wire;
using namespace content_samples;
using model::Message;
using model::SystemEvent;
using model::system_event::HuddleEnded;

// Three pairs with no map header, so each row writes its own count: 84 is these three plus the
// tag, 83 leaves the tag out and 85 repeats one entry. 90 is an empty participant list.
const std::string kFields = "'started_at' 01 'ended_at' 02 'participants' 90";

TEST(SystemEvent, TagAmongTheFields) {
    const SystemEvent ended = HuddleEnded{1, 2, {}};
    // Integer keys number the fields without the tag: in the 86 row 00, 01 and 02 are the three
    // fields and 03 is skipped, while key 00 does not stand for 'kind'. The tag's value may be a
    // string, a byte array or index 0. In the array form the tag comes first but is not counted,
    // so 93 with two fields reports length 2 and 95 with four reports length 4.
    check<SystemEvent>(
        kBoth,
        {
            {"84 'kind' 'huddle_ended' " + kFields, ended},
            {"84 " + kFields + " 'kind' 'huddle_ended'", ended},
            {"84 c4 04 6b 69 6e 64 c4 0c 68 75 64 64 6c 65 5f 65 6e 64 65 64 " + kFields, ended},
            {"84 'kind' 00 " + kFields, ended},
            {"84 'kind' 01 " + kFields,
             "invalid value: integer `1`, expected variant index 0 <= i < 1"},
            {"84 'kind' 'call_ended' " + kFields,
             "unknown variant `call_ended`, expected `huddle_ended`"},
            {"84 'kind' ff " + kFields, "invalid type: integer `-1`, expected variant identifier"},
            {"81 'kind' 'huddle_ended'", "missing field `started_at`"},
            {"83 'kind' 'huddle_ended' 'started_at' 01 'participants' 90",
             "missing field `ended_at`"},
            {"85 'kind' 'huddle_ended' " + kFields + " 'kind' 'huddle_ended'",
             "duplicate field `kind`"},
            {"85 'kind' 'huddle_ended' " + kFields + " 'ended_at' 02",
             "duplicate field `ended_at`"},
            {"84 00 'huddle_ended' " + kFields, "missing field `kind`"},
            {"83 " + kFields, "missing field `kind`"},
            {"86 'kind' 'huddle_ended' 'room' 'r1' 03 c0 00 01 01 02 02 90", ended},
            {"84 'kind' 'huddle_ended' 'started_at' 01 'ended_at' 02 'participants' 91 "
             "'03030303-0303-0303-0303-030303030303'",
             SystemEvent{HuddleEnded{1, 2, {id<ids::UserId>(3)}}}},
            {"84 'kind' 'huddle_ended' 'started_at' 01 'ended_at' 02 'participants' c4 00",
             "invalid type: byte array, expected a sequence"},
            {"94 'huddle_ended' 01 02 90", ended},
            {"94 00 01 02 90", ended},
            {"93 'huddle_ended' 01 02",
             "invalid length 2, expected struct variant SystemEvent::HuddleEnded with 3 elements"},
            {"95 'huddle_ended' 01 02 90 05", "invalid length 4, expected 3 elements in sequence"},
            {"90", "missing field `kind`"},
            {"a1 78", "invalid type: string \"x\", expected internally tagged enum SystemEvent"},
            {"c4 00", "invalid type: byte array, expected internally tagged enum SystemEvent"},
            {"c3", "invalid type: boolean `true`, expected internally tagged enum SystemEvent"},
        });
}

// The notice is read from held values even inside a message read straight from the bytes, and
// a kind this client does not know fails the whole message.
TEST(SystemEvent, DecidesTheMessageThatCarriesIt) {
    auto with_system = [](std::string_view notice) {
        // Swaps the two hex digits of the sample's map header for 88, which counts the appended
        // 'system' pair. A sample with another number of pairs would need another header here.
        return "88" + kMinimal.substr(2) + " 'system' " + std::string(notice);
    };
    Message huddle = minimal_message();
    huddle.system = HuddleEnded{1, 2, {id<ids::UserId>(3)}};
    // A participant id is accepted both as sixteen bytes and as text. The key cd 00 00 is the
    // number 0 in its three-byte form and is refused, although a one-byte 00 works as a field
    // index. A nil notice equals no notice, but an empty string is a type error.
    check<Message>(
        kBoth,
        {
            {with_system("84 'kind' 'call_ended' " + kFields),
             "unknown variant `call_ended`, expected `huddle_ended`"},
            {with_system(
                 "84 'started_at' 01 'ended_at' 02 'participants' 91 @3 'kind' 'huddle_ended'"),
             huddle},
            {with_system("84 'started_at' 01 'ended_at' 02 'participants' 91 "
                         "'03030303-0303-0303-0303-030303030303' 'kind' 'huddle_ended'"),
             huddle},
            {with_system(
                 "84 'kind' 'huddle_ended' 'started_at' 01 'ended_at' 02 'participants' c4 00"),
             "invalid type: byte array, expected a sequence"},
            {with_system("84 'kind' 'huddle_ended' cd 00 00 01 'ended_at' 02 'participants' 90"),
             "invalid type: integer `0`, expected field identifier"},
            {with_system("c0"), minimal_message()},
            {with_system("a0"),
             "invalid type: string \"\", expected internally tagged enum SystemEvent"},
        });
    auto page = mp::decode<std::vector<Message>>(
        wire("92 " + kMinimal + " " + with_system("84 'kind' 'call_ended' " + kFields)));
    // Must stop the test here, because the next line reads the error, which exists only when
    // decoding failed.
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().text, "unknown variant `call_ended`, expected `huddle_ended`");
}

TEST(SystemEvent, WrittenWithTheTagFirst) {
    // The values pick out distinct encodings: -1 fits the single byte ff, while 1700000000000
    // exceeds 32 bits and takes cf with eight bytes. The repeated participant shows that the list
    // keeps duplicates.
    const SystemEvent ended =
        HuddleEnded{-1, 1700000000000, {id<ids::UserId>(3), id<ids::UserId>(3)}};
    EXPECT_EQ(
        written(ended),
        bytes_of("84 'kind' 'huddle_ended' 'started_at' ff 'ended_at' cf 00 00 01 8b cf e5 68 00 "
                 "'participants' 92 @3 @3"));
    expect_round_trip(ended);
}

}  // namespace

}  // namespace system_event_test
