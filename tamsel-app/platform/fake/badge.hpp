#pragma once

// A launcher entry for tests: records every count.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tamsel::platform::fake {

struct BadgeState {
    std::vector<std::uint32_t> counts;
};

// A badge backend that appends to `state`, which the test keeps.
inline std::function<void(std::uint32_t)> badge_backend(std::shared_ptr<BadgeState> state) {
    return [state = std::move(state)](std::uint32_t count) { state->counts.push_back(count); };
}

}  // namespace tamsel::platform::fake
