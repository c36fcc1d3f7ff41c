#pragma once

// The short label of a past moment beside messages, rows and pins.

#include <cstdint>
#include <string>

#include "ui/clock/zone.hpp"

namespace tamsel::ui::conversation {

// "just now" under a minute (and for the future), "5m ago", "3h ago", "yesterday" from 24 to
// 48 hours ago, else the local date "Mar 5"; a date beyond the calendar shows today's.
std::string relative_time(std::int64_t t, const clock::Local& local = clock::Local::system());

}  // namespace tamsel::ui::conversation
