/*
 * Checks how a Hello snapshot decodes from MessagePack, as a map and as an array, on both decoding
 * paths. The wire text uses a short notation: quoted words are strings, @ marks an id and bare
 * pairs are hex bytes. Forms works around bare(), the value of a snapshot with just the required
 * fields, and the last test fills the lists and compares both forms with a single value. Wire
 * strings and expected values are written separately, so a change to one needs the same change in
 * the other.
 */
#include <gtest/gtest.h>

#include "content_samples.hpp"
#include "content_wire.hpp"
#include "tamsel_proto/model/hello.hpp"

namespace hello_test {

namespace {

using namespace content_wire;
using content_samples::full_file;
using content_samples::kFile;
using content_samples::kMinimal;
using content_samples::minimal_message;
namespace model = tamsel_proto::model;
namespace ids = tamsel_proto::ids;

const std::string kMe = "83 'id' @3 'name' 'Ann' 'handle' 'ann'";

// Must equal what kMe decodes to: @3 there is the id built from 3 here, and fields that kMe leaves
// out keep their defaults.
model::User ann() {
    model::User u;
    u.id = id<ids::UserId>(3);
    u.name = "Ann";
    u.handle = "ann";
    return u;
}

// users and channels stay empty, which matches the 90 that the wire text has to send for them.
model::Hello bare() {
    model::Hello h;
    h.protocol = 1;
    h.me = ann();
    return h;
}

// A snapshot of the four required fields, then `extra` entries.
std::string hello_with(int extra, std::string_view entries) {
    // The first byte is a map header with its count: 84 means four entries, so extra = 2 gives 86.
    // extra must equal the number of key and value pairs in entries and may not exceed 11, because
    // 8f is the largest header of this one-byte form.
    return fmt::format("{:02x} 'protocol' 01 'me' {} 'users' 90 'channels' 90 {}", 0x84 + extra,
                       kMe, entries);
}

// The first four positions are required and the other ten have defaults. An array of four elements
// is therefore enough, while three fail with length 3. The 8d map has thirteen of the fourteen
// fields and still fails, because the one it lacks is channels.
TEST(Hello, Forms) {
    // Key 0e is 14, one past the last position, 13, so it is skipped with its nested value, just
    // like the unknown name motd. An optional list may be absent or empty with the same result,
    // but c0 is refused.
    check<model::Hello>(
        kBoth,
        {
            {hello_with(0, ""), bare()},
            {"84 00 01 01 " + kMe + " 02 90 03 90", bare()},
            {"86 0e 81 'x' 90 'motd' 'hi' 00 01 01 " + kMe + " 02 90 03 90", bare()},
            {"94 01 " + kMe + " 90 90", bare()},
            {"93 01 " + kMe + " 90", "invalid length 3, expected struct Hello with 14 elements"},
            {"90", "invalid length 0, expected struct Hello with 14 elements"},
            {"8d 'protocol' 01 'me' " + kMe +
                 " 'users' 90 'workspace' '' 'user_seq' 00 'people_version' 00 "
                 "'people_unchanged' c2 'calls' 90 'inbox' 90 'saved' 90 'drafts' 90 'emoji' 90 "
                 "'groups' 90",
             "missing field `channels`"},
            {"82 'users' 90 'channels' 90", "missing field `protocol`"},
            {"84 'protocol' 02 'me' " + kMe + " 'users' 90 'channels' 90",
             [] {
                 // Decoding does not tie protocol to 1; another number is passed on to the caller.
                 auto h = bare();
                 h.protocol = 2;
                 return h;
             }()},
            {"84 'protocol' cd ff ff 'me' " + kMe + " 'users' 90 'channels' 90",
             [] {
                 // The largest u16 is accepted. The next case sends 65536, which needs the wider
                 // ce form, and must be refused instead of being cut to 0.
                 auto h = bare();
                 h.protocol = 65535;
                 return h;
             }()},
            {"84 'protocol' ce 00 01 00 00 'me' " + kMe + " 'users' 90 'channels' 90",
             "invalid value: integer `65536`, expected u16"},
            {hello_with(1, "'people_version' ff"), "invalid value: integer `-1`, expected u64"},
            {hello_with(1, "'people_unchanged' 01"),
             "invalid type: integer `1`, expected a boolean"},
            {hello_with(1, "'calls' c0"), "invalid type: unit value, expected a sequence"},
            {hello_with(1, "'calls' 90"), bare()},
            {hello_with(2, "'inbox' 90 'inbox' 90"), "duplicate field `inbox`"},
            {"84 'protocol' 01 'me' " + kMe + " 'users' 91 81 'name' 'Bo' 'channels' 90",
             "missing field `id`"},
            {"07", "invalid type: integer `7`, expected struct Hello"},
        });
    // 9f announces fifteen elements, one more than the fields. A byte string is read as a list of
    // integers here: c4 02 01 05 gives protocol 1, then offers 5 where me needs a User.
    check<model::Hello>(
        kDirect, {
                     {"9f 01 " + kMe + " 90 90 '' 00 00 c2 90 90 90 90 90 90 c0",
                      "array had incorrect length, expected 14"},
                     {"c4 00", "invalid length 0, expected struct Hello with 14 elements"},
                     {"c4 01 01", "invalid length 1, expected struct Hello with 14 elements"},
                     {"c4 02 01 05", "invalid type: integer `5`, expected struct User"},
                 });
    // The same bytes fail with other words on this path, which counts all fifteen elements and
    // refuses a byte string by its type.
    check<model::Hello>(kBuffered,
                        {
                            {"9f 01 " + kMe + " 90 90 '' 00 00 c2 90 90 90 90 90 90 c0",
                             "invalid length 15, expected 14 elements in sequence"},
                            {"c4 02 01 05", "invalid type: byte array, expected struct Hello"},
                        });
}

// Every field with one element, so that each list reads its own records.
TEST(Hello, EveryFieldAndList) {
    const std::string state =
        "85 'channel' 84 'id' @2 'kind' 'dm' 'name' '' 'topic' '' 'last_seq' 05 "
        "'last_read_seq' 04 'unread' 01 'mentions' 00";
    const std::string call =
        "85 'id' @9 'channel' @2 'started_at' 01 'started_by' @3 'participants' 91 @3";
    // The expected InboxItem below does not set kind, count, updated_at or done, so this text
    // matches as long as their defaults are direct, 0, 0 and false.
    const std::string item = "88 'key' 'k1' 'kind' 'direct' 'channel' @2 'message' " + kMinimal +
                             " 'count' 00 'updated_at' 00 'read' c3 'done' c2";
    const std::string saved =
        "85 'message' " + kMinimal + " 'remind_at' c0 'reminded' c2 'saved_at' 05 'done' c2";
    const std::string draft =
        "85 'key' 'k' 'channel' @2 'thread_root' c0 'text' 'hi' 'updated_at' 06";
    const std::string emoji = "83 'name' 'party' 'image' " + kFile + " 'added_by' @3";
    const std::string group =
        "85 'id' @a 'handle' 'design' 'name' 'Design' 'description' '' 'members' 91 @3";
    // 8e announces fourteen entries, one for each field of Hello. A new field means a higher count
    // here and in the 9e header of the array.
    const std::string map = "8e 'protocol' 01 'me' " + kMe + " 'users' 92 " + kMe + " " + kMe +
                            " 'channels' 91 " + state +
                            " 'workspace' 'Acme' 'user_seq' 07 "
                            "'people_version' cd 01 00 'people_unchanged' c3 'calls' 91 " +
                            call + " 'inbox' 91 " + item + " 'saved' 91 " + saved +
                            " 'drafts' 91 " + draft + " 'emoji' 91 " + emoji + " 'groups' 91 " +
                            group;
    // The same values in position order. Just the outer record becomes an array; the nested
    // records keep their map form.
    const std::string array = "9e 01 " + kMe + " 92 " + kMe + " " + kMe + " 91 " + state +
                              " 'Acme' 07 cd 01 00 c3 91 " + call + " 91 " + item + " 91 " + saved +
                              " 91 " + draft + " 91 " + emoji + " 91 " + group;

    model::Hello h = bare();
    h.users = {ann(), ann()};
    model::ChannelState s;
    s.channel.id = id<ids::ChannelId>(2);
    s.channel.kind = model::ChannelKind::Dm;
    s.last_seq = 5;
    s.last_read_seq = 4;
    s.unread = 1;
    h.channels = {s};
    h.workspace = "Acme";
    h.user_seq = 7;
    h.people_version = 256;
    h.people_unchanged = true;
    // These braces fill members in declaration order, so reordering the fields of CallState would
    // change what each value means. The same holds for saved, drafts, emoji and groups below.
    h.calls = {
        {id<ids::CallId>(9), id<ids::ChannelId>(2), 1, id<ids::UserId>(3), {id<ids::UserId>(3)}}};
    model::InboxItem i;
    i.key = "k1";
    i.channel = id<ids::ChannelId>(2);
    i.message = minimal_message();
    i.read = true;
    h.inbox = {i};
    // The two false values are reminded and done, with saved_at 5 between them; std::nullopt
    // matches the remind_at sent as c0.
    h.saved = {{minimal_message(), std::nullopt, false, 5, false}};
    h.drafts = {{"k", id<ids::ChannelId>(2), std::nullopt, "hi", 6}};
    h.emoji = {{"party", full_file(), id<ids::UserId>(3)}};
    h.groups = {{id<ids::GroupId>(0xa), "design", "Design", "", {id<ids::UserId>(3)}}};
    check<model::Hello>(kBoth, {{map, h}, {array, h}});
}

}  // namespace

}  // namespace hello_test
