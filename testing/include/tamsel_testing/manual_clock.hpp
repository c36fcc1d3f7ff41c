/*
 * Supplies a wall time and a steady time that stand still until the test changes them. Both are
 * atomics, so other threads can read them meanwhile.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "tamsel_core/clock.hpp"

namespace tamsel_testing {

// A clock that moves only when the test moves it.
class ManualClock final : public tamsel_core::Clock {
  public:
    explicit ManualClock(std::int64_t start_ms = 1'700'000'000'000) : wall_ms_(start_ms) {}

    std::int64_t now_ms() const override { return wall_ms_.load(); }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_ms_.load()));
    }

    // Moves both times equally, but in two separate steps, so a concurrent reader may see one
    // moved first.
    void advance(std::chrono::milliseconds by) {
        wall_ms_ += by.count();
        steady_ms_ += by.count();
    }
    // Steady time stays put, so timeouts measured on it are unaffected.
    void set_wall_ms(std::int64_t ms) { wall_ms_ = ms; }

  private:
    std::atomic<std::int64_t> wall_ms_;
    std::atomic<std::int64_t> steady_ms_{0};
};

}  // namespace tamsel_testing
