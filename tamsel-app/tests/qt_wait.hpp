#pragma once

// Waiting on the main thread for work that arrives through Qt's event loop (bus replies,
// signals, timers): the shared waiting helper, with the loop's events processed at each poll.

#include <chrono>

#include <QCoreApplication>

#include "tamsel_testing/wait.hpp"

template <class Condition>
bool wait_with_events(Condition&& holds,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return tamsel_testing::wait_until(
        [&] {
            QCoreApplication::processEvents();
            return static_cast<bool>(holds());
        },
        timeout);
}
