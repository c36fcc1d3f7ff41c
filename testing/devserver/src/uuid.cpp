/*
 * Converts identifiers between bytes and text, and supplies two kinds of random data. Seeded
 * repeats its sequence for a given seed and serves made-up content, while random_bytes() and
 * random_token() ask the operating system and cannot be repeated.
 */
#include "uuid.hpp"

#include <sys/random.h>

#include <stdexcept>

namespace tamsel_devserver {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string uuid_text(const Uuid& id) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // At two digits a byte, these places give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[id[i] >> 4];
        out += kHex[id[i] & 0xf];
    }
    return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid id{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hex_value(text[i]);
        // The next index is in range, because the four hyphens leave the digits in whole pairs,
        // the last at 34 and 35.
        const int lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[at++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return id;
}

std::uint64_t Seeded::next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t Seeded::below(std::uint64_t bound) {
    return bound == 0 ? 0 : next() % bound;
}

Uuid Seeded::uuid() {
    Uuid id;
    const std::uint64_t a = next();
    const std::uint64_t b = next();
    // Copies in the machine's byte order, so equal identifiers from one seed also need equal
    // endianness.
    std::memcpy(id.data(), &a, 8);
    std::memcpy(id.data() + 8, &b, 8);
    // Sets version 4 and the standard variant: 0xff becomes 0x4f here and 0xbf below.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);
    return id;
}

void random_bytes(std::span<std::uint8_t> bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        // The call may deliver fewer bytes than asked for, so the loop continues after those
        // received.
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) throw std::runtime_error("getrandom failed");
        got += static_cast<std::size_t>(n);
    }
}

std::string random_token() {
    std::array<std::uint8_t, 32> bytes;
    random_bytes(bytes);
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xf];
    }
    return out;
}

}  // namespace tamsel_devserver
