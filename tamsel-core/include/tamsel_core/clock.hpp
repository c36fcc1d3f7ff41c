#pragma once

#include <chrono>
#include <cstdint>

namespace tamsel_core {

// Time as the engine sees it; tests inject a clock they move by hand.
class Clock {
  public:
    virtual ~Clock() = default;
    // Wall-clock time in milliseconds since the Unix epoch.
    virtual std::int64_t now_ms() const = 0;
    // Monotonic time for deadlines and intervals.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The process's real clocks.
Clock& system_clock();

}  // namespace tamsel_core
