#include <gtest/gtest.h>

#include "tamsel_testing/hex.hpp"
#include "tamsel_testing/msgpack_builder.hpp"
#include "tamsel_testing/msgpack_view.hpp"
#include "tamsel_testing/server_frames.hpp"

namespace {

using tamsel_testing::hex;
using tamsel_testing::MsgpackBuilder;
namespace frames = tamsel_testing::server_frames;

// The test server's frames are only as good as these bytes.
TEST(ServerFramesTest, BuildTheWireForms) {
    EXPECT_EQ(frames::rpc_error("forbidden", "x"),
              hex("82 a4 63 6f 64 65 a9 66 6f 72 62 69 64 64 65 6e a7 6d 65 73 73 61 67 65 a1 78"));
    EXPECT_EQ(frames::rpc_error("internal"), hex("81 a4 63 6f 64 65 a8 69 6e 74 65 72 6e 61 6c"));
    EXPECT_EQ(frames::pong(300), hex("82 a1 74 a4 70 6f 6e 67 a1 64 81 a1 6e cd 01 2c"));
    EXPECT_EQ(frames::resync(), hex("81 a1 74 a6 72 65 73 79 6e 63"));
    EXPECT_EQ(frames::res_ok(7, frames::done()),
              hex("82 a1 74 a3 72 65 73 a1 64 82 a2 69 64 07 a3 72 65 73 81 a2 4f 6b"
                  "81 a1 72 a4 64 6f 6e 65"));
    EXPECT_EQ(frames::frame_content_first("pong", hex("81 a1 6e 07")),
              hex("82 a1 64 81 a1 6e 07 a1 74 a4 70 6f 6e 67"));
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
    EXPECT_FALSE(tamsel_testing::request_id(ping));
    EXPECT_FALSE(tamsel_testing::frame_tag(hex("82 a1 74")));
}

}  // namespace
