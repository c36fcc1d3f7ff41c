/*
 * Pins the MessagePack form of Snapshot and CachedWindow in both directions: encoding is compared
 * with hand-written wire text, and decoding that text must give an equal value or an exact error
 * message. In the wire text bare hex pairs are bytes, quoted words are strings and @n is the id
 * numbered n. small() and its text are the worked example, required_only() is what a map with just
 * the mandatory fields decodes to, and full() feeds a round trip with populated records. The
 * sample functions and their texts mirror each other, so a change to one needs the same change in
 * the other.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "content_wire.hpp"
#include "tamsel_core/cache/snapshot.hpp"

namespace cache_snapshot_test {

namespace {

using namespace content_wire;
using content_samples::full_file;
using content_samples::full_message;
using content_samples::kMinimalWritten;
using content_samples::minimal_message;
using tamsel_core::cache::CachedWindow;
using tamsel_core::cache::Snapshot;
namespace model = tamsel_proto::model;
namespace ids = tamsel_proto::ids;

model::User ana() {
    model::User u;
    u.id = id<ids::UserId>(3);
    u.name = "Ana";
    u.handle = "ana";
    return u;
}

// The bytes for ana(). 8a opens a map of ten pairs: fields that ana() leaves unset are still
// written, an empty string as '' and an absent option as nil (c0). A new User field therefore
// changes both the header and this text.
const std::string kAnaWritten =
    "8a 'id' @3 'name' 'Ana' 'handle' 'ana' 'status_text' '' 'role' 'member' 'status_emoji' '' "
    "'status_until' c0 'time_zone' '' 'dnd_until' c0 'dnd_schedule' c0";

CachedWindow general_window() {
    return {id<ids::ChannelId>(2), 5, true, {minimal_message()}};
}

Snapshot small() {
    Snapshot s;
    s.me = ana();
    s.users = {ana()};
    s.workspace = "Acme";
    // The numbers are picked for their encodings: -2 fits the single byte fe, 300 needs cd 01 2c
    // (0x012c), and 4000 in the draft below becomes cd 0f a0.
    s.user_seq = -2;
    s.people_version = 300;
    s.windows = {general_window()};
    s.drafts = {{"k", id<ids::ChannelId>(2), std::nullopt, "hey", 4000}};
    return s;
}

TEST(Snapshot, WrittenAsOneMapInFieldOrder) {
    // 8d announces 13 pairs. Even a default Snapshot writes all of them, with version 1 rather
    // than 0, and nil for the unset me and people_version.
    EXPECT_EQ(written(Snapshot{}),
              bytes_of("8d 'version' 01 'me' c0 'users' 90 'channels' 90 'workspace' '' "
                       "'user_seq' 00 'people_version' c0 'windows' 90 'inbox' 90 'saved' 90 "
                       "'drafts' 90 'emoji' 90 'groups' 90"));

    const std::string small_written =
        "8d 'version' 01 'me' " + kAnaWritten + " 'users' 91 " + kAnaWritten +
        " 'channels' 90 'workspace' 'Acme' 'user_seq' fe 'people_version' cd 01 2c "
        "'windows' 91 84 'channel' @2 'applied_seq' 05 'has_more_before' c3 'messages' 91 " +
        kMinimalWritten +
        " 'inbox' 90 'saved' 90 'drafts' 91 85 'key' 'k' 'channel' @2 'thread_root' c0 "
        "'text' 'hey' 'updated_at' cd 0f a0 'emoji' 90 'groups' 90";
    EXPECT_EQ(written(small()), bytes_of(small_written));

    // Decodes the hand-written text, not the encoder's output, so a mistake shared by writer and
    // reader can't cancel out.
    auto back = mp::decode<Snapshot>(wire(small_written));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_TRUE(*back == small());
}

Snapshot required_only() {
    Snapshot s;
    s.workspace = "Acme";
    s.user_seq = 7;
    return s;
}

Snapshot with_version(std::uint32_t v) {
    Snapshot s = required_only();
    s.version = v;
    return s;
}

Snapshot with_me() {
    Snapshot s = required_only();
    s.me = ana();
    return s;
}

// The fields whose absence is an error. The other seven fall back to their defaults when left out.
// The values here must agree with required_only(), which the complete map is expected to decode
// to.
const std::vector<std::pair<std::string, std::string>> kRequired = {
    {"version", "01"},       {"users", "90"},    {"channels", "90"},
    {"workspace", "'Acme'"}, {"user_seq", "07"}, {"windows", "90"},
};

// Leaves out the pair named by the argument; the empty default matches no key and keeps them all.
std::string required_map(std::string_view without = {}) {
    std::string fields;
    std::size_t n = 0;
    for (const auto& [key, value] : kRequired) {
        if (key == without) continue;
        fields += " '" + key + "' " + value;
        ++n;
    }
    // The header must state the pairs really written, hence the count in the loop: 86 for all six,
    // 85 with one left out. This one-byte form holds at most 15 pairs.
    return fmt::format("{:02x}", 0x80 + n) + fields;
}

TEST(Snapshot, MissingRequiredFieldsFail) {
    for (const auto& [key, value] : kRequired) {
        auto r = mp::decode<Snapshot>(wire(required_map(key)));
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().text, "missing field `" + key + "`");
    }
}

TEST(Snapshot, Reading) {
    // The six required pairs without a header, so that a case can put its own header and extra
    // pairs in front. One extra pair makes the header 87.
    const std::string rest =
        " 'version' 01 'users' 90 'channels' 90 'workspace' 'Acme' "
        "'user_seq' 07 'windows' 90";
    // The first eight fields by position. The eighth, windows, is the last required one, so an
    // array may stop there but no earlier.
    const std::string eight = "01 c0 90 90 'Acme' 07 c0 90 ";
    std::string deep;
    // Each 91 is an array holding one element, so this nests 1100 arrays. It goes under an unknown
    // key, which shows that the depth limit also covers values that are skipped.
    for (int k = 0; k < 1100; ++k) deep += "91 ";
    // Keys may be field names or field positions: in the case starting 86 00 01, position 0 gets
    // 1, 2 and 3 get empty arrays, 4 gets 'Acme', 5 gets 7 and 7 gets an empty array. Unknown
    // keys, such as position 13 or 'extra', are skipped with their values, and bytes after the map
    // are ignored. A position must be an unsigned integer: d0 00 is a signed zero and is refused.
    // Arrays of 8 to 13 elements are accepted, with defaults for the missing tail.
    check<Snapshot>(
        kDirect,
        {
            {required_map(), required_only()},
            {"87 'me' c0" + rest, required_only()},
            {"87 'me' " + kAnaWritten + rest, with_me()},
            {"86 00 01 02 90 03 90 04 'Acme' 05 07 07 90", required_only()},
            {"88 0d 81 a1 61 c0 'extra' 92 01 02" + rest, required_only()},
            {"86 'version' 02 'users' 90 'channels' 90 'workspace' 'Acme' 'user_seq' 07 "
             "'windows' 90",
             with_version(2)},
            {"86 'version' cd 00 01 'users' 90 'channels' 90 'workspace' 'Acme' "
             "'user_seq' d3 00 00 00 00 00 00 00 07 'windows' 90",
             required_only()},
            {required_map() + " c1 ff", required_only()},
            {"87" + rest + " 'users' 90", "duplicate field `users`"},
            {"87 d0 00 01" + rest, "invalid type: integer `0`, expected field identifier"},
            {"87 ff 01" + rest, "invalid type: integer `-1`, expected field identifier"},
            {"87 c0 01" + rest, "invalid type: unit value, expected field identifier"},
            {"86 'version' cf 00 00 00 01 00 00 00 00 'users' 90 'channels' 90 "
             "'workspace' 'Acme' 'user_seq' 07 'windows' 90",
             "invalid value: integer `4294967296`, expected u32"},
            {"86 'version' 01 'users' 90 'channels' 90 'workspace' 'Acme' "
             "'user_seq' cf 80 00 00 00 00 00 00 00 'windows' 90",
             "invalid value: integer `9223372036854775808`, expected i64"},
            {"86 'version' 01 'users' 90 'channels' 90 'workspace' 'Acme' 'user_seq' 07 "
             "'windows' c0",
             "invalid type: unit value, expected a sequence"},
            {"c0", "invalid type: unit value, expected struct Snapshot"},
            {"a1 61", "invalid type: string \"a\", expected struct Snapshot"},
            {"98 " + eight, required_only()},
            {"9d " + eight + "90 90 90 90 90", required_only()},
            {"97 01 c0 90 90 'Acme' 07 c0",
             "invalid length 7, expected struct Snapshot with 13 elements"},
            {"96 01 c0 90 90 'Acme' 07",
             "invalid length 6, expected struct Snapshot with 13 elements"},
            {"9e " + eight + "90 90 90 90 90 90", "array had incorrect length, expected 13"},
            {"87 'extra' " + deep + "90" + rest, "depth limit exceeded"},
        });
}

// Every record with each of its fields set away from its default, options present.
Snapshot full() {
    Snapshot s = small();
    // A reference into the optional, so the edits below change s.me itself before it is copied
    // into users.
    model::User& me = *s.me;
    me.status_text = "away";
    me.role = model::Role::Admin;
    me.status_emoji = ":tea:";
    me.status_until = 7'000'000'000'000;
    me.time_zone = "Europe/Berlin";
    me.dnd_until = -5;
    me.dnd_schedule = model::DndSchedule{60, 420, 0x9f};
    s.users = {me, ana()};

    model::ChannelState state;
    state.channel = {id<ids::ChannelId>(2),
                     model::ChannelKind::Group,
                     "team",
                     "plans",
                     {id<ids::UserId>(3), id<ids::UserId>(3)},
                     2,
                     true};
    // Does not fit 32 bits, so narrowing a sequence number on the way would break the comparison.
    state.last_seq = 9'000'000'000;
    state.last_read_seq = -1;
    // Above the signed 32-bit maximum but within the unsigned one.
    state.unread = 4'000'000'000u;
    state.mentions = 2;
    state.pins = 1;
    state.bookmarks = {{id<ids::BookmarkId>(8), "", "https://x.io/d", id<ids::UserId>(3)}};
    state.notify = model::NotifyLevel::Everything;
    state.muted = true;
    s.channels = {state};

    s.windows = {{id<ids::ChannelId>(2), -1, false, {full_message(), minimal_message()}},
                 {id<ids::ChannelId>(4), 1, true, {}}};

    model::InboxItem item;
    item.key = "mention/1";
    item.kind = model::InboxKind::Reminder;
    item.channel = id<ids::ChannelId>(2);
    item.thread_root = id<ids::MessageId>(6);
    item.message = full_message();
    item.count = 3;
    item.updated_at = 1'700'000'000'000;
    item.read = true;
    s.inbox = {item};
    s.saved = {{full_message(), 1'700'000'000'001, true, 1'600'000'000'000, false}};
    // Appended to the draft from small(), which has no thread_root, so both forms of the option
    // make the trip.
    s.drafts.push_back({"k/2", id<ids::ChannelId>(2), id<ids::MessageId>(6), "*bold*", -3});
    s.emoji = {{"party", full_file(), id<ids::UserId>(3)}};
    s.groups = {{id<ids::GroupId>(5), "team", "Team", "the team", {id<ids::UserId>(3)}}};
    return s;
}

TEST(Snapshot, EveryRecordComesBackAsWritten) {
    const Snapshot s = full();
    auto back = mp::decode<Snapshot>(mp::encode(s));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_TRUE(*back == s) << tamsel_proto::debug(*back) << "\n" << tamsel_proto::debug(s);
}

// All four fields are required here, and the array form must have exactly four elements, while
// Snapshot accepts a shortened array.
TEST(CachedWindow, Reading) {
    CachedWindow empty{id<ids::ChannelId>(2), 5, true, {}};
    check<CachedWindow>(
        kDirect,
        {
            {"84 'channel' @2 'applied_seq' 05 'has_more_before' c3 'messages' 90", empty},
            {"84 00 @2 01 05 02 c3 03 91 " + kMinimalWritten, general_window()},
            {"83 'applied_seq' 05 'has_more_before' c3 'messages' 90", "missing field `channel`"},
            {"83 'channel' @2 'has_more_before' c3 'messages' 90", "missing field `applied_seq`"},
            {"83 'channel' @2 'applied_seq' 05 'messages' 90", "missing field `has_more_before`"},
            {"83 'channel' @2 'applied_seq' 05 'has_more_before' c3", "missing field `messages`"},
            {"94 @2 05 c3 90", empty},
            {"93 @2 05 c3", "invalid length 3, expected struct CachedWindow with 4 elements"},
            {"95 @2 05 c3 90 c0", "array had incorrect length, expected 4"},
            {"05", "invalid type: integer `5`, expected struct CachedWindow"},
        });
}

}  // namespace

}  // namespace cache_snapshot_test
