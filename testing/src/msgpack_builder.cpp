/*
 * Appends MessagePack values to one growing buffer, choosing the marker byte from the size of the
 * value or length and then writing the number big-endian. The append calls return the builder, so
 * they can be chained. Nothing checks that a map or array header is followed by as many values as
 * it announces; that is up to the caller.
 */
#include "tamsel_testing/msgpack_builder.hpp"

namespace tamsel_testing {

void MsgpackBuilder::big_endian(std::uint64_t value, int bytes) {
    // Highest byte first: 0x1234 in 2 bytes gives 0x12, then 0x34.
    for (int i = bytes - 1; i >= 0; --i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void MsgpackBuilder::header(std::uint32_t count, std::uint8_t fix_base, std::uint32_t fix_limit,
                            std::uint8_t wide16, std::uint8_t wide32) {
    // Small counts share the marker byte, so fix_base must have its low bits clear. map(3) gives
    // 0x83, while map(16) gives 0xde 0x00 0x10.
    if (count < fix_limit) {
        byte(static_cast<std::uint8_t>(fix_base | count));
    } else if (count <= 0xffff) {
        byte(wide16);
        big_endian(count, 2);
    } else {
        byte(wide32);
        big_endian(count, 4);
    }
}

MsgpackBuilder& MsgpackBuilder::nil() {
    byte(0xc0);
    return *this;
}

MsgpackBuilder& MsgpackBuilder::boolean(bool value) {
    byte(value ? 0xc3 : 0xc2);
    return *this;
}

MsgpackBuilder& MsgpackBuilder::uint(std::uint64_t value) {
    if (value < 0x80) {
        byte(static_cast<std::uint8_t>(value));
    } else if (value <= 0xff) {
        byte(0xcc);
        big_endian(value, 1);
    } else if (value <= 0xffff) {
        byte(0xcd);
        big_endian(value, 2);
    } else if (value <= 0xffffffff) {
        byte(0xce);
        big_endian(value, 4);
    } else {
        byte(0xcf);
        big_endian(value, 8);
    }
    return *this;
}

MsgpackBuilder& MsgpackBuilder::sint(std::int64_t value) {
    if (value >= 0) return uint(static_cast<std::uint64_t>(value));
    // Two's complement bits, so cutting them to the chosen width keeps the sign: -200 becomes 0xd1
    // 0xff 0x38.
    const auto bits = static_cast<std::uint64_t>(value);
    if (value >= -32) {
        // The low byte is itself the marker here: -1 gives 0xff and -32 gives 0xe0.
        byte(static_cast<std::uint8_t>(bits));
    } else if (value >= INT8_MIN) {
        byte(0xd0);
        big_endian(bits, 1);
    } else if (value >= INT16_MIN) {
        byte(0xd1);
        big_endian(bits, 2);
    } else if (value >= INT32_MIN) {
        byte(0xd2);
        big_endian(bits, 4);
    } else {
        byte(0xd3);
        big_endian(bits, 8);
    }
    return *this;
}

MsgpackBuilder& MsgpackBuilder::str(std::string_view text) {
    // The length counts bytes, not characters. Five bytes give the marker 0xa5; 32 bytes need 0xd9
    // 0x20.
    const auto size = static_cast<std::uint32_t>(text.size());
    if (size < 32) {
        byte(static_cast<std::uint8_t>(0xa0 | size));
    } else if (size <= 0xff) {
        byte(0xd9);
        big_endian(size, 1);
    } else if (size <= 0xffff) {
        byte(0xda);
        big_endian(size, 2);
    } else {
        byte(0xdb);
        big_endian(size, 4);
    }
    out_.insert(out_.end(), text.begin(), text.end());
    return *this;
}

MsgpackBuilder& MsgpackBuilder::bin(std::span<const std::uint8_t> bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Binary has no form with the length inside the marker, so even an empty value takes two
    // bytes, 0xc4 0x00.
    if (size <= 0xff) {
        byte(0xc4);
        big_endian(size, 1);
    } else if (size <= 0xffff) {
        byte(0xc5);
        big_endian(size, 2);
    } else {
        byte(0xc6);
        big_endian(size, 4);
    }
    return raw(bytes);
}

MsgpackBuilder& MsgpackBuilder::map(std::uint32_t entries) {
    header(entries, 0x80, 16, 0xde, 0xdf);
    return *this;
}

MsgpackBuilder& MsgpackBuilder::array(std::uint32_t elements) {
    header(elements, 0x90, 16, 0xdc, 0xdd);
    return *this;
}

MsgpackBuilder& MsgpackBuilder::raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
}

}  // namespace tamsel_testing
