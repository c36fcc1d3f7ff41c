#pragma once

// The one matcher of the program: whether a typed query matches a label (a channel, person,
// group or command name), how well, and which bytes of the label matched.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tamsel::ui::fuzzy {

// Half-open byte range into the label, on character boundaries.
struct Range {
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const Range&, const Range&) = default;
};

struct Match {
    std::int32_t score = 0;  // higher is better
    // Ascending, never overlapping and never touching: neighbours are merged.
    std::vector<Range> ranges;

    friend bool operator==(const Match&, const Match&) = default;
};

// Nothing when the label does not match. The query is trimmed, loses its leading "@" and "#"
// signs and all blanks and is lower-cased; an empty result matches every label with score 0.
// Both texts are UTF-8; each malformed sequence counts as one U+FFFD.
std::optional<Match> score(std::string_view query, std::string_view label);

}  // namespace tamsel::ui::fuzzy
