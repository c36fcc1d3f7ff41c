/*
 * Pins the wire format of saved items and drafts, and the key under which a draft is filed. The
 * field tables follow one pattern: rows that every reading path must treat alike, then rows where
 * the direct and buffered paths part, then lists of the record. Written bytes are compared in
 * full, and mixed lists are sent through a round trip. A saved item carries a whole message, so
 * errors from the message decoder show through here as well.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "content_wire.hpp"
#include "tamsel_proto/model/saved.hpp"

namespace saved_test {

namespace {

using namespace content_wire;
using namespace content_samples;
using model::Draft;
using model::SavedItem;

// The baseline item: not reminded, not done and without a reminder time. Its `saved_at` of 2000 is
// the `cd 07 d0` in the wire text below, so the two must change together.
SavedItem later() {
    SavedItem item;
    item.message = minimal_message();
    item.saved_at = 2000;
    return item;
}

TEST(SavedItem, Fields) {
    // Three map entries without the message, so a row that adds only `message` needs the header
    // `84`, and each further entry raises it by one.
    const std::string rest = "'reminded' c2 'saved_at' cd 07 d0 'done' c2";
    // One element more than the five fields. The two paths word the refusal differently, so it is
    // used in the separate tables.
    const std::string six = "96 " + kMinimal + " c0 c2 cd 07 d0 c2 c0";
    SavedItem reminder = later();
    reminder.remind_at = 3000;
    reminder.reminded = true;
    reminder.done = true;
    SavedItem lacking = later();
    // Only `remind_at` may be left out of a map; the two flags have no default and are reported as
    // missing. In an array it still needs its place, so four elements are too few. The `86` row
    // has two unknown keys, index 05 and 'color', whose values are skipped, the nested one
    // included. Flags must be real booleans: the integer 1 is refused for `reminded`. An empty
    // inner message fails with the message's own missing `id`.
    check<SavedItem>(
        kBoth,
        {
            {"84 'message' " + kMinimal + " " + rest, later()},
            {"85 'message' " + kMinimal + " 'remind_at' c0 " + rest, later()},
            {"85 'done' c3 'saved_at' cd 07 d0 'reminded' c3 'remind_at' cd 0b b8 'message' " +
                 kMinimal,
             reminder},
            {"85 00 " + kMinimal + " 01 cd 0b b8 02 c3 03 cd 07 d0 04 c3", reminder},
            {"86 05 01 'message' " + kMinimal + " 'color' 81 'r' 91 90 " + rest, later()},
            {"95 " + kMinimal + " c0 c2 cd 07 d0 c2", later()},
            {"94 " + kMinimal + " c0 c2 cd 07 d0",
             "invalid length 4, expected struct SavedItem with 5 elements"},
            {"91 " + kMinimal, "invalid length 1, expected struct SavedItem with 5 elements"},
            {"83 'message' " + kMinimal + " 'reminded' c2 'saved_at' 00", "missing field `done`"},
            {"82 'message' " + kMinimal + " 'saved_at' 00", "missing field `reminded`"},
            {"83 'reminded' c2 'saved_at' 00 'done' c2", "missing field `message`"},
            {"84 'message' 80 " + rest, "missing field `id`"},
            {"84 'message' " + kMinimal + " 'reminded' 01 'saved_at' 00 'done' c2",
             "invalid type: integer `1`, expected a boolean"},
            {"85 'message' " + kMinimal + " " + rest + " 'done' c2", "duplicate field `done`"},
            {"07", "invalid type: integer `7`, expected struct SavedItem"},
        });
    // The byte string stands for a sequence on this path, so its single byte 7 lands in the first
    // position, where the message belongs. That is why the error names Message and not SavedItem.
    check<SavedItem>(kDirect,
                     {
                         {six, "array had incorrect length, expected 5"},
                         {"c4 00", "invalid length 0, expected struct SavedItem with 5 elements"},
                         {"c4 01 07", "invalid type: integer `7`, expected struct Message"},
                     });
    check<SavedItem>(kBuffered,
                     {
                         {six, "invalid length 6, expected 5 elements in sequence"},
                         {"c4 00", "invalid type: byte array, expected struct SavedItem"},
                     });
    using List = std::vector<SavedItem>;
    // The first item is complete and the second lacks `channel` in its message, so the whole list
    // fails and no partial result is returned.
    check<List>(kBoth,
                {
                    {"92 95 " + kMinimal + " c0 c2 cd 07 d0 c2 84 'message' 81 'id' @1 " + rest,
                     "missing field `channel`"},
                });
    // An empty byte string passes as an empty list on the direct path only; the buffered path
    // refuses it below.
    check<List>(kDirect, {{"c4 00", List{}},
                          {"c4 01 05", "invalid type: integer `5`, expected struct SavedItem"}});
    check<List>(kBuffered, {{"c4 00", "invalid type: byte array, expected a sequence"}});
}

TEST(SavedItem, WrittenWithEveryField) {
    SavedItem item = later();
    item.remind_at = 3000;
    item.reminded = true;
    // The message inside is written as `kMinimalWritten`, the same form as on its own. All five
    // fields appear in field order, and an empty `remind_at` is written as nil rather than
    // dropped, as the next check shows.
    EXPECT_EQ(written(item),
              bytes_of("85 'message' " + kMinimalWritten +
                       " 'remind_at' cd 0b b8 'reminded' c3 'saved_at' cd 07 d0 'done' c2"));
    EXPECT_EQ(written(later()),
              bytes_of("85 'message' " + kMinimalWritten +
                       " 'remind_at' c0 'reminded' c2 'saved_at' cd 07 d0 'done' c2"));
    // Negative times are kept as signed values, and the list mixes items with and without a
    // reminder.
    SavedItem full{full_message(), -3000, false, -1, true};
    expect_round_trip(std::vector<SavedItem>{later(), item, full});
}

TEST(Draft, Fields) {
    // The two drafts differ only in `thread_root`. Their `updated_at` of 4000 is `cd 0f a0` on the
    // wire.
    const Draft channel_draft{"k", id<ids::ChannelId>(2), std::nullopt, "draft", 4000};
    Draft thread_draft = channel_draft;
    thread_draft.thread_root = id<ids::MessageId>(4);
    // An absent `thread_root` and an explicit nil both give the channel draft. Other omissions are
    // errors, and the first missing field in field order is named: with only `key` and
    // `updated_at` present, that is `channel`, although `text` is missing too.
    check<Draft>(
        kBoth,
        {
            {"84 'key' 'k' 'channel' @2 'text' 'draft' 'updated_at' cd 0f a0", channel_draft},
            {"85 'key' 'k' 'channel' @2 'thread_root' c0 'text' 'draft' 'updated_at' cd 0f a0",
             channel_draft},
            {"85 'key' 'k' 'channel' @2 'thread_root' @4 'text' 'draft' 'updated_at' cd 0f a0",
             thread_draft},
            {"85 00 'k' 01 @2 02 @4 03 'draft' 04 cd 0f a0", thread_draft},
            {"95 'k' @2 c0 'draft' cd 0f a0", channel_draft},
            {"94 'k' @2 c0 'draft'", "invalid length 4, expected struct Draft with 5 elements"},
            {"92 'k' @2", "invalid length 2, expected struct Draft with 5 elements"},
            {"85 'key' 'k' 'channel' @2 'text' 'draft' 'text' 'draft' 'updated_at' 00",
             "duplicate field `text`"},
            {"83 'channel' @2 'text' 'draft' 'updated_at' 00", "missing field `key`"},
            {"82 'key' 'k' 'updated_at' 00", "missing field `channel`"},
            {"83 'key' 'k' 'channel' @2 'updated_at' 00", "missing field `text`"},
            {"83 'key' 'k' 'channel' @2 'text' 'draft'", "missing field `updated_at`"},
            {"84 'key' 05 'channel' @2 'text' 'draft' 'updated_at' 00",
             "invalid type: integer `5`, expected a string"},
        });
    // A byte string of one byte gives the integer 7 for `key`, the first field, which has to be a
    // string.
    check<Draft>(kDirect,
                 {
                     {"c4 00", "invalid length 0, expected struct Draft with 5 elements"},
                     {"c4 01 07", "invalid type: integer `7`, expected a string"},
                     {"96 'k' @2 c0 'draft' cd 0f a0 c0", "array had incorrect length, expected 5"},
                     // Without a place for the thread root, the text is read as the root before the
                     // array is found short.
                     {"94 'k' @2 'draft' cd 0f a0",
                      "invalid type: string \"draft\", expected a 16 byte array"},
                 });
    using List = std::vector<Draft>;
    check<List>(kBoth, {{"90", List{}}});
    check<List>(kDirect, {{"c4 00", List{}},
                          {"c4 01 05", "invalid type: integer `5`, expected struct Draft"}});
    check<List>(kBuffered, {{"c4 00", "invalid type: byte array, expected a sequence"}});
    // A draft without a thread still writes `thread_root` as nil, so both drafts have five entries
    // on the wire.
    EXPECT_EQ(
        written(channel_draft),
        bytes_of(
            "85 'key' 'k' 'channel' @2 'thread_root' c0 'text' 'draft' 'updated_at' cd 0f a0"));
    EXPECT_EQ(
        written(thread_draft),
        bytes_of(
            "85 'key' 'k' 'channel' @2 'thread_root' @4 'text' 'draft' 'updated_at' cd 0f a0"));
    expect_round_trip(List{channel_draft, thread_draft});
}

// The key is the channel id, followed by a slash and the root message id when the draft belongs to
// a thread. Parsing accepts upper case and surrounding braces, yet the key holds the lower-case
// hyphenated form, so different spellings of one id lead to the same key.
TEST(Draft, KeyForAConversationOrThread) {
    auto channel = ids::ChannelId::parse("0190F3C2-7B1A-7C3E-9F00-A1B2C3D4E5F6");
    auto root = ids::MessageId::parse("{0190f3c3-0000-7000-8000-00000000000a}");
    // Stops the test when either id failed to parse, since both results are dereferenced below.
    ASSERT_TRUE(channel && root);
    EXPECT_EQ(Draft::key_for(*channel, std::nullopt), "0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6");
    EXPECT_EQ(Draft::key_for(*channel, *root),
              "0190f3c2-7b1a-7c3e-9f00-a1b2c3d4e5f6/0190f3c3-0000-7000-8000-00000000000a");
}

}  // namespace

}  // namespace saved_test
