/*
 * Turns instants into English labels by reading them through a Zone and formatting the hour and
 * minute with clock_time. Do-not-disturb is decided by the manual pause first and the schedule
 * second, in the same order for the state and for its label, so the two agree. An instant the
 * calendar cannot read yields no label, or counts as outside the schedule.
 */
#include "ui/clock/clock.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "tamsel_proto/model/dnd_schedule.hpp"

namespace tamsel::ui::clock {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The result refers to `held` or to `local`, so the caller must keep both alive while using it.
const Zone& person_zone(const model::User& user, const Zone& local, std::optional<Zone>& held) {
    held = Zone::named(user.time_zone);
    return held ? *held : local;
}

// The quiet hours alone, without the manual pause.
bool schedule_active(const model::User& user, std::int64_t now, const Zone& local) {
    if (!user.dnd_schedule) return false;
    std::optional<Zone> held;
    auto at = person_zone(user, local, held).civil(now);
    if (!at) return false;
    // The schedule is compared in minutes since midnight: 22:30 becomes 1350.
    model::LocalClock clock{at->weekday, static_cast<std::uint16_t>(at->hour * 60 + at->minute)};
    return model::schedule_covers(*user.dnd_schedule, clock);
}

// Expects two different offsets, since equal ones would read as behind. A gap of 19,800,000 ms is
// 19,800 s, so h is 5 and r is 30: "5h 30m". Whole hours drop the minutes, and one hour takes the
// singular.
std::string offset_words(std::int64_t person_ms, std::int64_t viewer_ms) {
    std::int64_t a = std::llabs(person_ms - viewer_ms) / 1000;
    std::int64_t h = a / 3600;
    std::int64_t r = (a / 60) % 60;
    std::string amount;
    if (r != 0)
        amount = fmt::format("{}h {}m", h, r);
    else if (a >= 3600 && a <= 7199)
        amount = "1 hour";
    else
        amount = fmt::format("{} hours", h);
    return amount + (person_ms > viewer_ms ? " ahead" : " behind");
}

}  // namespace

std::string_view weekday_name(std::uint8_t monday_based) {
    return kWeekdays[monday_based % 7];
}

std::string_view month_name(std::uint8_t zero_based) {
    return kMonths[zero_based % 12];
}

std::string clock_time(unsigned hour, unsigned minute) {
    // Hours 0 and 12 both show as 12: 0:05 is "12:05 AM" and 13:00 is "1:00 PM".
    unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
    return fmt::format("{}:{:02} {}", h12, minute, hour < 12 ? "AM" : "PM");
}

bool dnd_active(const model::User& user, std::int64_t now, const Zone& local) {
    // A pause that ends exactly at `now` is already over, and the schedule decides.
    if (user.dnd_until && *user.dnd_until > now) return true;
    return schedule_active(user, now, local);
}

std::optional<std::string> dnd_until_label(const model::User& user, std::int64_t now,
                                           const Zone& local) {
    if (user.dnd_until && *user.dnd_until > now)
        return "until " + moment_at(*user.dnd_until, now, local);
    // Passing this check also proves that dnd_schedule is set, which the dereference below relies
    // on.
    if (!schedule_active(user, now, local)) return std::nullopt;
    // The schedule's own clock time, not converted to the viewer's zone; an end at or past the
    // day's last minute is midnight.
    unsigned end = user.dnd_schedule->end;
    if (end >= 1440) return "until " + clock_time(0, 0);
    return "until " + clock_time(end / 60, end % 60);
}

std::optional<LocalTime> local_time(std::string_view time_zone, std::int64_t now,
                                    const Zone& local) {
    auto zone = Zone::named(time_zone);
    if (!zone) return std::nullopt;
    auto at = zone->civil(now);
    if (!at) return std::nullopt;
    LocalTime out{clock_time(at->hour, at->minute), std::nullopt};
    // Both offsets are taken at the same instant, so daylight saving in either zone counts as it
    // stands now.
    std::int64_t theirs = zone->offset_ms(now);
    std::int64_t ours = local.offset_ms(now);
    if (theirs != ours) out.difference = offset_words(theirs, ours);
    return out;
}

std::string days_label(std::uint8_t days) {
    return model::dnd_days_label(days);
}

std::string time_of_day(std::uint16_t minutes) {
    return clock_time((minutes / 60u) % 24u, minutes % 60u);
}

std::string moment_at(std::int64_t instant, std::int64_t now, const Zone& local) {
    auto at = local.civil(instant);
    auto today = local.civil(now);
    if (!at || !today) return {};
    // Counts calendar dates, not elapsed hours: at 23:50, a moment twenty minutes away is already
    // "tomorrow". Widening to 64 bits first keeps the subtraction from overflowing.
    std::int64_t n = std::int64_t{at->julian_day} - today->julian_day;
    std::string t = clock_time(at->hour, at->minute);
    if (n == 0) return t;
    if (n == 1) return "tomorrow " + t;
    // Stops at six because a weekday name seven days ahead would be the same as today's. Past
    // dates have a negative n and fall through to the month and day.
    if (n >= 2 && n <= 6) return fmt::format("{} {}", weekday_name(at->weekday), t);
    return fmt::format("{} {} {}", month_name(at->month - 1), at->day, t);
}

std::string moment(std::int64_t instant, const Local& local) {
    return moment_at(instant, local.now_ms(), local.zone());
}

}  // namespace tamsel::ui::clock
