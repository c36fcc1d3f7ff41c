/*
 * Decodes the events of a user's own stream, which share the 'k' and 'v' envelope of the channel
 * events but have their own set of tags. The helpers tag_first and payload_first write the same
 * event in both orders, since a payload read after its tag and one held until its tag arrives
 * accept different encodings. Tables passed to check_user pair wire text with the expected event
 * or the exact error text. They go from one variant in full detail through numbers, ids, flags and
 * enums to payloads that are whole records, and end with tags and nesting depth.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "event_wire.hpp"

namespace user_event_test {

namespace {

using namespace event_wire;
using namespace content_samples;
namespace ue = model::user_event;
using model::UserEvent;

// Thirteen names, whose positions are the wire indexes used below: read_state is 02, profile is 05
// and draft_cleared is 0c. Inserting a name in the middle would shift the later ones.
const std::string kTags =
    "expected one of `channel_joined`, `channel_left`, `read_state`, `thread_follow`, "
    "`thread_read`, `profile`, `inbox`, `inbox_removed`, `saved`, `unsaved`, `notify`, `draft`, "
    "`draft_cleared`";

// Channel 1 and one mention are fixed, to match kReadState and the payloads built by the number
// tests; only the position and the unread count vary.
UserEvent read_state(std::int64_t last_read_seq, std::uint32_t unread = 3) {
    return ue::ReadState{id<ids::ChannelId>(1), last_read_seq, unread, 1};
}

// {"channel": @1, "last_read_seq": 120, "unread": 3, "mentions": 1}
const std::string kReadState = "84 'channel' @1 'last_read_seq' 78 'unread' 03 'mentions' 01";

// With the tag known first, the payload can be decoded straight into its variant.
std::string tag_first(std::string_view tag, std::string_view payload) {
    return "82 'k' '" + std::string(tag) + "' 'v' " + std::string(payload);
}
// The payload has to be held here until the tag arrives, so ids, enum names and field indexes go
// through the other set of rules.
std::string payload_first(std::string_view tag, std::string_view payload) {
    return "82 'v' " + std::string(payload) + " 'k' '" + std::string(tag) + "'";
}

TEST(UserEvent, ReadStateInEachForm) {
    // The same four fields keyed by position: 00 is the channel, 01 the position 78 (120), 02 the
    // unread count 03, and 03 the mentions 01.
    const std::string by_index = "84 00 @1 01 78 02 03 03 01";
    // Unknown keys are skipped, both 'extra' and index 04, which is one past the last field. The
    // index written as cd 00 00 works after the tag but not before it. When several fields are
    // missing the first in declared order is named: without 'unread' and 'mentions' the error is
    // about 'unread'. A struct variant refuses an array in both orders, while the envelope itself
    // may be one, as in the row starting 92 02.
    check_user({
        {tag_first("read_state", kReadState), read_state(120)},
        {payload_first("read_state", kReadState), read_state(120)},
        {tag_first("read_state", by_index), read_state(120)},
        {payload_first("read_state", by_index), read_state(120)},
        {"92 02 " + by_index, read_state(120)},
        {"83 'x' 81 01 02 'k' 'read_state' 'v' " + kReadState, read_state(120)},
        {tag_first("read_state", "86 'extra' 92 01 02 00 @1 04 c0 01 78 02 03 03 01"),
         read_state(120)},
        {tag_first("read_state", "84 cd 00 00 @1 01 78 02 03 03 01"), read_state(120)},
        {payload_first("read_state", "84 cd 00 00 @1 01 78 02 03 03 01"),
         "invalid type: integer `0`, expected field identifier"},
        {tag_first("read_state", "84" + bin("channel") + "@1" + bin("last_read_seq") + "78" +
                                     bin("unread") + "03" + bin("mentions") + "01"),
         read_state(120)},
        {payload_first("read_state", "84" + bin("channel") + "@1" + bin("last_read_seq") + "78" +
                                         bin("unread") + "03" + bin("mentions") + "01"),
         read_state(120)},
        {"81 'k' 'read_state'", "missing field `v`"},
        {"81 'v' " + kReadState, "missing field `k`"},
        {tag_first("read_state", "83 'channel' @1 'last_read_seq' 78 'unread' 03"),
         "missing field `mentions`"},
        {tag_first("read_state", "82 'last_read_seq' 78 'unread' 03"), "missing field `channel`"},
        {tag_first("read_state", "82 'channel' @1 'last_read_seq' 78"), "missing field `unread`"},
        {tag_first("read_state", "80"), "missing field `channel`"},
        {tag_first("read_state",
                   "85 'channel' @1 'last_read_seq' 78 'channel' @1 'unread' 03 "
                   "'mentions' 01"),
         "duplicate field `channel`"},
        {tag_first("read_state", "94 @1 78 03 01"),
         "invalid type: sequence, expected struct variant UserEvent::ReadState"},
        {payload_first("read_state", "94 @1 78 03 01"),
         "invalid type: sequence, expected struct variant UserEvent::ReadState"},
        {"93 'read_state' " + kReadState + " c1", "array had incorrect length, expected 2"},
    });
}

TEST(UserEvent, NumbersOfTheReadPosition) {
    // Places raw hex for the two numbers into an otherwise valid event, so a failure can come only
    // from them.
    auto with = [](std::string_view seq, std::string_view unread) {
        return tag_first("read_state", "84 'channel' @1 'last_read_seq' " + std::string(seq) +
                                           " 'unread' " + std::string(unread) + " 'mentions' 01");
    };
    // The width and sign of an encoding don't matter as long as the value fits: d0 03 is a signed
    // 3 and is accepted as unsigned. Both ends of the signed 64-bit range pass, and one above the
    // top is refused, as is 4294967296 for the 32-bit count. A float is refused even when whole,
    // like 1.0, and nil doesn't stand for zero. The lowest value is written as a subtraction
    // because its positive digits don't fit a signed 64-bit literal.
    check_user({
        {with("fb", "03"), read_state(-5)},
        {with("cc c8", "03"), read_state(200)},
        {with("d1 01 00", "03"), read_state(256)},
        {with("cf 7f ff ff ff ff ff ff ff", "03"), read_state(9223372036854775807)},
        {with("d3 80 00 00 00 00 00 00 00", "03"), read_state(-9223372036854775807 - 1)},
        {with("cf 80 00 00 00 00 00 00 00", "03"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {with("cb 3f f0 00 00 00 00 00 00", "03"),
         "invalid type: floating point `1.0`, expected i64"},
        {with("78", "ce ff ff ff ff"), read_state(120, 4294967295)},
        {with("78", "d0 03"), read_state(120, 3)},
        {with("78", "cf 00 00 00 01 00 00 00 00"),
         "invalid value: integer `4294967296`, expected u32"},
        {with("78", "ff"), "invalid value: integer `-1`, expected u32"},
        {with("78", "c0"), "invalid type: unit value, expected u32"},
    });
}

TEST(UserEvent, ThreadsFlagsAndKeys) {
    const UserEvent follow = ue::ThreadFollow{id<ids::ChannelId>(1), id<ids::MessageId>(4), true};
    // The text form of the id that @1 writes as sixteen bytes.
    const std::string channel_text = "'01010101-0101-0101-0101-010101010101'";
    // An id written as text is accepted in a held payload but refused when read directly, where
    // sixteen bytes are required. A flag must be c2 or c3; 0, 1 and nil are refused in place of a
    // boolean. Keys of a struct payload may come in any order, as 02, 01, 00 shows. Strings may be
    // empty or given as byte arrays, but the bytes must be UTF-8: c3 28 is not, and the error then
    // differs from the one for a bad string.
    check_user({
        {tag_first("channel_left", "81 'channel' @1"),
         UserEvent{ue::ChannelLeft{id<ids::ChannelId>(1)}}},
        {payload_first("channel_left", "81 'channel' " + channel_text),
         UserEvent{ue::ChannelLeft{id<ids::ChannelId>(1)}}},
        {tag_first("channel_left", "81 'channel' " + channel_text),
         "invalid type: string \"01010101-0101-0101-0101-010101010101\", expected a 16 byte array"},
        {tag_first("channel_left", "91 @1"),
         "invalid type: sequence, expected struct variant UserEvent::ChannelLeft"},
        {tag_first("thread_follow", "83 'channel' @1 'root' @4 'following' c3"), follow},
        {tag_first("thread_follow", "83 02 c3 01 @4 00 @1"), follow},
        {tag_first("thread_follow", "83 'channel' @1 'root' @4 'following' 01"),
         "invalid type: integer `1`, expected a boolean"},
        {tag_first("thread_follow", "83 'channel' @1 'root' @4 'following' 00"),
         "invalid type: integer `0`, expected a boolean"},
        {tag_first("thread_follow", "83 'channel' @1 'root' @4 'following' c0"),
         "invalid type: unit value, expected a boolean"},
        {payload_first("thread_follow", "83 'channel' @1 'root' @4 'following' 01"),
         "invalid type: integer `1`, expected a boolean"},
        {tag_first("thread_follow", "82 'channel' @1 'following' c3"), "missing field `root`"},
        {tag_first("thread_read", "82 'root' @4 'last_read_seq' fb"),
         UserEvent{ue::ThreadRead{id<ids::MessageId>(4), -5}}},
        {tag_first("thread_read", "81 'root' @4"), "missing field `last_read_seq`"},
        {tag_first("unsaved", "81 'message' @4"), UserEvent{ue::Unsaved{id<ids::MessageId>(4)}}},
        {tag_first("unsaved", "80"), "missing field `message`"},
        {tag_first("inbox_removed", "81 'key' ''"), UserEvent{ue::InboxRemoved{""}}},
        {tag_first("inbox_removed", "81 'key'" + bin("i1")), UserEvent{ue::InboxRemoved{"i1"}}},
        {tag_first("inbox_removed", "81 'key' c4 01 ff"),
         "invalid value: byte array, expected a string"},
        {tag_first("inbox_removed", "81 'key' a1 ff"),
         "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {tag_first("draft_cleared", "81 'key' ''"), UserEvent{ue::DraftCleared{""}}},
        {payload_first("draft_cleared", "81 'key'" + bin("c1")), UserEvent{ue::DraftCleared{"c1"}}},
        {tag_first("draft_cleared", "81 'key' c4 02 c3 28"),
         "invalid value: byte array, expected a string"},
        {"81 'k' 'draft_cleared'", "missing field `v`"},
    });
}

TEST(UserEvent, NotifyLevelOnEachPath) {
    auto notify = [](model::NotifyLevel level) {
        return UserEvent{ue::Notify{id<ids::ChannelId>(1), level, true}};
    };
    // Takes the level as raw wire text, so one payload serves both orders and the differences in
    // the table come from the path alone.
    auto with = [](std::string_view level) {
        return "83 'channel' @1 'level' " + std::string(level) + " 'muted' c3";
    };
    const UserEvent nothing = notify(model::NotifyLevel::Nothing);
    // The order gives the indexes, so 02 is 'nothing' and 03 is the first one out of range.
    const std::string levels = "expected one of `everything`, `mentions`, `nothing`";
    // Read directly, a level may be a string, a byte array, an index of either width, or a
    // one-entry map whose value is nil. In a held payload a bare byte array or index is refused,
    // yet both work as the key of a one-entry map, as in 81 02 c0. The held form also accepts an
    // empty map in place of nil, which the direct one rejects by its marker. The wide index cd 00
    // 02 is fine directly but refused as a held key. Names are case-sensitive on both paths.
    check_user({
        {tag_first("notify", with("'nothing'")), nothing},
        {tag_first("notify", with("'everything'")), notify(model::NotifyLevel::Everything)},
        {tag_first("notify", with(bin("nothing"))), nothing},
        {tag_first("notify", with("02")), nothing},
        {tag_first("notify", with("cd 00 02")), nothing},
        {tag_first("notify", with("81 'nothing' c0")), nothing},
        {tag_first("notify", with("81 'nothing' 80")), "wrong msgpack marker FixMap(0)"},
        {tag_first("notify", with("'Mentions'")), "unknown variant `Mentions`, " + levels},
        {tag_first("notify", with("03")),
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {tag_first("notify", "83 'channel' @1 'level' 'nothing' 'muted' 01"),
         "invalid type: integer `1`, expected a boolean"},
        {tag_first("notify", "83 'channel' @1 'level' 'nothing' 'muted' c0"),
         "invalid type: unit value, expected a boolean"},
        {tag_first("notify", "82 'channel' @1 'level' 'nothing'"), "missing field `muted`"},
        {payload_first("notify", with("'nothing'")), nothing},
        {payload_first("notify", with("81 'nothing' c0")), nothing},
        {payload_first("notify", with("81 'nothing' 80")), nothing},
        {payload_first("notify", with("81 02 c0")), nothing},
        {payload_first("notify", with("81" + bin("nothing") + "c0")), nothing},
        {payload_first("notify", with(bin("nothing"))),
         "invalid type: byte array, expected string or map"},
        {payload_first("notify", with("02")), "invalid type: integer `2`, expected string or map"},
        {payload_first("notify", with("80")), "invalid value: map, expected map with a single key"},
        {payload_first("notify", with("82 'nothing' c0 'mentions' c0")),
         "invalid value: map, expected map with a single key"},
        {payload_first("notify", with("81 'nothing' 01")),
         "invalid type: integer `1`, expected unit"},
        {payload_first("notify", with("81 cd 00 02 c0")),
         "invalid type: integer `2`, expected variant identifier"},
        {payload_first("notify", with("'Mentions'")), "unknown variant `Mentions`, " + levels},
    });
}

TEST(UserEvent, RecordPayloads) {
    // The sample records set just the fields that the wire rows give, plus those needed for
    // equality; the others keep their defaults, which the decoder must also produce for omitted
    // elements.
    model::ChannelState state;
    state.channel.id = id<ids::ChannelId>(2);
    state.channel.name = "general";
    state.last_seq = 256;
    state.last_read_seq = 120;
    state.unread = 3;
    state.mentions = 1;
    model::User ann;
    ann.id = id<ids::UserId>(3);
    ann.name = "Ann";
    ann.handle = "ann";
    model::InboxItem item;
    item.key = "i1";
    item.kind = model::InboxKind::Thread;
    item.channel = id<ids::ChannelId>(2);
    // Must equal what kMinimal decodes to, because the inbox and saved rows embed that text.
    item.message = minimal_message();
    item.count = 2;
    item.updated_at = 1000;
    model::SavedItem saved;
    saved.message = minimal_message();
    saved.saved_at = 1000;
    model::Draft draft;
    draft.key = "d1";
    draft.channel = id<ids::ChannelId>(2);
    draft.text = "hi";
    draft.updated_at = 1000;
    // Five of the nine elements: the channel as its own array of four, then cd 01 00 (256), 78
    // (120), 03 and 01. The four left out at the end take defaults.
    const std::string state_elements = "95 94 @2 'public' 'general' '' cd 01 00 78 03 01";
    // Unlike struct variants such as read_state, these payloads are records and may be arrays as
    // well as maps. Optional trailing elements differ by type: a channel state is complete with
    // five elements but not with four, while an inbox item needs all nine and fails with eight.
    // Length errors quote the full count. The nil element in the draft array may be left out of
    // the map form, giving the same draft.
    check_user({
        {tag_first("channel_joined", state_elements), UserEvent{ue::ChannelJoined{state}}},
        {payload_first("channel_joined", state_elements), UserEvent{ue::ChannelJoined{state}}},
        {tag_first("channel_joined",
                   "85 'channel' 84 'id' @2 'kind' 'public' 'name' 'general' "
                   "'topic' '' 'last_seq' cd 01 00 'last_read_seq' 78 'unread' 03 "
                   "'mentions' 01"),
         UserEvent{ue::ChannelJoined{state}}},
        {tag_first("channel_joined", "94 94 @2 'public' 'general' '' cd 01 00 78 03"),
         "invalid length 4, expected struct ChannelState with 9 elements"},
        {tag_first("channel_joined", "c0"),
         "invalid type: unit value, expected struct ChannelState"},
        {tag_first("profile", "83 'id' @3 'name' 'Ann' 'handle' 'ann'"),
         UserEvent{ue::Profile{ann}}},
        {tag_first("profile", "93 @3 'Ann' 'ann'"), UserEvent{ue::Profile{ann}}},
        {tag_first("profile", "82 'id' @3 'name' 'Ann'"), "missing field `handle`"},
        {tag_first("inbox", "99 'i1' 'thread' @2 c0 " + kMinimal + " 02 cd 03 e8 c2 c2"),
         UserEvent{ue::Inbox{item}}},
        {tag_first("inbox", "98 'i1' 'thread' @2 c0 " + kMinimal + " 02 cd 03 e8 c2"),
         "invalid length 8, expected struct InboxItem with 9 elements"},
        {tag_first("saved", "85 'message' " + kMinimal +
                                " 'remind_at' c0 'reminded' c2 'saved_at' cd 03 e8 'done' c2"),
         UserEvent{ue::Saved{saved}}},
        {tag_first("draft", "95 'd1' @2 c0 'hi' cd 03 e8"), UserEvent{ue::DraftStored{draft}}},
        {payload_first("draft", "84 'key' 'd1' 'channel' @2 'text' 'hi' 'updated_at' cd 03 e8"),
         UserEvent{ue::DraftStored{draft}}},
    });
}

TEST(UserEvent, TagsOfTheUserStream) {
    model::User ann;
    ann.id = id<ids::UserId>(3);
    ann.name = "Ann";
    ann.handle = "ann";
    const UserEvent profile = ue::Profile{ann};
    // A user as an array of id, name and handle. The rows that refuse the tag still carry it, so
    // that the payload is not the cause of the error.
    const std::string payload = " 'v' 93 @3 'Ann' 'ann'";
    // Index 0c is the last kind and 0d is refused, also when the envelope is a byte array. Tags
    // are case-sensitive, so 'Profile' is unknown, and message_deleted is refused because it
    // belongs to the channel events. A signed 2 is a type error although its value is in range. In
    // c4 02 05 00 the tag is valid and the payload 0 is refused as a user.
    check_user({
        {"82 'k' 05" + payload, profile},
        {"82 'k'" + bin("profile") + payload, profile},
        {"82 'k' 81 'profile' c0" + payload, profile},
        {"82 'k' 0c 'v' 81 'key' 'd1'", UserEvent{ue::DraftCleared{"d1"}}},
        {"82 'k' 0d" + payload, "invalid value: integer `13`, expected variant index 0 <= i < 13"},
        {"82 'k' d0 02" + payload, "invalid type: integer `2`, expected variant identifier"},
        {"82 'k' 'Profile'" + payload, "unknown variant `Profile`, " + kTags},
        {"82 'k' 'Read_state' 'v' " + kReadState, "unknown variant `Read_state`, " + kTags},
        {"82 'k' 'message_deleted' 'v' 81 'id' @1", "unknown variant `message_deleted`, " + kTags},
        {"90", "invalid length 0, expected adjacently tagged enum UserEvent"},
        {"91 'profile'", "invalid length 1, expected adjacently tagged enum UserEvent"},
        {"c4 01 05", "invalid length 1, expected adjacently tagged enum UserEvent"},
        {"c4 02 05 00", "invalid type: integer `0`, expected struct User"},
        {"c4 02 0d 00", "invalid value: integer `13`, expected variant index 0 <= i < 13"},
        {"'profile'",
         "invalid type: string \"profile\", expected adjacently tagged enum UserEvent"},
    });
}

// A skipped key of the envelope's event map, the map itself being the first level; an
// extension value takes a level like an array.
TEST(UserEvent, NestingBudget) {
    // Puts the value under the ignored key 'x' ahead of a valid event, so the outcome depends on
    // the skipping alone.
    auto with_skipped = [](std::string_view value) {
        return "83 'x' " + std::string(value) + " 'k' 'read_state' 'v' " + kReadState;
    };
    // Wraps d4 01 02, a one-byte extension value, in the given number of one-element arrays.
    auto around_ext = [](std::size_t depth) {
        std::string out;
        for (std::size_t k = 0; k < depth; ++k) out += "91 ";
        return out + "d4 01 02";
    };
    // The map is one level and the extension another, so 1 + 1021 + 1 = 1023 passes and one more
    // array makes 1024. Plain nesting has no extension at its core and may therefore go one
    // deeper, to 1022.
    check_user({
        {with_skipped(nested(1022)), read_state(120)},
        {with_skipped(nested(1023)), "depth limit exceeded"},
        {with_skipped(around_ext(1021)), read_state(120)},
        {with_skipped(around_ext(1022)), "depth limit exceeded"},
    });
}

}  // namespace

}  // namespace user_event_test
