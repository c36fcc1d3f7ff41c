#pragma once

// Helpers for table tests of the workspace records over literal bytes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel_proto/codec.hpp"
#include "tamsel_proto/debug.hpp"
#include "tamsel_testing/hex.hpp"

namespace model_testing {

namespace mp = tamsel_proto::mp;

// The fixstr of a short ASCII text, as hex: s("id") is "a2 69 64 ".
inline std::string s(std::string_view text) {
    std::string out = fmt::format("{:02x} ", 0xa0 + text.size());
    for (unsigned char c : text) out += fmt::format("{:02x} ", c);
    return out;
}

// The bin 8 of a short ASCII text, as hex.
inline std::string b(std::string_view text) {
    std::string out = fmt::format("c4 {:02x} ", text.size());
    for (unsigned char c : text) out += fmt::format("{:02x} ", c);
    return out;
}

// The written form of the id whose 16 bytes are all `fill`.
inline std::string id_hex(std::uint8_t fill) {
    std::string out = "c4 10 ";
    for (int k = 0; k < 16; ++k) out += fmt::format("{:02x} ", fill);
    return out;
}

template <class Id>
Id id_of(std::uint8_t fill) {
    tamsel_proto::ids::UuidBytes bytes;
    bytes.fill(fill);
    return Id(bytes);
}

// The text form of the id whose 16 bytes are all `fill`, as a fixstr (36 bytes: str 8).
inline std::string id_text_hex(std::uint8_t fill) {
    std::string text = fmt::format(
        "{0:02x}{0:02x}{0:02x}{0:02x}-{0:02x}{0:02x}-{0:02x}{0:02x}-"
        "{0:02x}{0:02x}-{0:02x}{0:02x}{0:02x}{0:02x}{0:02x}{0:02x}",
        fill);
    std::string out = "d9 24 ";
    for (unsigned char c : text) out += fmt::format("{:02x} ", c);
    return out;
}

template <class T>
struct Case {
    std::string input;                      // hex
    std::variant<T, std::string> expected;  // the value, or the error text
};

enum class Path { Direct, Buffered };

template <class T>
tamsel_proto::Result<T, mp::DecodeError> read(const std::vector<std::uint8_t>& bytes, Path path) {
    if (path == Path::Direct) return mp::decode<T>(bytes);
    mp::Reader reader(bytes);
    mp::Value value;
    try {
        value = reader.buffer();
    } catch (mp::DecodeError& e) {
        return tamsel_proto::Err{std::move(e)};
    }
    return mp::decode<T>(value);
}

template <class T>
void check(const std::vector<Case<T>>& cases, Path path) {
    for (const auto& c : cases) {
        auto got = read<T>(tamsel_testing::hex(c.input), path);
        if (const auto* text = std::get_if<std::string>(&c.expected)) {
            if (got) {
                ADD_FAILURE() << c.input << "\nread " << tamsel_proto::debug(*got) << "\nwanted "
                              << *text;
            } else {
                EXPECT_EQ(got.error().text, *text) << c.input;
            }
        } else {
            const T& want = std::get<T>(c.expected);
            if (!got) {
                ADD_FAILURE() << c.input << "\nfailed " << got.error().text << "\nwanted "
                              << tamsel_proto::debug(want);
            } else {
                EXPECT_TRUE(*got == want) << c.input << "\nread " << tamsel_proto::debug(*got)
                                          << "\nwanted " << tamsel_proto::debug(want);
            }
        }
    }
}

// Writes the value, checks the bytes when given, and reads them back on the direct path.
template <class T>
void check_written(const T& value, std::string_view expected_hex = {}) {
    auto bytes = mp::encode(value);
    if (!expected_hex.empty()) {
        EXPECT_EQ(tamsel_testing::to_hex(bytes),
                  tamsel_testing::to_hex(tamsel_testing::hex(expected_hex)));
    }
    auto back = mp::decode<T>(bytes);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_TRUE(*back == value) << "read back " << tamsel_proto::debug(*back) << "\nwrote "
                                << tamsel_proto::debug(value);
}

template <class T, class F>
T with(T value, F&& change) {
    change(value);
    return value;
}

}  // namespace model_testing
