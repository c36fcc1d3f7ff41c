/*
 * Pins down how server frames and upload replies are read from MessagePack, both the resulting
 * values and the exact error texts. Bytes are written as hex, quoted strings and @n ids; wire
 * encodes them, frame or upload decodes them, and the debug or error text is compared with a
 * string. Many cases turn on order: content that arrives ahead of its tag is buffered until the
 * tag is known, and buffered values follow different rules and give different errors. One test
 * also compares the two ways of handing bytes to the decoder.
 */
#include <gtest/gtest.h>

#include "content_wire.hpp"
#include "tamsel_proto/debug.hpp"
#include "tamsel_proto/server_frame.hpp"

namespace server_frame_test {

namespace {

using content_wire::wire;
using namespace tamsel_proto;

// Gives the two lowercase hex digits of the low byte, so 42 becomes "2a". Higher bits are masked
// off and 256 would come out as "00", so a length passed here has to stay below 256.
std::string to_hex_byte(std::size_t n) {
    static const char* digits = "0123456789abcdef";
    return {digits[(n >> 4) & 0xf], digits[n & 0xf]};
}

// Folds both outcomes into one string, the debug text of a value or the text of an error, so a
// table needs a single column for them. Which outcome a case means shows in the wording of the
// string alone.
std::string frame(std::string_view notation) {
    auto r = decode_server_frame(wire(notation));
    return r ? debug(*r) : r.error().text;
}

std::string upload(std::string_view notation) {
    auto r = decode_upload_reply(wire(notation));
    return r ? debug(*r) : r.error().text;
}

struct Case {
    std::string in, out;
};

// Takes the reader as a plain function pointer, which frame and upload both fit. EXPECT_EQ lets
// the loop go on after a mismatch, and the streamed notation tells which case failed.
void run(const std::vector<Case>& cases, std::string (*reader)(std::string_view)) {
    for (const auto& c : cases) EXPECT_EQ(reader(c.in), c.out) << c.in;
}

// Minimal records in array form: a user @1 and a message @2 in channel @3 by @1.
const std::string kUser = "93 @1 'Ana' 'ana'";
// The header 9a announces ten elements and ten follow, with c0 for nil. Adding or dropping one
// means changing the header too, or the bytes after it are read out of step.
const std::string kMessage = "9a @2 @3 05 @1 'hi' 06 c0 c0 00 c0";
// Gives four elements; the upload test shows what the record takes for the rest: None for width,
// height and blurhash, and an empty thumbs list.
const std::string kFile = "94 @4 'a.png' 'image/png' 00";

// The tag may be a name, an index or a one-entry map from the name to nil, and it may come before
// or after the content. Index 04 is `pong` because the names count from zero: hello, res, event,
// ephemeral, pong. With six names, 06 is the first index refused.
TEST(ServerFrame, KindsKeysAndForms) {
    // Some cases need decoding by hand. The bytes cf 00 00 00 01 00 00 00 00 are 4294967296, one
    // more than u32 holds. In "c4 02 04 07" a bin of two bytes is read as the sequence 4, 7: tag 4
    // selects `pong`, and the integer 7 is then refused as its content. The two ff bytes after a
    // complete `resync` are ignored. A repeated `d` is reported as a duplicate even though 01 and
    // 02 would not fit `pong` either.
    run(
        {
            {"82 't' 'pong' 'd' 81 'n' 07", "Pong { n: 7 }"},
            {"82 'd' 81 'n' 07 't' 'pong'", "Pong { n: 7 }"},
            {"92 'pong' 81 'n' 07", "Pong { n: 7 }"},
            {"82 't' 04 'd' 81 'n' 07", "Pong { n: 7 }"},
            {"82 't' 81 'pong' c0 'd' 81 'n' 07", "Pong { n: 7 }"},
            {"82 't' 'pong' 'd' 81 'n' cf 00 00 00 01 00 00 00 00",
             "invalid value: integer `4294967296`, expected u32"},
            {"82 't' 'pong' 'd' 81 'n' ff", "invalid value: integer `-1`, expected u32"},
            {"82 't' 'pong' 'd' 91 07",
             "invalid type: sequence, expected struct variant ServerFrame::Pong"},
            {"81 't' 'resync'", "Resync"},
            {"82 't' 'resync' 'd' c0", "Resync"},
            {"82 't' 'resync' 'd' 80",
             "invalid type: map, expected unit variant ServerFrame::Resync"},
            {"91 'resync'", "invalid length 1, expected adjacently tagged enum ServerFrame"},
            {"81 't' 'event'", "missing field `d`"},
            {"81 't' 'hello'", "missing field `d`"},
            {"81 't' 'res'", "missing field `d`"},
            {"81 't' 'ephemeral'", "missing field `d`"},
            {"80", "missing field `t`"},
            {"81 'd' 81 'n' 01", "missing field `t`"},
            {"83 't' 'pong' 't' 'pong' 'd' 81 'n' 01", "duplicate field `t`"},
            {"83 'd' 01 'd' 02 't' 'pong'", "duplicate field `d`"},
            {"84 'x' 93 01 02 03 't' 'pong' 'y' c0 'd' 82 'n' 01 'extra' 'z'", "Pong { n: 1 }"},
            {"82 't' 'ping' 'd' c0",
             "unknown variant `ping`, expected one of `hello`, `res`, `event`, `ephemeral`, "
             "`pong`, `resync`"},
            {"82 't' 06 'd' c0", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
            {"81 't' 'resync' ff ff", "Resync"},
            {"", "IO error while reading marker: failed to fill whole buffer"},
            {"c4 02 04 07", "invalid type: integer `7`, expected struct variant ServerFrame::Pong"},
            {"a4 70 6f 6e 67",
             "invalid type: string \"pong\", expected adjacently tagged enum ServerFrame"},
            {"c0", "invalid type: unit value, expected adjacently tagged enum ServerFrame"},
            {"c3", "invalid type: boolean `true`, expected adjacently tagged enum ServerFrame"},
        },
        frame);
}

TEST(ServerFrame, ResultsOfRequests) {
    // A result is a map with one entry, `Ok` or `Err`. Two entries fail either way, but the text
    // depends on order: read directly it speaks of an array length, read from the buffer of a map
    // with a single key. In the `pins` cases 11 is hex for 17, the position of `pins` among the
    // response names; that index is accepted directly and refused once the frame's content came
    // first.
    run(
        {
            {"82 't' 'res' 'd' 82 'id' 03 'res' 81 'Err' 81 'code' 'internal'",
             "Res { id: 3, res: Err(Internal) }"},
            {"82 't' 'res' 'd' 82 'id' 03 'res' 81 'Ok' 81 'r' 'done'",
             "Res { id: 3, res: Ok(Done) }"},
            {"82 't' 'res' 'd' 81 'res' 81 'Ok' 81 'r' 'done'", "missing field `id`"},
            {"82 't' 'res' 'd' 81 'id' 03", "missing field `res`"},
            {"82 't' 'res' 'd' 82 'id' 03 'res' 'Ok'",
             "invalid type: unit variant, expected newtype variant"},
            {"82 't' 'res' 'd' 82 'id' 03 'res' 81 'Fine' 01",
             "unknown variant `Fine`, expected `Ok` or `Err`"},
            {"82 't' 'res' 'd' 82 'id' 03 'res' 82 'Ok' c0 'Err' c0",
             "array had incorrect length, expected 2"},
            {"82 'd' 82 'id' 03 'res' 82 'Ok' c0 'Err' c0 't' 'res'",
             "invalid value: map, expected map with a single key"},
            {"82 't' 'res' 'd' 92 03 81 'Ok' 81 'r' 'done'",
             "invalid type: sequence, expected struct variant ServerFrame::Res"},
            // The response's own tag follows the buffered rules when the frame's content came
            // first.
            {"82 't' 'res' 'd' 82 'id' 01 'res' 81 'Ok' 82 'r' 11 'v' 90",
             "Res { id: 1, res: Ok(Pins([])) }"},
            {"82 'd' 82 'id' 01 'res' 81 'Ok' 82 'r' 11 'v' 90 't' 'res'",
             "invalid type: integer `17`, expected string or map"},
            {"82 'd' 82 'id' 01 'res' 81 'Ok' 82 'v' 90 'r' 'saved_items' 't' 'res'",
             "Res { id: 1, res: Ok(SavedItems([])) }"},
        },
        frame);
}

TEST(ServerFrame, HelloEventAndEphemeral) {
    const std::string hello = "94 01 " + kUser + " 90 90";
    // Comparing a prefix of 30 characters checks the variant and its first field without tying the
    // test to how the user and the two lists are printed.
    EXPECT_EQ(frame("82 't' 'hello' 'd' " + hello).substr(0, 30), "Hello(Hello { protocol: 1, me:");
    // Equal strings alone could also mean that both orders fail with the same error. The prefix
    // check above rules that out for the tag-first order, and so for both.
    EXPECT_EQ(frame("82 'd' " + hello + " 't' 'hello'"), frame("82 't' 'hello' 'd' " + hello));
    // Five elements: the stream as a map of its own, 05, 06, the key 'k', and an empty bin as
    // payload. The frame still decodes, so reading an envelope does not require its payload to be
    // a valid event.
    const std::string envelope = "95 82 's' 'channel' 'id' @3 05 06 'k' c4 00";
    EXPECT_EQ(frame("82 't' 'event' 'd' " + envelope).substr(0, 33),
              "Event(Envelope { stream: Channel(");
    const std::string typing = "82 'k' 'typing' 'v' 82 'channel' @3 'user' @1";
    EXPECT_EQ(frame("82 't' 'ephemeral' 'd' " + typing),
              frame("82 'd' " + typing + " 't' 'ephemeral'"));
    EXPECT_EQ(frame("82 't' 'ephemeral' 'd' " + typing).substr(0, 29),
              "Ephemeral(Typing { channel: C");
}

// A frame handed over whole reads like the same bytes borrowed: an event's envelope keeps its
// payload in place, a reply with several envelopes copies each payload out, and a payload of
// integers is read as ever.
TEST(ServerFrame, HandedOverFramesReadLikeBorrowedOnes) {
    const std::string event = "82 'k' 'member_added' 'v' 81 'user' @1";
    // The bin's length byte comes from the encoded event, not from the length of its notation.
    // Marker c4 has one length byte, so the event has to stay below 256 bytes.
    const std::string bin_of_event = "c4 " + to_hex_byte(wire(event).size()) + " " + event;
    const std::string envelope = "95 82 's' 'channel' 'id' @3 05 06 'k' " + bin_of_event;
    // One stream whose `events` list (92) holds the same envelope twice, which gives the case of a
    // reply carrying several envelopes.
    const std::string sync_of_two =
        "82 't' 'res' 'd' 82 'id' 01 'res' 81 'Ok' 82 'r' 'synced' "
        "'v' 91 84 'channel' @3 'status' 'ok' 'events' 92 " +
        envelope + " " + envelope + " 'cursor' 81 01 02";
    const std::vector<std::string> frames = {
        "82 't' 'event' 'd' " + envelope,
        "82 'd' " + envelope + " 't' 'event'",
        "82 't' 'event' 'd' 95 82 's' 'user' 'id' @1 05 06 'k' 92 01 02",
        sync_of_two,
        "82 't' 'event' 'd' 95 82 's' 'user' 'id' @1 05 06 'k' c0",
    };
    for (const auto& f : frames) {
        auto borrowed = decode_server_frame(wire(f));
        // Building a vector creates a temporary that the decoder can take over, whereas the call
        // above passes on what wire returns.
        auto given = decode_server_frame(std::vector<std::uint8_t>(wire(f)));
        // Has to be an ASSERT: the code below takes the value or the error out of both results
        // after testing `given` alone. A mismatch ends the test, so the remaining frames are not
        // tried.
        ASSERT_EQ(given.ok(), borrowed.ok()) << f;
        if (!given) {
            EXPECT_EQ(given.error().text, borrowed.error().text) << f;
            continue;
        }
        EXPECT_EQ(debug(*given), debug(*borrowed)) << f;
        // Applies to event frames; the sync reply is done after the comparison of debug texts.
        if (auto* e = std::get_if<server_frame::Event>(&given.value())) {
            auto decoded = e->envelope.decode_event();
            auto expected = std::get<server_frame::Event>(borrowed.value()).envelope.decode_event();
            // Compares whether the payloads decode, not what they decode to. A payload that is no
            // event passes as long as both sides refuse it.
            EXPECT_EQ(decoded.ok(), expected.ok()) << f;
        }
    }
}

TEST(Response, KindsPayloadsAndPaths) {
    // Wraps a response in a successful reply. With content_first the frame's `d` precedes its `t`,
    // so the whole response is read from the buffer instead of straight from the bytes.
    auto res = [](std::string_view response, bool content_first = false) {
        std::string inner = "82 'id' 01 'res' 81 'Ok' " + std::string(response);
        return frame(content_first ? "82 'd' " + inner + " 't' 'res'"
                                   : "82 't' 'res' 'd' " + inner);
    };
    auto ok = [](std::string_view shown) {
        return "Res { id: 1, res: Ok(" + std::string(shown) + ") }";
    };
    // A variant without content may omit `v` or give it as nil, before or after the tag. In array
    // form the nil has to be present, which is why "91 'done'" fails below while "81 'r' 'done'"
    // passes.
    EXPECT_EQ(res("81 'r' 'done'"), ok("Done"));
    EXPECT_EQ(res("82 'r' 'done' 'v' c0"), ok("Done"));
    EXPECT_EQ(res("82 'v' c0 'r' 'done'"), ok("Done"));
    EXPECT_EQ(res("81 'r' 81 'done' c0"), ok("Done"));
    EXPECT_EQ(res("92 'done' c0"), ok("Done"));
    // Key 00 stands for `r`, so integer keys work in the response's own map too.
    EXPECT_EQ(res("81 00 'done'"), ok("Done"));
    EXPECT_EQ(res("82 'r' 'done' 'v' 00"),
              "invalid type: integer `0`, expected unit variant Response::Done");
    EXPECT_EQ(res("91 'done'"), "invalid length 1, expected adjacently tagged enum Response");
    EXPECT_EQ(res("81 'r' 'sent'"), "missing field `v`");
    EXPECT_EQ(res("82 'v' 90 'x' 01"), "missing field `r`");
    EXPECT_EQ(res("80"), "missing field `r`");
    EXPECT_EQ(res("82 'r' 'pins' 'v' c0"), "invalid type: unit value, expected a sequence");
    // Read directly, an empty bin passes as an empty sequence. With `v` ahead of `r`, as in the
    // next check, it has been buffered as a byte array and is refused.
    EXPECT_EQ(res("82 'r' 'pins' 'v' c4 00"), ok("Pins([])"));
    EXPECT_EQ(res("82 'v' c4 00 'r' 'pins'"), "invalid type: byte array, expected a sequence");
    EXPECT_EQ(res("85 'x' 93 01 02 03 'r' 'members' 'y' 80 'v' 90 'z' c3"), ok("Members([])"));
    EXPECT_EQ(res("83 'r' 'pins' 'r' 'pins' 'v' 90"), "duplicate field `r`");
    EXPECT_EQ(res("83 'r' 'pins' 'v' 90 'v' 90"), "duplicate field `v`");
    EXPECT_EQ(
        res("82 'r' 'Pins' 'v' 90"),
        "unknown variant `Pins`, expected one of `messages`, `sent`, `synced`, `user_synced`, "
        "`channels`, `channel`, `thread`, `call_token`, `invite`, `profile`, `members`, `inbox`, "
        "`saved`, `saved_items`, `sent_messages`, `threads`, `search_results`, `pins`, `emoji`, "
        "`group`, `done`");
    EXPECT_EQ(res("82 'r' 11 'v' 90"), ok("Pins([])"));
    // The content is buffered here, but the tag is still read directly from the bytes, so index 17
    // is accepted. In the next check the whole response, tag included, comes from the buffer, and
    // the same index fails.
    EXPECT_EQ(res("82 'v' 90 'r' 11"), ok("Pins([])"));
    EXPECT_EQ(res("82 'r' 11 'v' 90", true), "invalid type: integer `17`, expected string or map");
    // Hex 15 is 21, one past `done` at index 20.
    EXPECT_EQ(res("81 'r' 15"), "invalid value: integer `21`, expected variant index 0 <= i < 21");
    EXPECT_EQ(res("93 'pins' 90 00"), "array had incorrect length, expected 2");
    EXPECT_EQ(res("93 'pins' 90 00", true), "invalid length 3, expected 2 elements in sequence");
    EXPECT_EQ(res("c4 00"), "invalid length 0, expected adjacently tagged enum Response");
    EXPECT_EQ(res("c0"), "invalid type: unit value, expected adjacently tagged enum Response");
    EXPECT_EQ(res("82 'r' 'sent' 'v' " + kMessage).substr(0, 35),
              "Res { id: 1, res: Ok(Sent(Message {");
}

TEST(ReplyRecords, FormsDefaultsAndTexts) {
    // The tag precedes the content at both levels, so the records in this test are read directly
    // and not from a buffer.
    auto res = [](std::string_view kind, std::string_view payload) {
        return frame("82 't' 'res' 'd' 82 'id' 01 'res' 81 'Ok' 82 'r' '" + std::string(kind) +
                     "' 'v' " + std::string(payload));
    };
    auto ok = [](std::string_view shown) {
        return "Res { id: 1, res: Ok(" + std::string(shown) + ") }";
    };
    const std::string page =
        "MessagePage { messages: [], has_more_before: true, has_more_after: false, as_of_seq: 9 }";
    EXPECT_EQ(
        res("messages", "84 'as_of_seq' 09 'has_more_after' c2 'has_more_before' c3 'messages' 90"),
        ok("Messages(" + page + ")"));
    // Integer keys follow field order: 00 is `messages`, 01 `has_more_before`, 02
    // `has_more_after`, 03 `as_of_seq`. Key 04 in the check after this one is unknown, and its
    // nested map is skipped as a whole.
    EXPECT_EQ(res("messages", "84 03 09 02 c2 01 c3 00 90"), ok("Messages(" + page + ")"));
    EXPECT_EQ(res("messages", "85 03 09 02 c2 01 c3 00 90 04 81 01 02"),
              ok("Messages(" + page + ")"));
    // `as_of_seq` is absent as well; the error names the first missing field in field order.
    EXPECT_EQ(res("messages", "82 'has_more_after' c2 'has_more_before' c3"),
              "missing field `messages`");
    EXPECT_EQ(res("thread", "85 'root' " + kMessage +
                                " 'replies' 90 'has_more' c2 'has_more' c2 'following' c2"),
              "duplicate field `has_more`");
    EXPECT_EQ(res("invite", "82 'url' 'u' 'expires_at' ff"),
              ok("Invite(Invite { url: \"u\", expires_at: -1, emailed: false })"));
    // The array form may stop before `emailed`, which then defaults to false. With `expires_at`
    // gone too, the next check fails.
    EXPECT_EQ(res("invite", "92 'u' 05"),
              ok("Invite(Invite { url: \"u\", expires_at: 5, emailed: false })"));
    EXPECT_EQ(res("invite", "91 'u'"), "invalid length 1, expected struct Invite with 3 elements");
    // The value is 2 to the power 63, one more than i64 can hold, so it is refused rather than
    // wrapped to a negative number.
    EXPECT_EQ(res("invite", "82 'url' 'u' 'expires_at' cf 80 00 00 00 00 00 00 00"),
              "invalid value: integer `9223372036854775808`, expected i64");
    EXPECT_EQ(res("call_token", "90"),
              "invalid length 0, expected struct CallToken with 3 elements");
    // The debug text must not show the token; the two other strings are printed as given.
    EXPECT_EQ(res("call_token", "93 'wss://m' 'sekrit-token' 'room'"),
              ok("CallToken(CallToken { url: \"wss://m\", token: <redacted>, room: \"room\" })"));
    EXPECT_NE(res("search_results",
                  "85 'messages' 90 'files' 90 'message_count' ce ff ff ff ff 'file_count' 00 "
                  "'has_more' c2")
                  .find("message_count: 4294967295"),
              std::string::npos);
    EXPECT_EQ(res("search_results",
                  "85 'messages' 90 'files' 90 'message_count' cf 00 00 00 01 00 00 00 00 "
                  "'file_count' 00 'has_more' c2"),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(res("members", "91 82 'user' @1 'owner' 01"),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(res("synced", "90"), ok("Synced([])"));
    EXPECT_EQ(res("synced", "91 84 'channel' @3 'status' 'ok' 'events' 90 'cursor' 81 01 02")
                  .substr(0, 42),
              "Res { id: 1, res: Ok(Synced([StreamSync { ");
    // Names on the wire are case-sensitive. `Pruned` is how debug prints the status, while
    // `pruned`, or index 01 as used below, is what the reader accepts.
    EXPECT_EQ(res("user_synced", "82 'status' 'Pruned' 'events' 90"),
              "unknown variant `Pruned`, expected one of `ok`, `pruned`, `forbidden`");
    EXPECT_EQ(res("user_synced", "82 'status' 03 'events' 90"),
              "invalid value: integer `3`, expected variant index 0 <= i < 3");
    EXPECT_EQ(res("user_synced", "82 'status' 01 'events' 90"),
              ok("UserSynced(UserSync { status: Pruned, events: [] })"));
}

TEST(UploadReply, FileOrError) {
    // An upload reply is a bare result with no frame around it. A lone string is taken as a
    // variant name, so 'Ok' fails for lack of a value and '<html>' as an unknown name.
    run(
        {
            {"81 'Ok' " + kFile,
             "Ok(FileInfo { id: FileId(04040404-0404-0404-0404-040404040404), name: \"a.png\", "
             "mime: \"image/png\", size: 0, width: None, height: None, blurhash: None, thumbs: [] "
             "})"},
            {"81 'Err' 82 'code' 'forbidden' 'message' 'no'", "Err(Forbidden(\"no\"))"},
            {"82 'Ok' " + kFile + " 'Err' 81 'code' 'internal'",
             "array had incorrect length, expected 2"},
            {"'Ok'", "invalid type: unit variant, expected newtype variant"},
            {"'<html>'", "unknown variant `<html>`, expected `Ok` or `Err`"},
        },
        upload);
}

}  // namespace

}  // namespace server_frame_test
