#pragma once

// Reading tables for the content records. Inputs are hexadecimal bytes with two shorthands,
// so that every byte is still spelled out by the test itself:
//   'text'  a str holding the text's UTF-8 bytes: a fixstr under 32 bytes, else a str 8
//   @N      an id: c4 10 and sixteen bytes 0N, for one hexadecimal digit N (see `id`)

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tamsel_proto/debug.hpp"
#include "tamsel_testing/hex.hpp"

namespace content_wire {

namespace mp = tamsel_proto::mp;

inline std::vector<std::uint8_t> wire(std::string_view notation) {
    std::string hexed;
    for (std::size_t i = 0; i < notation.size();) {
        char c = notation[i];
        if (c == '\'') {
            auto end = notation.find('\'', i + 1);
            if (end == std::string_view::npos) throw std::invalid_argument("unclosed text");
            auto text = notation.substr(i + 1, end - i - 1);
            if (text.size() > 255) throw std::invalid_argument("text too long for a str 8");
            hexed += text.size() < 32 ? fmt::format(" {:02x}", 0xa0 + text.size())
                                      : fmt::format(" d9 {:02x}", text.size());
            for (unsigned char b : text) hexed += fmt::format(" {:02x}", b);
            hexed += ' ';
            i = end + 1;
        } else if (c == '@') {
            if (i + 1 >= notation.size()) throw std::invalid_argument("id without its digit");
            hexed += " c4 10";
            for (int k = 0; k < 16; ++k) hexed += std::string(" 0") + notation[i + 1];
            hexed += ' ';
            i += 2;
        } else {
            hexed += c;
            ++i;
        }
    }
    return tamsel_testing::hex(hexed);
}

// The id that `@n` stands for.
template <class Id>
Id id(std::uint8_t n) {
    tamsel_proto::ids::UuidBytes b;
    b.fill(n);
    return Id(b);
}

enum class Path { Direct, Buffered };
inline const std::vector<Path> kBoth = {Path::Direct, Path::Buffered};
inline const std::vector<Path> kDirect = {Path::Direct};
inline const std::vector<Path> kBuffered = {Path::Buffered};

template <class T>
tamsel_proto::Result<T, mp::DecodeError> read_as(Path path,
                                                 const std::vector<std::uint8_t>& bytes) {
    if (path == Path::Direct) return mp::decode<T>(bytes);
    try {
        mp::Reader reader(bytes);
        auto value = reader.buffer();
        return mp::decode<T>(value);
    } catch (mp::DecodeError& e) {
        return tamsel_proto::Err{std::move(e)};
    }
}

// The error text, or the record read.
template <class T>
struct Case {
    std::string input;
    std::variant<std::string, T> expected;
};

template <class T>
void check(const std::vector<Path>& paths, const std::vector<Case<T>>& cases) {
    for (Path path : paths) {
        for (const auto& c : cases) {
            auto r = read_as<T>(path, wire(c.input));
            std::string got = r ? "read " + tamsel_proto::debug(*r) : r.error().text;
            const T* want = std::get_if<T>(&c.expected);
            std::string wanted =
                want ? "read " + tamsel_proto::debug(*want) : std::get<0>(c.expected);
            EXPECT_EQ(got, wanted) << (path == Path::Direct ? "direct: " : "buffered: ") << c.input;
            if (r && want) {
                EXPECT_TRUE(*r == *want) << c.input;
            }
        }
    }
}

template <class T>
std::string written(const T& value) {
    return tamsel_testing::to_hex(mp::encode(value));
}

inline std::string bytes_of(std::string_view notation) {
    return tamsel_testing::to_hex(wire(notation));
}

// Writes the value and reads it back on both paths.
template <class T>
void expect_round_trip(const T& value) {
    auto bytes = mp::encode(value);
    for (Path path : kBoth) {
        auto back = read_as<T>(path, bytes);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_TRUE(*back == value) << tamsel_proto::debug(*back) << "\n"
                                    << tamsel_proto::debug(value);
    }
}

}  // namespace content_wire
