/*
 * Checks how channel states, custom emoji and inbox items are read from MessagePack and written
 * back. Constants hold the wire notation, small builders return the matching values, and the Forms
 * tests pair notations with either a value or an exact error text. Those cases are split into
 * kBoth, kDirect and kBuffered, because indices, bins and overlong arrays give different results
 * in the last two. The other tests compare written bytes with a fixed notation and run values
 * through a round trip, so a change to a constant has to be matched in its builder.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "content_wire.hpp"
#include "tamsel_proto/model/hello.hpp"

namespace snapshot_test {

namespace {

using namespace content_wire;
using content_samples::full_file;
using content_samples::kFile;
using content_samples::kMinimal;
using content_samples::kMinimalWritten;
using content_samples::minimal_message;
namespace model = tamsel_proto::model;
namespace ids = tamsel_proto::ids;

const std::string kChannel = "84 'id' @2 'kind' 'public' 'name' 'general' 'topic' ''";
// What is written for the channel above: three more entries, an empty member list, a zero count
// and `archived` false. Reading accepts the short form while writing spells out the defaults, so
// the two need separate constants.
const std::string kChannelWritten =
    "87 'id' @2 'kind' 'public' 'name' 'general' 'topic' '' 'members' 90 'member_count' 00 "
    "'archived' c2";
const std::string kBookmark = "84 'id' @8 'title' 'Docs' 'url' 'https://x.io/d' 'added_by' @3";

// Sets the id and name only. For this to equal kChannel, a default Channel has to be public with
// an empty topic.
model::Channel general() {
    model::Channel c;
    c.id = id<ids::ChannelId>(2);
    c.name = "general";
    return c;
}

model::Bookmark docs() {
    return {id<ids::BookmarkId>(8), "Docs", "https://x.io/d", id<ids::UserId>(3)};
}

// Holds the five required fields. `pins`, `bookmarks`, `notify` and `muted` are left out so that
// their defaults are tested.
const std::string kState =
    "85 'channel' " + kChannel + " 'last_seq' 05 'last_read_seq' 04 'unread' 01 'mentions' 00";

model::ChannelState state() {
    model::ChannelState s;
    s.channel = general();
    s.last_seq = 5;
    s.last_read_seq = 4;
    s.unread = 1;
    return s;
}

// Moves the four optional fields off their defaults, so a reader that dropped one of them would
// not produce an equal value.
model::ChannelState state_in_full() {
    model::ChannelState s = state();
    s.pins = 3;
    s.bookmarks = {docs()};
    s.notify = model::NotifyLevel::Nothing;
    s.muted = true;
    return s;
}

model::ChannelState notified(model::NotifyLevel level) {
    model::ChannelState s = state();
    s.notify = level;
    return s;
}

// Header 86 counts the five fields of kState plus the one added here. Passing a key that is
// already present, as the test does with `unread`, yields a duplicate on purpose.
std::string state_with(std::string_view key, std::string_view value) {
    return "86 'channel' " + kChannel +
           " 'last_seq' 05 'last_read_seq' 04 'unread' 01 "
           "'mentions' 00 '" +
           std::string(key) + "' " + std::string(value);
}

TEST(ChannelState, Forms) {
    // The five required fields in order, without an array header. Cases put 95, 99 or 9a in front,
    // and that header has to match the number of elements that end up following.
    const std::string elements = kChannel + " 05 04 01 00 ";
    // The array form may end after the five required elements; four are too few. Integer keys 00
    // to 08 follow field order, and unknown keys are skipped with their nested values, as
    // `position` shows. Where `channel` and `unread` are both absent, the error names `channel`,
    // the earlier field. Optional means absent, not nil: c0 for `pins`, `muted` or `bookmarks` is
    // a type error.
    check<model::ChannelState>(
        kBoth,
        {
            {kState, state()},
            {"95 " + elements, state()},
            {"99 " + elements + "03 91 " + kBookmark + " 'nothing' c3", state_in_full()},
            {"89 00 " + kChannel + " 01 05 02 04 03 01 04 00 05 03 06 91 " + kBookmark +
                 " 07 'nothing' 08 c3",
             state_in_full()},
            {"87 'position' 81 'x' 91 90 09 c0 'channel' " + kChannel +
                 " 'last_seq' 05 'last_read_seq' 04 'unread' 01 'mentions' 00",
             state()},
            {"94 " + kChannel + " 05 04 01",
             "invalid length 4, expected struct ChannelState with 9 elements"},
            {"83 'last_seq' 05 'last_read_seq' 04 'mentions' 00", "missing field `channel`"},
            {"84 'channel' " + kChannel + " 'last_seq' 05 'last_read_seq' 04 'unread' 01",
             "missing field `mentions`"},
            {state_with("notify", "'Mentions'"),
             "unknown variant `Mentions`, expected one of `everything`, `mentions`, `nothing`"},
            {state_with("notify", "81 'everything' c0"), notified(model::NotifyLevel::Everything)},
            {state_with("muted", "c0"), "invalid type: unit value, expected a boolean"},
            {state_with("muted", "01"), "invalid type: integer `1`, expected a boolean"},
            {state_with("pins", "c0"), "invalid type: unit value, expected u32"},
            {state_with("bookmarks", "c0"), "invalid type: unit value, expected a sequence"},
            {state_with("bookmarks", "91 83 'id' @8 'title' 'Docs' 'added_by' @3"),
             "missing field `url`"},
            {state_with("unread", "ce ff ff ff ff"), "duplicate field `unread`"},
            {"87 'notify' 'nothing' 'channel' " + kChannel +
                 " 'last_seq' 05 'last_read_seq' 04 'unread' 01 'mentions' 00 'notify' 'nothing'",
             "duplicate field `notify`"},
            {"85 'channel' " + kChannel +
                 " 'last_seq' ff 'last_read_seq' 04 'unread' cf 00 00 00 01 00 00 00 00 "
                 "'mentions' 00",
             "invalid value: integer `4294967296`, expected u32"},
            {"85 'channel' " + kChannel +
                 " 'last_seq' ff 'last_read_seq' 04 'unread' 01 'mentions' 00",
             [] {
                 // The byte ff is -1, which `last_seq` accepts because it is signed. `unread` is a
                 // u32 and refuses 4294967296 in the case before.
                 auto s = state();
                 s.last_seq = -1;
                 return s;
             }()},
            {"07", "invalid type: integer `7`, expected struct ChannelState"},
        });
    // Read directly, a bare index selects the level: 02 is `nothing`, and 03 is past the last. In
    // the one-entry map form the value has to be nil, so the empty map 80 fails. A bin counts as a
    // sequence of its bytes, so "c4 02 05 06" offers 5 where the channel belongs.
    check<model::ChannelState>(
        kDirect,
        {
            {state_with("notify", "02"), notified(model::NotifyLevel::Nothing)},
            {state_with("notify", "03"),
             "invalid value: integer `3`, expected variant index 0 <= i < 3"},
            {state_with("notify", "c0"), "invalid type: unit value, expected variant identifier"},
            {state_with("notify", "81 'everything' 80"), "wrong msgpack marker FixMap(0)"},
            {"9a " + elements + "00 90 'mentions' c2 c0", "array had incorrect length, expected 9"},
            {"c4 00", "invalid length 0, expected struct ChannelState with 9 elements"},
            {"c4 02 05 06", "invalid type: integer `5`, expected struct Channel"},
        });
    // From a buffer the rules shift. A bare index is refused, yet the same kind of index works as
    // the key of a one-entry map, and there an empty map will do in place of nil. A bin stays a
    // byte array and no longer passes for a sequence.
    check<model::ChannelState>(
        kBuffered,
        {
            {state_with("notify", "02"), "invalid type: integer `2`, expected string or map"},
            {state_with("notify", "c0"), "invalid type: unit value, expected string or map"},
            {state_with("notify", "81 'everything' 80"), notified(model::NotifyLevel::Everything)},
            {state_with("notify", "81 00 c0"), notified(model::NotifyLevel::Everything)},
            {"9a " + elements + "00 90 'mentions' c2 c0",
             "invalid length 10, expected 9 elements in sequence"},
            {"c4 00", "invalid type: byte array, expected struct ChannelState"},
        });
    // The same bin rule at the level of a list: no bytes make an empty list, and the byte 05
    // becomes an element that is not a ChannelState.
    check<std::vector<model::ChannelState>>(
        kDirect, {
                     {"c4 00", std::vector<model::ChannelState>{}},
                     {"c4 01 05", "invalid type: integer `5`, expected struct ChannelState"},
                 });
}

TEST(ChannelState, WrittenWithEveryField) {
    // State() came from five fields, but nine are written (89), with the defaults 0, an empty
    // list, `mentions` and false. This fixes the order of the fields as well as their presence.
    EXPECT_EQ(written(std::vector<model::ChannelState>{state()}),
              bytes_of("91 89 'channel' " + kChannelWritten +
                       " 'last_seq' 05 'last_read_seq' 04 'unread' 01 'mentions' 00 'pins' 00 "
                       "'bookmarks' 90 'notify' 'mentions' 'muted' c2"));
    // Covers the optional fields set, left at their defaults, and `notify` at its remaining level.
    expect_round_trip(std::vector<model::ChannelState>{state_in_full(), state(),
                                                       notified(model::NotifyLevel::Everything)});
}

const std::string kEmoji = "83 'name' 'party' 'image' " + kFile + " 'added_by' @3";

model::CustomEmoji party() {
    return {"party", full_file(), id<ids::UserId>(3)};
}

TEST(CustomEmoji, Forms) {
    // All three fields are required, and the errors follow field order: an empty map reports
    // `name`. A fault inside the nested image surfaces under its own field, `mime`, with no
    // mention of `image`. The integer key 03 lies past the last field and is skipped like the
    // unknown `scale`.
    check<model::CustomEmoji>(
        kBoth, {
                   {kEmoji, party()},
                   {"83 'added_by' @3 'image' " + kFile + " 'name' 'party'", party()},
                   {"85 00 'party' 01 " + kFile + " 02 @3 03 c0 'scale' 81 'x' 90", party()},
                   {"93 'party' " + kFile + " @3", party()},
                   {"83 'name' 'Party Time:x' 'image' " + kFile + " 'added_by' @3",
                    [] {
                        // Capitals, a space and a colon come through unchanged: reading does not
                        // check what an emoji name is made of.
                        auto e = party();
                        e.name = "Party Time:x";
                        return e;
                    }()},
                   {"82 'name' 'party' 'added_by' @3", "missing field `image`"},
                   {"80", "missing field `name`"},
                   {"83 'name' 'party' 'image' c0 'added_by' @3",
                    "invalid type: unit value, expected struct FileInfo"},
                   {"83 'name' 'party' 'image' 82 'id' @6 'name' 'a.png' 'added_by' @3",
                    "missing field `mime`"},
                   {"84 'name' 'party' 'image' " + kFile + " 'added_by' @3 'added_by' @3",
                    "duplicate field `added_by`"},
                   {"92 'party' " + kFile,
                    "invalid length 2, expected struct CustomEmoji with 3 elements"},
                   {"07", "invalid type: integer `7`, expected struct CustomEmoji"},
               });
    // One element too many is a bare length mismatch when read directly, while the buffered cases
    // below name both counts, 4 and 3. The bin "c4 01 07" acts as a one-element sequence, so 7 is
    // tried as the name.
    check<model::CustomEmoji>(
        kDirect, {
                     {"94 'party' " + kFile + " @3 c0", "array had incorrect length, expected 3"},
                     {"c4 00", "invalid length 0, expected struct CustomEmoji with 3 elements"},
                     {"c4 01 07", "invalid type: integer `7`, expected a string"},
                 });
    check<model::CustomEmoji>(
        kBuffered,
        {
            {"94 'party' " + kFile + " @3 c0", "invalid length 4, expected 3 elements in sequence"},
            {"c4 00", "invalid type: byte array, expected struct CustomEmoji"},
        });
    // The same two bytes give an empty list when read directly and a type error from a buffer.
    check<std::vector<model::CustomEmoji>>(kDirect, {{"c4 00", std::vector<model::CustomEmoji>{}}});
    check<std::vector<model::CustomEmoji>>(
        kBuffered, {{"c4 00", "invalid type: byte array, expected a sequence"}});
}

TEST(CustomEmoji, WrittenWithItsImage) {
    // kEmoji serves as input and as output, so its entries and those of kFile have to stay
    // complete and in the order they are written.
    EXPECT_EQ(written(std::vector<model::CustomEmoji>{party()}), bytes_of("91 " + kEmoji));
    expect_round_trip(std::vector<model::CustomEmoji>{party(), [] {
                                                          auto e = party();
                                                          // Clears an optional width and the thumbnail list,
                                                          // so that the round trip also meets an image with
                                                          // absent and empty parts.
                                                          e.image.width.reset();
                                                          e.image.thumbs.clear();
                                                          return e;
                                                      }()});
}

// Marker cd starts a two-byte number: 03 e8 is 3 * 256 + 232 = 1000, the updated_at set in item().
// The last two flags are c2 for false and c3 for true.
const std::string kItem =
    "89 'key' 'k1' 'kind' 'mention' 'channel' @2 'thread_root' @4 'message' " + kMinimal +
    " 'count' 03 'updated_at' cd 03 e8 'read' c2 'done' c3";

// Leaves `read` unset and relies on its default being false, to agree with the c2 in kItem.
model::InboxItem item() {
    model::InboxItem i;
    i.key = "k1";
    i.kind = model::InboxKind::Mention;
    i.channel = id<ids::ChannelId>(2);
    i.thread_root = id<ids::MessageId>(4);
    i.message = minimal_message();
    i.count = 3;
    i.updated_at = 1000;
    i.done = true;
    return i;
}

// Expected both when `thread_root` is missing and when it is nil; the reader makes no difference
// between the two.
model::InboxItem outside_a_thread() {
    auto i = item();
    i.thread_root.reset();
    return i;
}

// "mention" as a bin.
const std::string kMentionBytes = "c4 07 6d 65 6e 74 69 6f 6e";

// The entry without `thread_root`, with `kind` as given.
std::string item_of_kind(std::string_view kind) {
    // The kind is inserted as raw notation, so a caller can pass a quoted name, an index, a bin or
    // a map. Header 88 counts the eight fields that remain.
    return "88 'key' 'k1' 'kind' " + std::string(kind) + " 'channel' @2 'message' " + kMinimal +
           " 'count' 03 'updated_at' cd 03 e8 'read' c2 'done' c3";
}

TEST(InboxItem, Forms) {
    // In array form nothing can be left out by name, so c0 holds the place of `thread_root`.
    const std::string elements = "'k1' 'mention' @2 c0 " + kMinimal + " 03 cd 03 e8 c2 c3";
    // A map may lack `thread_root`, but an array needs all nine elements, and eight are refused.
    // Giving `thread_root` twice is a duplicate even when both are nil, so a nil does not count as
    // not yet seen. An error in the nested message shows up as its own missing field, `seq`. The
    // header 8b covers keys 00 to 08 plus two unknown ones, 09 and `priority`, that are skipped.
    check<model::InboxItem>(
        kBoth,
        {
            {kItem, item()},
            {item_of_kind("'mention'"), outside_a_thread()},
            {"89 'key' 'k1' 'kind' 'mention' 'channel' @2 'thread_root' c0 'message' " + kMinimal +
                 " 'count' 03 'updated_at' cd 03 e8 'read' c2 'done' c3",
             outside_a_thread()},
            {"89 'done' c3 'read' c2 'updated_at' cd 03 e8 'count' 03 'message' " + kMinimal +
                 " 'thread_root' @4 'channel' @2 'kind' 'mention' 'key' 'k1'",
             item()},
            {"8b 00 'k1' 01 'mention' 02 @2 03 @4 04 " + kMinimal +
                 " 05 03 06 cd 03 e8 07 c2 08 c3 09 c0 "
                 "'priority' 81 'x' 81 'y' 90",
             item()},
            {"99 " + elements, outside_a_thread()},
            {"98 'k1' 'mention' @2 c0 " + kMinimal + " 03 cd 03 e8 c2",
             "invalid length 8, expected struct InboxItem with 9 elements"},
            {"93 'k1' 'mention' @2", "invalid length 3, expected struct InboxItem with 9 elements"},
            {"87 'key' 'k1' 'kind' 'mention' 'channel' @2 'message' " + kMinimal +
                 " 'updated_at' 00 'read' c2 'done' c3",
             "missing field `count`"},
            {"86 'key' 'k1' 'kind' 'mention' 'message' " + kMinimal +
                 " 'count' 03 'updated_at' 00 'read' c2",
             "missing field `channel`"},
            {"86 'key' 'k1' 'kind' 'mention' 'channel' @2 'updated_at' 00 'read' c2 'done' c3",
             "missing field `message`"},
            {"89 'key' 'k1' 'kind' 'mention' 'channel' @2 'message' " + kMinimal +
                 " 'count' 03 'updated_at' 00 'read' c2 'done' c2 'done' c2",
             "duplicate field `done`"},
            {"8a 'key' 'k1' 'kind' 'mention' 'channel' @2 'thread_root' c0 'thread_root' c0 "
             "'message' " +
                 kMinimal + " 'count' 03 'updated_at' 00 'read' c2 'done' c2",
             "duplicate field `thread_root`"},
            {item_of_kind("'Direct'"),
             "unknown variant `Direct`, expected one of `direct`, `thread`, `mention`, `reminder`"},
            {item_of_kind("81 02 c0"), outside_a_thread()},
            {"89 'key' 'k1' 'kind' 'mention' 'channel' @2 'message' " + kMinimal +
                 " 'count' ce ff ff ff ff 'updated_at' d3 80 00 00 00 00 00 00 00 'read' c2 'done' "
                 "c3 'thread_root' c0",
             [] {
                 auto i = outside_a_thread();
                 // The largest u32, sent as ce ff ff ff ff; the next case adds one and is refused.
                 // Together with INT64_MIN this checks that both fields hold their full range.
                 i.count = 4294967295;
                 i.updated_at = INT64_MIN;
                 return i;
             }()},
            {"88 'key' 'k1' 'kind' 'mention' 'channel' @2 'message' " + kMinimal +
                 " 'count' cf 00 00 00 01 00 00 00 00 'updated_at' 00 'read' c2 'done' c3",
             "invalid value: integer `4294967296`, expected u32"},
            {"88 'key' 'k1' 'kind' 'mention' 'channel' @2 'message' 82 'id' @1 'channel' @2 "
             "'count' 03 "
             "'updated_at' 00 'read' c2 'done' c3",
             "missing field `seq`"},
            {"05", "invalid type: integer `5`, expected struct InboxItem"},
        });
    // Whether an index is accepted depends on its encoding: 02 selects `mention`, but d0 02, the
    // same number as a signed byte, is an invalid type. A bin spelling out the name is accepted
    // too.
    check<model::InboxItem>(
        kDirect,
        {
            {item_of_kind(kMentionBytes), outside_a_thread()},
            {item_of_kind("02"), outside_a_thread()},
            {item_of_kind("04"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
            {item_of_kind("d0 02"), "invalid type: integer `2`, expected variant identifier"},
            {"9a " + elements + " c0", "array had incorrect length, expected 9"},
            {"c4 00", "invalid length 0, expected struct InboxItem with 9 elements"},
            {"c4 01 07", "invalid type: integer `7`, expected a string"},
        });
    // From a buffer the bin and the bare index are both refused as a kind, while the one-entry map
    // still works, even with an empty map as its value.
    check<model::InboxItem>(
        kBuffered,
        {
            {item_of_kind(kMentionBytes), "invalid type: byte array, expected string or map"},
            {item_of_kind("02"), "invalid type: integer `2`, expected string or map"},
            {item_of_kind("81 'mention' 80"), outside_a_thread()},
            {"9a " + elements + " c0", "invalid length 10, expected 9 elements in sequence"},
            {"c4 00", "invalid type: byte array, expected struct InboxItem"},
        });
    // The bytes 90 and c4 00 are two encodings of an empty list here; the buffered check below
    // refuses the second.
    check<std::vector<model::InboxItem>>(
        kDirect, {
                     {"90", std::vector<model::InboxItem>{}},
                     {"c4 00", std::vector<model::InboxItem>{}},
                     {"c4 01 07", "invalid type: integer `7`, expected struct InboxItem"},
                 });
    check<std::vector<model::InboxItem>>(
        kBuffered, {{"c4 00", "invalid type: byte array, expected a sequence"}});
}

TEST(InboxItem, WrittenWithEveryField) {
    auto direct = outside_a_thread();
    direct.kind = model::InboxKind::Direct;
    direct.updated_at = -1;
    // An absent `thread_root` is written as c0 rather than dropped, so nine entries are written
    // where eight would have been enough to read. The time -1 takes the single byte ff, and the
    // message is compared with kMinimalWritten, not with kMinimal.
    EXPECT_EQ(written(std::vector<model::InboxItem>{direct}),
              bytes_of("91 89 'key' 'k1' 'kind' 'direct' 'channel' @2 'thread_root' c0 'message' " +
                       kMinimalWritten + " 'count' 03 'updated_at' ff 'read' c2 'done' c3"));
    auto full = item();
    // Swaps in a fully filled message, so the round trip covers more than the minimal one that
    // item() and `direct` carry.
    full.message = content_samples::full_message();
    expect_round_trip(std::vector<model::InboxItem>{item(), direct, full});
}

}  // namespace

}  // namespace snapshot_test
