#pragma once

// The one way a test waits for work on other threads: poll a condition until a deadline.
// A test never sleeps a fixed time and then asserts; "nothing more happened" is checked
// against something the engine does next (a reply, a flush, a clock tick).

#include <chrono>
#include <thread>

namespace tamsel_testing {

// Polls `holds` every few milliseconds; true as soon as it holds, false once `timeout` has
// passed without it holding. The condition is checked once more at the deadline.
template <class Condition>
bool wait_until(Condition&& holds, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return static_cast<bool>(holds());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tamsel_testing
