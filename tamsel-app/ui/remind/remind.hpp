#pragma once

// Reminder choices for saving a message for later, and the short label of a reminder time.
// Both read only the viewer's clock and zone, which callers may fix.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/clock/zone.hpp"

namespace tamsel::ui::remind {

struct Choice {
    std::string label;
    // Epoch milliseconds; none for "No reminder".
    std::optional<std::int64_t> time;

    friend bool operator==(const Choice&, const Choice&) = default;
};

// "In 20 minutes", "In 1 hour", "In 3 hours", "Tomorrow at 9:00", "Monday at 9:00" and "No
// reminder", from one reading of the clock. The nine o'clock choices count calendar days, so a
// short or long day in between does not move them.
std::vector<Choice> presets(const clock::Local& local = clock::Local::system());

// "Today 3:05 PM", "Tomorrow 9:00 AM", "Wed 9:00 AM" up to six days ahead, "Mar 5 9:00 AM"
// further, "Overdue · 11:40 AM" before now; empty beyond the calendar's range.
std::string describe(std::int64_t ms, const clock::Local& local = clock::Local::system());

// The instant at which the local clock reads `minute_of_day` on the date (a Julian day): the
// earlier one when the clock reads it twice, the first instant after the gap when the clock
// skips it; none outside the calendar's range.
std::optional<std::int64_t> local_instant(const clock::Zone& zone, std::int32_t julian_day,
                                          int minute_of_day);

}  // namespace tamsel::ui::remind
