/*
 * Checks how channel events decode from tagged MessagePack maps, down to the exact error text.
 * Rows pair a wire text with the expected Event or message and go through check_channel; in that
 * text, hex pairs are raw bytes, quoted parts are strings and @n is the id built from n. Many rows
 * repeat one event with "v" ahead of "k": the content then arrives before its type is known, and a
 * few encodings are accepted or refused differently from the tag-first order.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "event_wire.hpp"

namespace channel_event_test {

namespace {

using namespace event_wire;
using namespace content_samples;
namespace event = model::event;
using model::Event;

// The names stand in index order, which the integer tags rely on: `message_updated` is 1,
// `unpinned` is 9 and `bookmarks_changed`, the last, is 10.
const std::string kTags =
    "expected one of `message_created`, `message_updated`, `message_deleted`, `reaction_added`, "
    "`reaction_removed`, `channel_updated`, `member_added`, `member_removed`, `pinned`, "
    "`unpinned`, `bookmarks_changed`";

// The channel that the `channel_updated` rows describe. The member is optional because the map row
// lists one, while the four-element array row stops before `members` and must leave the list
// empty.
model::Channel general(bool with_member) {
    model::Channel c;
    c.id = id<ids::ChannelId>(2);
    c.kind = model::ChannelKind::Private;
    c.name = "general";
    if (with_member) c.members = {id<ids::UserId>(3)};
    return c;
}

// Payloads that are whole records may come as a map or as an array of fields in order. The array
// row for Message starts with 9a, ten elements, and holds the time as cd 03 e8, which is 1000. In
// the channel rows an unknown key such as 'extra' is skipped and trailing array elements may be
// left out, but `topic` is required even though an empty one is valid.
TEST(ChannelEvent, RecordPayloads) {
    check_channel({
        {"82 'k' 'message_created' 'v' " + kMinimal,
         Event{event::MessageCreated{minimal_message()}}},
        {"82 'v' " + kMinimal + " 'k' 'message_created'",
         Event{event::MessageCreated{minimal_message()}}},
        {"82 'k' 'message_created' 'v' 9a @1 @2 05 @3 'hi' cd 03 e8 c0 c0 00 c0",
         Event{event::MessageCreated{minimal_message()}}},
        {"82 'k' 'message_updated' 'v' " + kFull, Event{event::MessageUpdated{full_message()}}},
        {"82 'v' " + kFull + " 'k' 01", Event{event::MessageUpdated{full_message()}}},
        {"82 'k' 'message_created' 'v' c0", "invalid type: unit value, expected struct Message"},
        {"82 'k' 'message_created' 'v' 'hi'",
         "invalid type: string \"hi\", expected struct Message"},
        {"82 'k' 'message_created' 'v' 80", "missing field `id`"},
        {"81 'k' 'message_created'", "missing field `v`"},
        {"82 'k' 'channel_updated' 'v' 86 'id' @2 'kind' 'private' 'name' 'general' 'topic' '' "
         "'members' 91 @3 'extra' 01",
         Event{event::ChannelUpdated{general(true)}}},
        {"82 'k' 'channel_updated' 'v' 94 @2 'private' 'general' ''",
         Event{event::ChannelUpdated{general(false)}}},
        {"82 'k' 'channel_updated' 'v' 83 'id' @2 'kind' 'private' 'name' 'general'",
         "missing field `topic`"},
    });
}

// Events with their own named fields accept a map only; an array with the right values in the
// right order is still refused. Map keys may be names in any order or field indexes: in the row
// with 03 92 01 02, index 3 lies past the three fields, so its value, the array [1, 2], is skipped
// whole. A binary emoji counts as a string if it is valid UTF-8, so the single byte ff fails.
// Repeating a field is an error even when both values are equal.
TEST(ChannelEvent, MessagesDeletedAndReactions) {
    // Both events hold the same values, so a mix-up of the two tags would show up as the wrong
    // event type.
    const Event added = event::ReactionAdded{id<ids::MessageId>(1), "👍", id<ids::UserId>(3)};
    const Event removed = event::ReactionRemoved{id<ids::MessageId>(1), "👍", id<ids::UserId>(3)};
    check_channel({
        {"82 'k' 'message_deleted' 'v' 81 'id' @1",
         Event{event::MessageDeleted{id<ids::MessageId>(1)}}},
        {"82 'k' 'reaction_added' 'v' 83 'message' @1 'emoji' '👍' 'user' @3", added},
        {"82 'v' 83 'user' @3 'emoji' '👍' 'message' @1 'k' 'reaction_added'", added},
        {"82 'k' 'reaction_added' 'v' 84 'message' @1 'emoji' '👍' 'extra' 81 01 02 'user' @3",
         added},
        {"82 'k' 'reaction_added' 'v' 84 03 92 01 02 00 @1 01 '👍' 02 @3", added},
        {"82 'k' 'reaction_added' 'v' 83 'message' @1 'emoji' '' 'user' @3",
         Event{event::ReactionAdded{id<ids::MessageId>(1), "", id<ids::UserId>(3)}}},
        {"82 'k' 'reaction_added' 'v' 83 'message' @1 'emoji'" + bin(":party:") + "'user' @3",
         Event{event::ReactionAdded{id<ids::MessageId>(1), ":party:", id<ids::UserId>(3)}}},
        {"82 'k' 'reaction_added' 'v' 84 'message' @1 'emoji' '👍' 'emoji' '👍' 'user' @3",
         "duplicate field `emoji`"},
        {"82 'k' 'reaction_added' 'v' 82 'message' @1 'emoji' '👍'", "missing field `user`"},
        {"82 'k' 'reaction_added' 'v' 83 'message' @1 'emoji' 05 'user' @3",
         "invalid type: integer `5`, expected a string"},
        {"82 'k' 'reaction_added' 'v' 83 'message' @1 'emoji' c4 01 ff 'user' @3",
         "invalid value: byte array, expected a string"},
        {"82 'k' 'reaction_added' 'v' 93 @1 '👍' @3",
         "invalid type: sequence, expected struct variant Event::ReactionAdded"},
        {"82 'k' 'reaction_removed' 'v' 83 'message' @1 'emoji' '👍' 'user' @3", removed},
        {"82 'k' 'reaction_removed' 'v' 80", "missing field `message`"},
        {"82 'k' 'reaction_removed' 'v' 91 @1",
         "invalid type: sequence, expected struct variant Event::ReactionRemoved"},
    });
}

// Shows that the order of "k" and "v" decides which id forms are accepted. With the tag first, an
// id must be 16 raw bytes and the text form is refused; with the content first, the text form is
// accepted too. The two messages for a nil id differ for the same reason. A binary value of 15
// bytes (c4 0f) gets as far as the UUID parser and fails there on its length.
TEST(ChannelEvent, Members) {
    const Event added = event::MemberAdded{id<ids::UserId>(3)};
    const Event removed = event::MemberRemoved{id<ids::UserId>(3)};
    // The text form of the same id as @3, so both spellings must give an equal event.
    const std::string text = "'03030303-0303-0303-0303-030303030303'";
    check_channel({
        {"82 'k' 'member_added' 'v' 81 'user' @3", added},
        {"82 'k' 'member_removed' 'v' 81 00 @3", removed},
        {"82 'k' 'member_removed' 'v' 91 @3",
         "invalid type: sequence, expected struct variant Event::MemberRemoved"},
        {"82 'v' 91 @3 'k' 'member_removed'",
         "invalid type: sequence, expected struct variant Event::MemberRemoved"},
        {"82 'v' 81 'user' " + text + " 'k' 'member_added'", added},
        {"82 'k' 'member_added' 'v' 81 'user' " + text,
         "invalid type: string \"03030303-0303-0303-0303-030303030303\", expected a 16 byte array"},
        {"82 'k' 'member_added' 'v' 81 'user' c4 0f 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03",
         "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
        {"82 'k' 'member_added' 'v' 81 'user' c0",
         "invalid type: unit value, expected a 16 byte array"},
        {"82 'v' 81 'user' c0 'k' 'member_added'",
         "invalid type: unit value, expected a formatted UUID string"},
    });
}

// Covers the u32 range of `count`, nested records and lists. The width of an integer on the wire
// does not matter for a value: 7 as a signed 64-bit d3 is accepted, while -1, 4294967296 and the
// float 3.0 are refused. It does matter for a field index in buffered content: key 1 written as cd
// 00 01 works with the tag first, but fails when "v" comes first, where the one-byte 01 still
// works.
TEST(ChannelEvent, PinsAndBookmarks) {
    auto pinned = [](std::uint32_t count) {
        return Event{event::Pinned{id<ids::MessageId>(1),
                                   model::Pin{id<ids::UserId>(3), 1700000000000}, count}};
    };
    // Only the bytes of the count vary, so a failing row points at number decoding.
    auto with_count = [](std::string_view count) {
        return "82 'k' 'pinned' 'v' 83 'message' @1 'pin' " + kPin + " 'count' " +
               std::string(count);
    };
    const Event unpinned = event::Unpinned{id<ids::MessageId>(1), 2};
    const model::Bookmark docs{id<ids::BookmarkId>(8), "Docs", "https://x.io/d",
                               id<ids::UserId>(3)};
    // Used twice in one list below, where both copies must survive: the list is not made unique by
    // id.
    const std::string docs_wire = "84 'id' @8 'title' 'Docs' 'url' 'https://x.io/d' 'added_by' @3";
    check_channel({
        {with_count("00"), pinned(0)},
        {with_count("ce ff ff ff ff"), pinned(4294967295)},
        {with_count("d3 00 00 00 00 00 00 00 07"), pinned(7)},
        {with_count("ff"), "invalid value: integer `-1`, expected u32"},
        {with_count("cf 00 00 00 01 00 00 00 00"),
         "invalid value: integer `4294967296`, expected u32"},
        {with_count("cb 40 08 00 00 00 00 00 00"),
         "invalid type: floating point `3.0`, expected u32"},
        {"82 'k' 'pinned' 'v' 80", "missing field `message`"},
        {"82 'k' 'pinned' 'v' 81 'message' @1", "missing field `pin`"},
        {"82 'k' 'pinned' 'v' 82 'message' @1 'pin' 81 'by' @3", "missing field `at`"},
        {"82 'k' 'unpinned' 'v' 82 'message' @1 'count' 02", unpinned},
        {"82 'k' 'unpinned' 'v' 82 00 @1 01 02", unpinned},
        {"82 'k' 'unpinned' 'v' 82 00 @1 cd 00 01 02", unpinned},
        {"82 'v' 82 00 @1 01 02 'k' 'unpinned'", unpinned},
        {"82 'v' 82 00 @1 cd 00 01 02 'k' 'unpinned'",
         "invalid type: integer `1`, expected field identifier"},
        {"82 'k' 'unpinned' 'v' 81 'message' @1", "missing field `count`"},
        {"82 'k' 'bookmarks_changed' 'v' 81 'bookmarks' 90", Event{event::BookmarksChanged{}}},
        {"82 'k' 'bookmarks_changed' 'v' 81 'bookmarks' 92 " + docs_wire + " " + docs_wire,
         Event{event::BookmarksChanged{{docs, docs}}}},
        {"82 'k' 'bookmarks_changed' 'v' 80", "missing field `bookmarks`"},
        {"82 'k' 'bookmarks_changed' 'v' 81 'bookmarks' c0",
         "invalid type: unit value, expected a sequence"},
        {"82 'k' 'bookmarks_changed' 'v' 81 'bookmarks' 91 83 'id' @8 'title' 'Docs' 'url' 'u'",
         "missing field `added_by`"},
    });
}

// Holds the content fixed and varies how the tag is written. A name, a binary name, an index and a
// one-entry map from name to nil all select the same event, and the outer map may be replaced by a
// two-element array of tag and content. Index 0a is the last valid one and 0b is out of range.
// Names are case-sensitive, so `Pinned` is unknown.
TEST(ChannelEvent, TagsOfTheChannelStream) {
    const Event unpinned = event::Unpinned{id<ids::MessageId>(1), 2};
    const std::string payload = " 'v' 82 'message' @1 'count' 02";
    check_channel({
        {"82 'k' 09" + payload, unpinned},
        {"82 'k'" + bin("unpinned") + payload, unpinned},
        {"82 'k' 81 'unpinned' c0" + payload, unpinned},
        {"92 09 82 'message' @1 'count' 02", unpinned},
        {"82 'k' 0a 'v' 81 'bookmarks' 90", Event{event::BookmarksChanged{}}},
        {"82 'k' 0b" + payload, "invalid value: integer `11`, expected variant index 0 <= i < 11"},
        {"82 'k' 'Pinned'" + payload, "unknown variant `Pinned`, " + kTags},
        {"82 'k' 'read_state'" + payload, "unknown variant `read_state`, " + kTags},
    });
}

}  // namespace

}  // namespace channel_event_test
