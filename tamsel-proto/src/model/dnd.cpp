/*
 * Decides whether a user's notifications are paused at an instant. dnd_active looks at an explicit
 * end time first, then turns the instant into a weekday and minute with local_clock and asks
 * schedule_covers about the weekly schedule. Weekdays count from Monday as 0, and bit n of a days
 * mask stands for weekday n.
 */
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

#include "tamsel_proto/model/dnd_schedule.hpp"
#include "tamsel_proto/model/user.hpp"

namespace tamsel_proto::model {
namespace {

constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
constexpr std::int64_t kMinuteMs = 60 * 1000;

// The zone database's zone of that name, or null when it knows none. Legacy names and fixed
// offsets that the database accepts ("GMT+05:30") count as known.
std::unique_ptr<icu::TimeZone> known_zone(std::string_view name) {
    if (name.empty()) return nullptr;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))));
    // ICU answers an unknown name with its unknown zone, not with null, so both are checked.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
}

std::int64_t zone_offset_ms(const icu::TimeZone& zone, std::int64_t unix_ms) {
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone.getOffset(static_cast<UDate>(unix_ms), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return std::int64_t{raw} + dst;
}

bool day_set(std::uint8_t days, int weekday) {
    return (days >> weekday) & 1;
}

}  // namespace

bool schedule_covers(const DndSchedule& s, LocalClock at) {
    if (s.start == s.end) return false;
    if (s.start < s.end)
        return day_set(s.days, at.weekday) && s.start <= at.minute && at.minute < s.end;
    if (at.minute >= s.start && day_set(s.days, at.weekday)) return true;
    // A window over midnight belongs to the day it starts on: with 22:00 to 07:00 set for Monday,
    // Tuesday 06:00 (weekday 1, minute 360) is tested against bit 0.
    int previous = (at.weekday + 6) % 7;
    return at.minute < s.end && day_set(s.days, previous);
}

LocalClock local_clock(std::int64_t unix_ms, std::string_view zone,
                       std::string_view fallback_zone) {
    auto tz = known_zone(zone);
    if (!tz) tz = known_zone(fallback_zone);
    std::int64_t offset = tz ? zone_offset_ms(*tz, unix_ms) : 0;

    // Days and the time of day apart, so that no sum of an instant and an offset can overflow.
    std::int64_t day = unix_ms / kDayMs;
    std::int64_t in_day = unix_ms % kDayMs;
    // Division truncates toward zero, so -1 ms gives day 0 and remainder -1; borrowing a day makes
    // that day -1 and 86399999.
    if (in_day < 0) {
        in_day += kDayMs;
        --day;
    }
    // An offset shorter than a day moves the date by one at most, so a single correction is
    // enough.
    in_day += offset;
    if (in_day < 0) {
        in_day += kDayMs;
        --day;
    } else if (in_day >= kDayMs) {
        in_day -= kDayMs;
        ++day;
    }
    // 1970-01-01 was a Thursday, weekday 3 counting from Monday.
    std::int64_t weekday = (day % 7 + 7 + 3) % 7;
    return {static_cast<std::uint8_t>(weekday), static_cast<std::uint16_t>(in_day / kMinuteMs)};
}

std::string dnd_days_label(std::uint8_t days) {
    // Bit 7 names no day and is dropped before the comparisons.
    days &= 0x7f;
    if (days == 0x1f) return "Weekdays";
    if (days == 0x7f) return "Every day";
    static constexpr const char* kNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    std::string out;
    for (int d = 0; d < 7; ++d) {
        if (!day_set(days, d)) continue;
        if (!out.empty()) out += ", ";
        out += kNames[d];
    }
    return out;
}

bool dnd_active(const User& user, std::int64_t now_ms, std::string_view device_zone) {
    if (user.dnd_until && *user.dnd_until > now_ms) return true;
    if (!user.dnd_schedule) return false;
    return schedule_covers(*user.dnd_schedule, local_clock(now_ms, user.time_zone, device_zone));
}

}  // namespace tamsel_proto::model
