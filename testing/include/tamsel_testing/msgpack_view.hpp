#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel_testing {

struct MsgpackEntry;

// A MessagePack value read into a tree, for looking into what the client sent. Independent of
// the engine's own reader.
struct MsgpackValue {
    enum class Kind { nil, boolean, uint, sint, float64, str, bin, array, map };

    Kind kind = Kind::nil;
    bool boolean = false;
    std::uint64_t uint = 0;
    std::int64_t sint = 0;
    double float64 = 0;
    std::string str;
    std::vector<std::uint8_t> bin;
    std::vector<MsgpackValue> items;
    std::vector<MsgpackEntry> entries;

    // The value under a string key of a map; null when there is none or this is no map.
    const MsgpackValue* get(std::string_view key) const;
};

struct MsgpackEntry {
    MsgpackValue key;
    MsgpackValue value;
};

// The first complete value of the bytes; none when they do not hold one.
std::optional<MsgpackValue> read_msgpack(std::span<const std::uint8_t> bytes);

// A client frame {"t": tag, "d": content}: its tag, and for a "req" frame the request id and
// the operation name.
std::optional<std::string> frame_tag(std::span<const std::uint8_t> frame);
std::optional<std::uint32_t> request_id(std::span<const std::uint8_t> frame);
std::optional<std::string> request_op(std::span<const std::uint8_t> frame);

}  // namespace tamsel_testing
