#pragma once

// Small pieces the benchmarks share: ids made from a number, the names of the large workspace's
// people and channels, and the case-insensitive ASCII substring scan that stands as the least
// any matcher must do.

#include <cstddef>
#include <cstdint>
#include <string>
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

// The large workspace: 10,000 people and 1,000 conversations.
inline constexpr unsigned kPeople = 10'000;
inline constexpr unsigned kConversations = 1'000;

// Person i's name: 400 first and last name pairs, with a number after them past the first 400.
inline std::string person_name(unsigned i) {
    static const char* const first[] = {
        "Maria", "Martin", "Anna",    "Jonas", "Sofia", "Lukas", "Emma", "Noah",  "Mia", "Elias",
        "Zoë",   "Åsa",    "Kristof", "Marta", "Ines",  "Omar",  "Yara", "Tomás", "Léa", "Hugo"};
    static const char* const last[] = {"Schmidt", "Martínez", "Nguyen",  "Kowalski", "Rossi",
                                       "Dubois",  "Novak",    "Larsen",  "Silva",    "Müller",
                                       "O'Brien", "Tanaka",   "Ivanova", "Haddad",   "Moreau",
                                       "Jensen",  "Bianchi",  "Horvath", "Marsh",    "Andersen"};
    // Appended piece by piece: GCC 12 warns of an overlap that cannot happen in the inlined
    // insert of `"..." + std::string`.
    std::string out = first[i % 20];
    out.append(" ").append(last[(i / 20) % 20]);
    if (i >= 400) out.append(" ").append(std::to_string(i / 400));
    return out;
}

inline const char* channel_topic(unsigned i) {
    static const char* const topic[] = {"team",  "proj", "ops",   "design",
                                        "sales", "help", "infra", "random"};
    return topic[i % 8];
}

inline const char* channel_part(unsigned i) {
    static const char* const part[] = {"dev",     "alpha",   "market", "review",
                                       "support", "release", "mobile", "data"};
    return part[i % 8];
}

// Channel i's name: "team-dev-0" and so on.
inline std::string channel_name(unsigned i) {
    return std::string(channel_topic(i)) + "-" + channel_part(i / 8) + "-" + std::to_string(i / 64);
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
