/*
 * Checks the MessagePack helpers that other tests build on. Frames are first compared with
 * hand-written hex, then fed to the engine's own decoder, so a mistake shared by builder and
 * decoder still shows against the literal bytes. The remaining tests cover the integer widths the
 * builder picks and the view functions that pick fields out of a client's frame. No server or
 * runtime is involved, and the tests share no state.
 */
#include <gtest/gtest.h>

#include "tamsel_proto/server_frame.hpp"
#include "tamsel_testing/hex.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/msgpack_view.hpp"
#include "tamsel_testing/server_frames.hpp"

namespace test_support_test {

namespace {

using tamsel_testing::hex;
using tamsel_testing::MsgpackBuilder;
namespace frames = tamsel_testing::server_frames;

// The test server's frames are only as good as these bytes.
TEST(ServerFramesTest, BuildTheWireForms) {
    EXPECT_EQ(frames::rpc_error("forbidden", "x"),
              hex("82 a4 63 6f 64 65 a9 66 6f 72 62 69 64 64 65 6e a7 6d 65 73 73 61 67 65 a1 78"));
    EXPECT_EQ(frames::rpc_error("internal"), hex("81 a4 63 6f 64 65 a8 69 6e 74 65 72 6e 61 6c"));
    // 300 is 0x012c and does not fit one byte, so n takes the two-byte form, cd 01 2c.
    EXPECT_EQ(frames::pong(300), hex("82 a1 74 a4 70 6f 6e 67 a1 64 81 a1 6e cd 01 2c"));
    EXPECT_EQ(frames::resync(), hex("81 a1 74 a6 72 65 73 79 6e 63"));
    // The response sits two levels down: "d" holds the id and "res", and "res" is a one-entry map
    // whose key "Ok" marks success.
    EXPECT_EQ(frames::res_ok(7, frames::done()),
              hex("82 a1 74 a3 72 65 73 a1 64 82 a2 69 64 07 a3 72 65 73 81 a2 4f 6b"
                  "81 a1 72 a4 64 6f 6e 65"));
    // Here the content "d" comes before the tag "t", the reverse of the other frames. A reader
    // then meets the content before it knows the frame's type.
    EXPECT_EQ(frames::frame_content_first("pong", hex("81 a1 6e 07")),
              hex("82 a1 64 81 a1 6e 07 a1 74 a4 70 6f 6e 67"));
}

// Two readings of the same bytes: the test server's frames are what the engine expects.
TEST(ServerFramesTest, DecodeWithTheEnginesReader) {
    namespace sf = tamsel_proto::server_frame;
    // Sixteen different bytes, so a swapped, shifted or shortened id cannot compare equal.
    const frames::Uuid me{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The same hello in both key orders must decode to the same values.
    for (const auto& bytes :
         {frames::hello(me), frames::frame_content_first("hello", frames::hello_content(me))}) {
        auto frame = tamsel_proto::decode_server_frame(bytes);
        ASSERT_TRUE(frame) << frame.error().message();
        ASSERT_TRUE(std::holds_alternative<sf::Hello>(*frame));
        EXPECT_EQ(std::get<sf::Hello>(*frame).hello->me.id.bytes(), me);
        EXPECT_EQ(std::get<sf::Hello>(*frame).hello->me.handle, "me");
    }

    auto ok = tamsel_proto::decode_server_frame(frames::res_ok(9, frames::done()));
    ASSERT_TRUE(ok) << ok.error().message();
    const auto& res = std::get<sf::Res>(*ok);
    EXPECT_EQ(res.id, 9u);
    // There are two results here: ok says whether the frame could be decoded, *res.res whether the
    // server granted the request. The second dereference in **res.res reaches the response itself.
    ASSERT_TRUE(*res.res);
    EXPECT_TRUE(std::holds_alternative<tamsel_proto::rpc::response::Done>(**res.res));

    // A refusal is still a well-formed frame, so decoding succeeds and the error is found in the
    // inner result.
    auto refused = tamsel_proto::decode_server_frame(
        frames::res_err(10, frames::rpc_error("forbidden", "no")));
    ASSERT_TRUE(refused) << refused.error().message();
    const auto& err = std::get<sf::Res>(*refused);
    ASSERT_FALSE(*err.res);
    EXPECT_EQ(err.res->error(),
              tamsel_proto::rpc::RpcError(tamsel_proto::rpc::rpc_error::Forbidden{"no"}));

    auto event = tamsel_proto::decode_server_frame(
        frames::channel_event(me, 5, 1700000000000, hex("81 a1 6b a1 78")));
    ASSERT_TRUE(event) << event.error().message();
    const auto& envelope = std::get<sf::Event>(*event).envelope;
    EXPECT_EQ(envelope.seq, 5);
    EXPECT_EQ(envelope.ts, 1700000000000);
    EXPECT_EQ(std::get<tamsel_proto::stream::Channel>(envelope.stream).id.bytes(), me);
    auto payload = envelope.payload.bytes();
    // The payload must come through byte for byte, still encoded: 81 a1 6b a1 78 is the map {"k":
    // "x"}.
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.end()), hex("81 a1 6b a1 78"));

