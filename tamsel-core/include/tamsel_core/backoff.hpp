#pragma once

#include <cstdint>

#include "tamsel_core/options.hpp"

namespace tamsel_core {

// The wait before the next connection attempt, drawn from [ceiling / 2, ceiling] (both ends
// included) where ceiling = min(base * 2^min(attempt, 5), cap).
Duration backoff_delay(const Backoff& backoff, std::uint32_t attempt, const Random& random);

}  // namespace tamsel_core
