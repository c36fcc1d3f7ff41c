/*
 * Checks that hex text turns into bytes in order, whatever its spacing or letter case, and that
 * malformed text throws.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "tamsel_testing/hex.hpp"

namespace hex_test {

namespace {

using tamsel_testing::hex;

TEST(Hex, ReadsBytesIgnoringBlanks) {
    EXPECT_EQ(hex("82 a1 61\n ff"), (std::vector<std::uint8_t>{0x82, 0xa1, 0x61, 0xff}));
    EXPECT_EQ(hex("C0c3"), (std::vector<std::uint8_t>{0xc0, 0xc3}));
    EXPECT_TRUE(hex("").empty());
    EXPECT_EQ(tamsel_testing::to_hex(hex("00 7f 80")), "00 7f 80");
}

TEST(Hex, RefusesMalformedText) {
    // A single digit is half a byte and is refused, not padded.
    EXPECT_THROW(hex("8"), std::invalid_argument);
    EXPECT_THROW(hex("zz"), std::invalid_argument);
}

}  // namespace

}  // namespace hex_test
