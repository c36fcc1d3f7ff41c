#pragma once

// What a data message of a room is on its channel: a version byte, the topic's length in one
// byte, the topic, then the payload; 64 KB at most in all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamsel_media/result.hpp"

namespace tamsel_media::room::janus {

inline constexpr std::uint8_t kDataVersion = 1;
inline constexpr std::size_t kMaxData = 64 * 1024;

inline Result<std::vector<std::uint8_t>> write_data(const std::string& topic,
                                                    const std::vector<std::uint8_t>& payload) {
    if (topic.size() > 255) return failure("topic too long");
    if (payload.size() + topic.size() + 2 > kMaxData) return failure("data too large");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(payload.size() + topic.size() + 2);
    bytes.push_back(kDataVersion);
    bytes.push_back(static_cast<std::uint8_t>(topic.size()));
    bytes.insert(bytes.end(), topic.begin(), topic.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

struct DataFrame {
    std::string topic;
    std::vector<std::uint8_t> payload;
};

// None for anything that is not such a message: another version, a cut topic, too large.
inline std::optional<DataFrame> read_data(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxData || bytes.size() < 2 || bytes[0] != kDataVersion)
        return std::nullopt;
    const std::size_t topic_size = bytes[1];
    if (bytes.size() < 2 + topic_size) return std::nullopt;
    DataFrame f;
    f.topic.assign(bytes.begin() + 2, bytes.begin() + 2 + static_cast<long>(topic_size));
    f.payload.assign(bytes.begin() + 2 + static_cast<long>(topic_size), bytes.end());
    return f;
}

}  // namespace tamsel_media::room::janus
