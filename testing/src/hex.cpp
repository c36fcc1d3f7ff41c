/*
 * Converts between bytes and hexadecimal text for tests. Parsing pairs up digits one at a time and
 * throws std::invalid_argument on malformed text.
 */
#include "tamsel_testing/hex.hpp"

#include <cctype>
#include <stdexcept>

namespace tamsel_testing {
namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument(std::string("not a hexadecimal digit: ") + c);
}

}  // namespace

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // The first digit of a pending pair, or -1 between pairs. Whitespace leaves it alone, so "8 2"
    // also gives 0x82.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int d = digit(c);
        if (high < 0) {
            high = d;
        } else {
            // For "a1", high is 10 and d is 1, giving 161.
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // A digit is still waiting for its partner.
    if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits");
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace tamsel_testing
