#include "tamsel_core/backoff.hpp"

#include <algorithm>

namespace tamsel_core {
namespace {

__extension__ typedef unsigned __int128 Wide;

// Maps a 64-bit draw onto [0, span] by multiplying and keeping the high half: 0 gives 0 and the
// largest draw gives span, and the bias is below span / 2^64, far under a nanosecond here.
std::uint64_t scale(std::uint64_t draw, std::uint64_t span) {
    if (span == UINT64_MAX) return draw;
    return static_cast<std::uint64_t>((static_cast<Wide>(draw) * (span + 1)) >> 64);
}

}  // namespace

Duration backoff_delay(const Backoff& backoff, std::uint32_t attempt, const Random& random) {
    const int doublings = static_cast<int>(std::min<std::uint32_t>(attempt, 5));
    const Duration ceiling = std::min(backoff.base * (std::int64_t{1} << doublings), backoff.cap);
    const auto high = static_cast<std::uint64_t>(std::max<Duration::rep>(ceiling.count(), 0));
    const std::uint64_t low = high / 2;
    return Duration(static_cast<Duration::rep>(low + scale(random(), high - low)));
}

}  // namespace tamsel_core
