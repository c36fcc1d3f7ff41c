/*
 * Pins how messages, reactions, pins and thread summaries are read from MessagePack bytes and
 * written back. Each table row pairs wire text, in hex with shorthand such as `@1` for an id and
 * 'hi' for a string, with the value it must give or the exact error text. The tables go to `check`
 * with `kBoth`, `kDirect` or `kBuffered`, so a row under `kBoth` must come out the same whichever
 * way the bytes are read. The `written` and `expect_round_trip` checks cover the other direction,
 * and the sample values and wire constants come from the shared headers.
 */
#include <limits>

#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "content_wire.hpp"

namespace message_test {

namespace {

using namespace content_wire;
using namespace content_samples;
using model::Message;
using model::Pin;
using model::Reaction;
using model::ThreadSummary;

// The minimal message with more entries after its seven: `87` becomes the given header.
std::string minimal_with(std::string_view header, std::string_view more) {
    // The header must count the seven original entries plus those in `more`, because nothing here
    // works it out: one added entry needs `88`, two need `89`, and six need `8d` (7 + 6 = 13).
    return std::string(header) + kMinimal.substr(2) + " " + std::string(more);
}

// The same full message is read as three layouts: the `kFull` constant, a map keyed by field
// index, and a bare array. `de 00 12` opens a map of 0x12 = 18 entries with keys 00 to 11 hex, and
// `dc 00 12` opens an array of 18 elements without keys. Field order is therefore part of the wire
// format: moving a field changes what both the index keys and the array positions mean.
TEST(Message, EveryFieldInEachForm) {
    check<Message>(
        kBoth,
        {
            {kFull, full_message()},
            {"de 00 12 00 @1 01 @2 02 05 03 @3 04 'hi' 05 cd 03 e8 06 cd 03 e9 07 @4 08 02 09 @5 "
             "0a 91 " +
                 kReaction + " 0b c3 0c c2 0d 91 " + kFile + " 0e " + kNotice + " 0f cd 03 ea 10 " +
                 kPin + " 11 91 " + kPreview,
             full_message()},
            {"dc 00 12 @1 @2 05 @3 'hi' cd 03 e8 cd 03 e9 @4 02 @5 91 " + kReaction + " c3 c2 91 " +
                 kFile + " " + kNotice + " cd 03 ea " + kPin + " 91 " + kPreview,
             full_message()},
        });
}

// Maps and arrays have different rules for leaving fields out. A map may omit `client_msg_id`, but
// an array must reach that tenth position, even if only with nil (`c0`). So the ten-element `9a`
// row reads, while `99` fails with length 9, and the eight fields after the tenth take their
// defaults.
TEST(Message, RequiredOptionalAndDefaultedFields) {
    Message deleted = minimal_message();
    deleted.deleted = true;
    // When several fields are missing, the error names the first one in field order: the `85` row
    // lacking both `seq` and `text` reports `seq`. Nil is accepted for the optional fields but not
    // for `reactions`, `files` or `deleted`, which may be absent but not null. A repeated field
    // fails even if its value is the same, and `'id'` followed by index `00` counts as a repeat.
    // Unknown keys, including index 0x12, one past the last field, are skipped together with their
    // nested values.
    check<Message>(
        kBoth,
        {
            {kMinimal, minimal_message()},
            {"9a @1 @2 05 @3 'hi' cd 03 e8 c0 c0 00 c0", minimal_message()},
            {"99 @1 @2 05 @3 'hi' cd 03 e8 c0 c0 00",
             "invalid length 9, expected struct Message with 18 elements"},
            {"96 @1 @2 05 @3 'hi' cd 03 e8",
             "invalid length 6, expected struct Message with 18 elements"},
            {"90", "invalid length 0, expected struct Message with 18 elements"},
            {"86 'id' @1 'channel' @2 'seq' 05 'author' @3 'text' 'hi' 'created_at' cd 03 e8",
             "missing field `reply_count`"},
            {"85 'id' @1 'channel' @2 'seq' 05 'author' @3 'created_at' cd 03 e8",
             "missing field `text`"},
            {"85 'id' @1 'channel' @2 'author' @3 'created_at' cd 03 e8 'reply_count' 00",
             "missing field `seq`"},
            {"80", "missing field `id`"},
            {minimal_with("8d",
                          "'edited_at' c0 'thread_root' c0 'client_msg_id' c0 'system' c0 "
                          "'last_reply_at' c0 'pinned' c0"),
             minimal_message()},
            {minimal_with("88", "'reactions' c0"), "invalid type: unit value, expected a sequence"},
            {minimal_with("88", "'files' c0"), "invalid type: unit value, expected a sequence"},
            {minimal_with("88", "'deleted' c3"), deleted},
            {minimal_with("88", "'deleted' c0"), "invalid type: unit value, expected a boolean"},
            {minimal_with("89", "'deleted' c2 'deleted' c2"), "duplicate field `deleted`"},
            {"82 'id' @1 00 @1", "duplicate field `id`"},
            {minimal_with("8a", "'kind' 'x' 'mentions' 91 @9 12 81 'a' 91 90"), minimal_message()},
            {"87 'id' @1 'channel' @2 'seq' 05 'author' @3 'text' 'hi' 'created_at' cd 03 e8 "
             "'reply_count' ff",
             "invalid value: integer `-1`, expected u32"},
            {"87 'id' @1 'channel' @2 'seq' 05 'author' @3 'text' 'hi' 'created_at' cd 03 e8 "
             "'reply_count' cf 00 00 00 01 00 00 00 00",
             "invalid value: integer `4294967296`, expected u32"},
            {"87 'id' @1 'channel' @2 'seq' cf ff ff ff ff ff ff ff ff 'author' @3 'text' 'hi' "
             "'created_at' cd 03 e8 'reply_count' 00",
             "invalid value: integer `18446744073709551615`, expected i64"},
            {minimal_with("88", "'reactions' 91 81 'emoji' '👍'"), "missing field `users`"},
            {minimal_with("88", "'files' 91 83 'id' @6 'name' 'a' 'size' 01"),
             "missing field `mime`"},
            {"05", "invalid type: integer `5`, expected struct Message"},
        });
}

TEST(Message, ReadingPathsDiffer) {
    // Nineteen elements, one more than the 18 fields. Both paths reject it, but with different
    // wording, so it cannot be a `kBoth` row.
    const std::string nineteen =
        "dc 00 13 @1 @2 05 @3 'hi' cd 03 e8 c0 c0 00 c0 90 c2 c2 90 c0 c0 c0 90 c0";
    // Sixteen bytes of 01 in the hyphenated text form, which is the same id as
    // `id<ids::MessageId>(1)` below.
    const std::string text_id =
        minimal_with("88", "'thread_root' '01010101-0101-0101-0101-010101010101'");
    Message threaded = minimal_message();
    threaded.thread_root = id<ids::MessageId>(1);
    // On the direct path a byte string can stand in for a sequence, each byte being one integer
    // element. `c4 00` is thus an empty list for `reactions`, but a zero-length array for a whole
    // message, which is too short. `c4 01 07` offers the integer 7 as the first element, where an
    // id is expected. Ids have to be binary here, so the text form fails.
    check<Message>(
        kDirect, {
                     {nineteen, "array had incorrect length, expected 18"},
                     {"c4 00", "invalid length 0, expected struct Message with 18 elements"},
                     {"c4 01 07", "invalid type: integer `7`, expected a formatted UUID string"},
                     {minimal_with("89", "'reactions' c4 00 'previews' c4 00"), minimal_message()},
                     {minimal_with("88", "'reactions' c4 01 07"),
                      "invalid type: integer `7`, expected struct Reaction"},
                     {text_id,
                      "invalid type: string \"01010101-0101-0101-0101-010101010101\", expected a "
                      "16 byte array"},
                 });
    // The buffered path reverses two of those results: a byte string is no longer taken as a
    // sequence, even an empty one, while an id given as text is accepted.
    check<Message>(kBuffered, {
                                  {nineteen, "invalid length 19, expected 18 elements in sequence"},
                                  {"c4 00", "invalid type: byte array, expected struct Message"},
                                  {minimal_with("88", "'reactions' c4 00"),
                                   "invalid type: byte array, expected a sequence"},
                                  {text_id, threaded},
                              });
}

// Writing has one fixed form, though reading accepts many. The minimal message is compared with
// `kMinimalWritten` and not with `kMinimal`, the constant used as reading input.
TEST(Message, WrittenWithEveryField) {
    EXPECT_EQ(written(minimal_message()), bytes_of(kMinimalWritten));
    EXPECT_EQ(written(full_message()), bytes_of(kFull));
}

TEST(Message, EveryMixOfOptionalFieldsReadsBack) {
    // Six optional fields give 2^6 = 64 combinations, one bit for each field. Mask 5 (binary
    // 000101), for example, sets `edited_at` and `client_msg_id` and leaves the other four empty.
    // The values include negative numbers and both ends of the 64-bit range, so integer width and
    // sign are exercised as well. A new optional field needs another bit and a doubled bound.
    for (unsigned mask = 0; mask < 64; ++mask) {
        Message m = minimal_message();
        if (mask & 1) m.edited_at = -1;
        if (mask & 2) m.thread_root = id<ids::MessageId>(4);
        if (mask & 4) m.client_msg_id = id<ids::ClientMsgId>(5);
        if (mask & 8) m.system = model::system_event::HuddleEnded{-5, 0, {id<ids::UserId>(3)}};
        if (mask & 16) m.last_reply_at = std::numeric_limits<std::int64_t>::max();
        if (mask & 32) m.pinned = Pin{id<ids::UserId>(3), std::numeric_limits<std::int64_t>::min()};
        // Adds the mask to any failure message raised inside the round trip, which otherwise would
        // not show the combination.
        SCOPED_TRACE(mask);
        expect_round_trip(m);
    }
    expect_round_trip(full_message());
}

TEST(Reaction, Fields) {
    const Reaction thumbs{"👍", {id<ids::UserId>(3), id<ids::UserId>(7)}};
    // `users` may be empty but not absent. In the last row index `02` lies past the two fields, so
    // it is skipped with its value and does not clash with `users`.
    check<Reaction>(kBoth,
                    {
                        {kReaction, thumbs},
                        {"92 '👍' 92 @3 @7", thumbs},
                        {"82 'emoji' '👍' 'users' 90", Reaction{"👍", {}}},
                        {"81 'emoji' '👍'", "missing field `users`"},
                        {"81 'users' 90", "missing field `emoji`"},
                        {"91 '👍'", "invalid length 1, expected struct Reaction with 2 elements"},
                        {"83 'emoji' '👍' 02 90 'users' 90", Reaction{"👍", {}}},
                    });
    EXPECT_EQ(written(thumbs), bytes_of(kReaction));
}

TEST(Pin, Fields) {
    const Pin pin{id<ids::UserId>(3), 1700000000000};
    // `cf` introduces an unsigned 64-bit integer, and the eight bytes 00 00 01 8b cf e5 68 00 are
    // 1700000000000. In the duplicate row the key `01` is the index of `at`, so it repeats the
    // named entry before it.
    check<Pin>(kBoth, {
                          {kPin, pin},
                          {"92 @3 cf 00 00 01 8b cf e5 68 00", pin},
                          {"81 'by' @3", "missing field `at`"},
                          {"81 'at' 01", "missing field `by`"},
                          {"83 'by' @3 'at' 01 01 02", "duplicate field `at`"},
                          {"91 @3", "invalid length 1, expected struct Pin with 2 elements"},
                          {"a1 78", "invalid type: string \"x\", expected struct Pin"},
                      });
    check<Pin>(kDirect, {{"93 @3 01 02", "array had incorrect length, expected 2"}});
    check<Pin>(kBuffered, {{"93 @3 01 02", "invalid length 3, expected 2 elements in sequence"}});
    // Spelled out as raw bytes, without the shorthand, so this also fixes the encoding itself:
    // `82` is a map of two, `a2 62 79` the key "by", and `c4 10` a binary value of 16 bytes.
    EXPECT_EQ(written(pin),
              "82 a2 62 79 c4 10 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 03 "
              "a2 61 74 cf 00 00 01 8b cf e5 68 00");
}

TEST(ThreadSummary, Fields) {
    // Nests one minimal and one full message, so both sizes are read inside another record. Index
    // keys may come in any order, as the row starting with `02` shows. An error inside a reply
    // surfaces with its own text and no path: the empty map `80` among the replies gives just
    // "missing field `id`".
    const ThreadSummary summary{minimal_message(), {full_message()}, 3};
    check<ThreadSummary>(
        kBoth, {
                   {"83 'root' " + kMinimal + " 'replies' 91 " + kFull + " 'unread' 03", summary},
                   {"93 " + kMinimal + " 91 " + kFull + " 03", summary},
                   {"83 02 03 00 " + kMinimal + " 01 91 " + kFull, summary},
                   {"92 " + kMinimal + " 90",
                    "invalid length 2, expected struct ThreadSummary with 3 elements"},
                   {"82 'root' " + kMinimal + " 'unread' 00", "missing field `replies`"},
                   {"81 'unread' 00", "missing field `root`"},
                   {"83 'root' " + kMinimal + " 'replies' 91 80 'unread' 00", "missing field `id`"},
                   {"05", "invalid type: integer `5`, expected struct ThreadSummary"},
               });
}

}  // namespace

}  // namespace message_test