    // A negative seq, a zero time and an empty payload must not stop the frame from decoding.
    auto user = tamsel_proto::decode_server_frame(frames::user_event(me, -1, 0, {}));
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_TRUE(std::holds_alternative<tamsel_proto::stream::User>(
        std::get<sf::Event>(*user).envelope.stream));

    auto pong = tamsel_proto::decode_server_frame(frames::pong(300));
    ASSERT_TRUE(pong) << pong.error().message();
    EXPECT_EQ(std::get<sf::Pong>(*pong).n, 300u);
    auto resync = tamsel_proto::decode_server_frame(frames::resync());
    ASSERT_TRUE(resync) << resync.error().message();
    EXPECT_TRUE(std::holds_alternative<sf::Resync>(*resync));
}

struct IntCase {
    std::int64_t value;
    const char* bytes;
};

class BuilderIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(BuilderIntTest, WritesTheShortestForm) {
    MsgpackBuilder b;
    b.sint(GetParam().value);
    EXPECT_EQ(b.bytes(), hex(GetParam().bytes));
}

// The values sit at the edges of the formats. 127 is the last one-byte positive and 128 needs cc;
// -32 is the last one-byte negative and -33 needs d0; -129 no longer fits eight bits and becomes
// d1 ff 7f. Positive values use the unsigned formats even though they come in through sint.
INSTANTIATE_TEST_SUITE_P(Values, BuilderIntTest,
                         ::testing::Values(IntCase{0, "00"}, IntCase{127, "7f"},
                                           IntCase{128, "cc 80"}, IntCase{65536, "ce 00 01 00 00"},
                                           IntCase{-1, "ff"}, IntCase{-32, "e0"},
                                           IntCase{-33, "d0 df"}, IntCase{-129, "d1 ff 7f"},
                                           IntCase{INT64_MIN, "d3 80 00 00 00 00 00 00 00"}));

TEST(ClientFrameViewTest, FindsTheRequestIdAndOperation) {
    const auto req = hex(
        "82 a1 74 a3 72 65 71 a1 64 82 a2 69 64 07 a3 72 65 71 81 a2 6f 70 ad 6c 69 73 74 5f 63 68 "
        "61 6e 6e 65 6c 73");
    EXPECT_EQ(tamsel_testing::frame_tag(req), "req");
    EXPECT_EQ(tamsel_testing::request_id(req), 7u);
    EXPECT_EQ(tamsel_testing::request_op(req), "list_channels");
    const auto ping = hex("82 a1 74 a4 70 69 6e 67 a1 64 81 a1 6e 01");
    EXPECT_EQ(tamsel_testing::frame_tag(ping), "ping");
    // A ping's content has "n" but no "id", so there is no request id to find.
    EXPECT_FALSE(tamsel_testing::request_id(ping));
    // The header promises two pairs but the bytes end after the first key: a cut-off frame yields
    // no tag.
    EXPECT_FALSE(tamsel_testing::frame_tag(hex("82 a1 74")));
}

}  // namespace

}  // namespace test_support_test
