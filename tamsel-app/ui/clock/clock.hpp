#pragma once

// Time in words for the views: whether a person is in do-not-disturb and until when, their
// local time, weekday sets, times of day and the short label of a coming moment. Labels are
// English whatever the locale says.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamsel_proto/model/user.hpp"
#include "ui/clock/zone.hpp"

namespace tamsel::ui::clock {

namespace model = tamsel_proto::model;

// A pause that has not ended wins; otherwise the schedule decides in the person's own zone, or
// in `local` when their zone name is empty or unknown.
bool dnd_active(const model::User& user, std::int64_t now, const Zone& local = Zone::system());

// "until " and the end of the pause (as `moment` gives it) or of the scheduled quiet hours;
// nothing when the person is not in do-not-disturb.
std::optional<std::string> dnd_until_label(const model::User& user, std::int64_t now,
                                           const Zone& local = Zone::system());

struct LocalTime {
    std::string time;  // "3:05 PM"
    // "5h 30m ahead", "1 hour behind"; nothing when the offsets are equal.
    std::optional<std::string> difference;

    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// The time in the named zone and how far it is from `local`; nothing for an unknown zone.
std::optional<LocalTime> local_time(std::string_view time_zone, std::int64_t now,
                                    const Zone& local = Zone::system());

// "Weekdays", "Every day", or the set days from Monday ("Sat, Sun"); bit 7 is ignored.
std::string days_label(std::uint8_t days);

// "9:00 AM" for 540; the hour wraps at 24.
std::string time_of_day(std::uint16_t minutes);

// A coming moment in the viewer's zone: "3:05 PM" today, "tomorrow 3:05 PM", "Fri 3:05 PM" up
// to six days ahead, else "Mar 5 3:05 PM". Empty outside the calendar's range.
std::string moment(std::int64_t instant, const Local& local = Local::system());

// The same, counted from the date of `now`.
std::string moment_at(std::int64_t instant, std::int64_t now, const Zone& local);

// Fixed English names, indexed Monday 0 and January 0.
std::string_view weekday_name(std::uint8_t monday_based);
std::string_view month_name(std::uint8_t zero_based);

// "%-I:%M %p" of a 24-hour clock reading.
std::string clock_time(unsigned hour, unsigned minute);

}  // namespace tamsel::ui::clock
