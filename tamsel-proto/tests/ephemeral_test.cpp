/*
 * Checks how pushed ephemeral events are read out of a server frame. A row pairs the event's
 * content, in wire notation, with the value or error text it should give; check_ephemeral wraps
 * the content in a frame with the frame's tag first or last and compares the outcome. Rows that
 * behave alike run under kBothFrames, and those that depend on the order are split between
 * kTagFirst and kContentFirst. With the tag last, the content must be held until the tag is known,
 * so it follows the rules of a buffered value.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "event_wire.hpp"

namespace ephemeral_test {

namespace {

using namespace event_wire;
using content_samples::full_file;
using content_samples::kFile;
namespace eph = model::ephemeral;
using model::Ephemeral;

// The names stand in index order: 00 reads as typing and 03 as call, and with eleven names 0b (11)
// is the first index out of range.
const std::string kTags =
    "expected one of `typing`, `presence`, `user_updated`, `call`, `call_ended`, `ring`, "
    "`ring_stopped`, `group_changed`, `group_removed`, `emoji_added`, `emoji_removed`";
// Ending of the message given when a key of the event's own map has a type that cannot name k or
// v.
const std::string kKeys = "expected \"k\", \"v\", or other ignored fields";

const Ephemeral kTyping = eph::Typing{id<ids::ChannelId>(2), id<ids::UserId>(3)};
const std::string kTypingPayload = "82 'channel' @2 'user' @3";

// Must describe the same call as call() below: cd 01 00 is 256 for started_at, and 91 @3 is an
// array with the single participant.
const std::string kCallState =
    "85 'id' @4 'channel' @2 'started_at' cd 01 00 'started_by' @3 'participants' 91 @3";

Ephemeral call() {
    model::CallState c;
    c.id = id<ids::CallId>(4);
    c.channel = id<ids::ChannelId>(2);
    c.started_at = 256;
    c.started_by = id<ids::UserId>(3);
    c.participants = {id<ids::UserId>(3)};
    return eph::Call{c};
}

// An empty by is the expected value both when the field is absent and when it is nil.
Ephemeral ring_stopped(std::optional<ids::UserId> by) {
    return eph::RingStopped{id<ids::ChannelId>(2), id<ids::CallId>(4), by};
}

TEST(Ephemeral, ContentInEachFormAndFrameOrder) {
    // The event may be a map with k and v in either order or a two-element array, and its keys may
    // be 00 and 01. The tag may be a name, an index or a bin in the array form, or a one-key map
    // holding nil. Typing's fields may be keyed by index too, but not sent as an array: 92 @2 @3
    // is refused as a sequence. With both keys missing, k is the one reported.
    check_ephemeral(
        kBothFrames,
        {
            {"82 'k' 'typing' 'v' " + kTypingPayload, kTyping},
            {"82 'v' " + kTypingPayload + " 'k' 'typing'", kTyping},
            {"92 'typing' " + kTypingPayload, kTyping},
            {"92 00 " + kTypingPayload, kTyping},
            {"92" + bin("typing") + kTypingPayload, kTyping},
            {"83 'x' 92 01 02 'k' 'typing' 'v' " + kTypingPayload, kTyping},
            {"82 00 'typing' 01 " + kTypingPayload, kTyping},
            {"82 'k' 81 'typing' c0 'v' " + kTypingPayload, kTyping},
            {"82 'k' 'typing' 'v' 82 'user' @3 'channel' @2", kTyping},
            {"82 'k' 'typing' 'v' 82 01 @3 00 @2", kTyping},
            {"92 03 " + kCallState, call()},
            {"82 'k' 'typing' 'v' 92 @2 @3",
             "invalid type: sequence, expected struct variant Ephemeral::Typing"},
            {"82 'v' 92 @2 @3 'k' 'typing'",
             "invalid type: sequence, expected struct variant Ephemeral::Typing"},
            {"82 'k' 'typing' 'v' 81 'channel' @2", "missing field `user`"},
            {"92 0b " + kTypingPayload,
             "invalid value: integer `11`, expected variant index 0 <= i < 11"},
            {"82 'k' 'Typing' 'v' " + kTypingPayload, "unknown variant `Typing`, " + kTags},
            {"81 'k' 'typing'", "missing field `v`"},
            {"81 'v' " + kTypingPayload, "missing field `k`"},
            {"80", "missing field `k`"},
            {"83 'k' 'typing' 'v' " + kTypingPayload + " 'k' 'typing'", "duplicate field `k`"},
            {"90", "invalid length 0, expected adjacently tagged enum Ephemeral"},
            {"91 'typing'", "invalid length 1, expected adjacently tagged enum Ephemeral"},
            {"'typing'",
             "invalid type: string \"typing\", expected adjacently tagged enum Ephemeral"},
            {"c0", "invalid type: unit value, expected adjacently tagged enum Ephemeral"},
        });
}

TEST(Ephemeral, WhatTheFrameOrderChanges) {
    // Read straight from the bytes, an integer key counts by value whatever its width, so cd 00 00
    // and cd 00 01 work like 00 and 01. A bin is read as a sequence: in c4 02 00 05 the byte 0
    // selects typing and 5 lands where its fields are due, while in c4 02 03 05 the 3 selects
    // call. An id must be 16 raw bytes, so its text form is refused.
    check_ephemeral(
        kTagFirst,
        {
            {"82 'k' 03 'v' " + kCallState, call()},
            {"82 'k' 0b 'v' " + kTypingPayload,
             "invalid value: integer `11`, expected variant index 0 <= i < 11"},
            {"82 'k'" + bin("typing") + "'v' " + kTypingPayload, kTyping},
            {"82 cd 00 00 'typing' cd 00 01 " + kTypingPayload, kTyping},
            {"82 'k' 'typing' 'v' 82 cd 00 00 @2 01 @3", kTyping},
            {"82 'k' 81 'typing' 80 'v' " + kTypingPayload, "wrong msgpack marker FixMap(0)"},
            {"82 'k' 80 'v' " + kTypingPayload, "array had incorrect length, expected 0"},
            {"93 'typing' " + kTypingPayload + " c0", "array had incorrect length, expected 2"},
            {"c4 00", "invalid length 0, expected adjacently tagged enum Ephemeral"},
            {"c4 02 00 05", "invalid type: integer `5`, expected struct variant Ephemeral::Typing"},
            {"c4 02 03 05", "invalid type: integer `5`, expected struct CallState"},
            {"82 'k' 'typing' 'v' 82 'channel' '02020202-0202-0202-0202-020202020202' 'user' @3",
             "invalid type: string \"02020202-0202-0202-0202-020202020202\", expected a 16 byte "
             "array"},
        });
    // Held content is stricter in some places and looser in others. In the map form a bare integer
    // or bin is refused as the tag, yet the one-key map 81 00 c0 still selects typing by index,
    // and an empty map passes for the nil beside the name. The wider zero cd 00 00 no longer works
    // as a key. The text form of an id is accepted: the byte 02 sixteen times is @2, so the result
    // equals kTyping.
    check_ephemeral(
        kContentFirst,
        {
            {"82 'k' 03 'v' " + kCallState, "invalid type: integer `3`, expected string or map"},
            {"82 'k'" + bin("typing") + "'v' " + kTypingPayload,
             "invalid type: byte array, expected string or map"},
            {"82 cd 00 00 'typing' cd 00 01 " + kTypingPayload,
             "invalid type: integer `0`, " + kKeys},
            {"82 'k' 'typing' 'v' 82 cd 00 00 @2 01 @3",
             "invalid type: integer `0`, expected field identifier"},
            {"82 'k' 81 'typing' 80 'v' " + kTypingPayload, kTyping},
            {"82 'k' 81 00 c0 'v' " + kTypingPayload, kTyping},
            {"82 'k' 81 'typing' 01 'v' " + kTypingPayload,
             "invalid type: integer `1`, expected unit"},
            {"82 'k' 80 'v' " + kTypingPayload,
             "invalid value: map, expected map with a single key"},
            {"82 'k' 82 'typing' c0 'ring' c0 'v' " + kTypingPayload,
             "invalid value: map, expected map with a single key"},
            {"92 cd 00 00 " + kTypingPayload,
             "invalid type: integer `0`, expected variant identifier"},
            {"93 'typing' " + kTypingPayload + " c0",
             "invalid length 3, expected 2 elements in sequence"},
            {"c4 00", "invalid type: byte array, expected adjacently tagged enum Ephemeral"},
            {"c4 02 00 05", "invalid type: byte array, expected adjacently tagged enum Ephemeral"},
            {"82 'k' 'typing' 'v' 82 'channel' '02020202-0202-0202-0202-020202020202' 'user' @3",
             kTyping},
        });
}

TEST(Ephemeral, Variants) {
    model::User ann;
    ann.id = id<ids::UserId>(3);
    ann.name = "Ann";
    ann.handle = "ann";
    model::UserGroup design;
    design.id = id<ids::GroupId>(9);
    design.handle = "design";
    design.name = "Design";
    design.members = {id<ids::UserId>(3)};
    const model::CustomEmoji party{"party", full_file(), id<ids::UserId>(3)};
    // Two entries without a map header, so the header in a row must count them: 82 alone, 83 with
    // from or by, 84 with by given twice.
    const std::string ring_call = "'channel' @2 'call' @4";
    // In ring_stopped a malformed by fails and does not turn into an empty one. Giving by twice is
    // a duplicate even if the first was nil, so a nil still counts as having seen the field. The
    // user in user_updated may be a map or an array of id, name and handle. A key the variant does
    // not have, such as name in group_removed, is skipped.
    check_ephemeral(
        kBothFrames,
        {
            {"82 'k' 'presence' 'v' 82 'user' @3 'active' c3",
             Ephemeral{eph::Presence{id<ids::UserId>(3), true}}},
            {"82 'k' 'presence' 'v' 82 'active' c2 'user' @3",
             Ephemeral{eph::Presence{id<ids::UserId>(3), false}}},
            {"82 'k' 'presence' 'v' 82 'user' @3 'active' 01",
             "invalid type: integer `1`, expected a boolean"},
            {"82 'k' 'presence' 'v' 81 'user' @3", "missing field `active`"},
            {"82 'k' 'user_updated' 'v' 82 'user' 83 'id' @3 'name' 'Ann' 'handle' 'ann' 'active' "
             "c3",
             Ephemeral{eph::UserUpdated{ann, true}}},
            {"82 'k' 'user_updated' 'v' 82 'user' 93 @3 'Ann' 'ann' 'active' c2",
             Ephemeral{eph::UserUpdated{ann, false}}},
            {"82 'k' 'user_updated' 'v' 82 'user' 82 'id' @3 'name' 'Ann' 'active' c2",
             "missing field `handle`"},
            {"82 'k' 'call' 'v' " + kCallState, call()},
            {"82 'k' 'call' 'v' 80", "missing field `id`"},
            {"82 'k' 'call_ended' 'v' 82 " + ring_call,
             Ephemeral{eph::CallEnded{id<ids::ChannelId>(2), id<ids::CallId>(4)}}},
            {"82 'k' 'call_ended' 'v' 81 'channel' @2", "missing field `call`"},
            {"82 'k' 'ring' 'v' 83 " + ring_call + " 'from' @3",
             Ephemeral{eph::Ring{id<ids::ChannelId>(2), id<ids::CallId>(4), id<ids::UserId>(3)}}},
            {"82 'k' 'ring' 'v' 82 " + ring_call, "missing field `from`"},
            {"82 'k' 'ring' 'v' 83 " + ring_call + " 'from' c4 01 03",
             "UUID parsing failed: invalid length: expected 16 bytes, found 1"},
            {"82 'k' 'ring_stopped' 'v' 82 " + ring_call, ring_stopped(std::nullopt)},
            {"82 'k' 'ring_stopped' 'v' 83 " + ring_call + " 'by' c0", ring_stopped(std::nullopt)},
            {"82 'k' 'ring_stopped' 'v' 83 " + ring_call + " 'by' @3",
             ring_stopped(id<ids::UserId>(3))},
            {"82 'k' 'ring_stopped' 'v' 83 " + ring_call + " 02 @3",
             ring_stopped(id<ids::UserId>(3))},
            {"82 'k' 'ring_stopped' 'v' 84 " + ring_call + " 'by' c0 'by' @3",
             "duplicate field `by`"},
            {"82 'k' 'ring_stopped' 'v' 84 " + ring_call + " 'by' @3 'by' c0",
             "duplicate field `by`"},
            {"82 'k' 'ring_stopped' 'v' 83 " + ring_call + " 'by' c4 01 03",
             "UUID parsing failed: invalid length: expected 16 bytes, found 1"},
            {"82 'k' 'ring_stopped' 'v' 81 'by' @3", "missing field `channel`"},
            {"82 'k' 'group_changed' 'v' 84 'id' @9 'handle' 'design' 'name' 'Design' 'members' 91 "
             "@3",
             Ephemeral{eph::GroupChanged{design}}},
            {"82 'k' 'group_removed' 'v' 82 'id' @9 'name' 'x'",
             Ephemeral{eph::GroupRemoved{id<ids::GroupId>(9)}}},
            {"82 'k' 'group_removed' 'v' 81 00 @9",
             Ephemeral{eph::GroupRemoved{id<ids::GroupId>(9)}}},
            {"82 'k' 'group_removed' 'v' 80", "missing field `id`"},
            {"82 'k' 'emoji_added' 'v' 83 'name' 'party' 'image' " + kFile + " 'added_by' @3",
             Ephemeral{eph::EmojiAdded{party}}},
            {"82 'k' 'emoji_removed' 'v' 81 'name' 'party'", Ephemeral{eph::EmojiRemoved{"party"}}},
            {"82 'k' 'emoji_removed' 'v' 81 'name' 05",
             "invalid type: integer `5`, expected a string"},
            {"82 'k' 'emoji_removed' 'v' 91 'party'",
             "invalid type: sequence, expected struct variant Ephemeral::EmojiRemoved"},
        });
}

// The frame's map is the first level and the event's map the second.
TEST(Ephemeral, NestingBudgetIsTheFrames) {
    auto with_skipped = [](std::size_t depth) {
        // The unknown key comes first, so the nested value is passed over before the event's tag
        // has been read.
        return "83 'x' " + nested(depth) + " 'k' 'typing' 'v' " + kTypingPayload;
    };
    // 1021 arrays under the two maps reach level 1023 and still read; one more reaches 1024 and is
    // refused, in both frame orders. A value that is skipped still counts toward the depth.
    check_ephemeral(kBothFrames, {
                                     {with_skipped(1021), kTyping},
                                     {with_skipped(1022), "depth limit exceeded"},
                                 });
}

}  // namespace

}  // namespace ephemeral_test
