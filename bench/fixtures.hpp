#pragma once

// Small pieces the benchmarks share: ids made from a number, and the case-insensitive ASCII
// substring scan that stands as the least any matcher must do.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tamsel_proto/ids.hpp"

namespace tamsel_bench {

// Distinct ids: a tag for the kind of thing in the first byte, the number in the last three.
inline tamsel_proto::ids::UuidBytes bytes(std::uint8_t tag, unsigned i) {
    tamsel_proto::ids::UuidBytes b{};
    b[0] = tag;
    b[13] = static_cast<std::uint8_t>(i >> 16);
    b[14] = static_cast<std::uint8_t>(i >> 8);
    b[15] = static_cast<std::uint8_t>(i);
    return b;
}

inline char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Whether `label` holds `q` (lower case ASCII), ignoring ASCII case.
inline bool contains_ascii_nocase(std::string_view label, std::string_view q) {
    if (q.size() > label.size()) return false;
    for (std::size_t i = 0; i + q.size() <= label.size(); ++i) {
        std::size_t k = 0;
        while (k < q.size() && lower_ascii(label[i + k]) == q[k]) ++k;
        if (k == q.size()) return true;
    }
    return false;
}

}  // namespace tamsel_bench
