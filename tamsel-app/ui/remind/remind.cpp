/*
 * Converts between wall-clock readings and epoch milliseconds to offer reminder times and label
 * them. `local_instant` does the hard direction, from a date and minute to an instant, and
 * `presets` reaches it through `nine_on`. `describe` goes the other way and picks its wording by
 * the distance in calendar days.
 */
#include "ui/remind/remind.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "ui/clock/clock.hpp"

namespace tamsel::ui::remind {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// The Julian day of 1970-01-01.
constexpr std::int64_t kEpochJulianDay = 2440588;
constexpr int kNine = 9 * 60;

std::optional<std::int64_t> nine_on(const clock::Local& local, std::int32_t today, int days) {
    return local_instant(local.zone(), today + days, kNine);
}

}  // namespace

std::optional<std::int64_t> local_instant(const clock::Zone& zone, std::int32_t julian_day,
                                          int minute_of_day) {
    // The wall reading as if the zone were UTC; each offset in force near it gives one
    // candidate instant, which counts when the zone has that offset there.
    const std::int64_t wall =
        (std::int64_t{julian_day} - kEpochJulianDay) * kDay + std::int64_t{minute_of_day} * kMinute;
    // The offsets a day before and a day after catch a change near the reading; the next two are
    // those in force at the instants these give.
    std::array<std::int64_t, 4> offsets = {zone.offset_ms(wall - kDay), zone.offset_ms(wall + kDay),
                                           0, 0};
    offsets[2] = zone.offset_ms(wall - offsets[0]);
    offsets[3] = zone.offset_ms(wall - offsets[1]);
    std::optional<std::int64_t> best;
    std::int64_t lo = wall - offsets[0], hi = lo;
    for (const std::int64_t offset : offsets) {
        const std::int64_t at = wall - offset;
        lo = std::min(lo, at);
        hi = std::max(hi, at);
        // Say the offset drops from +2 h to +1 h at 1:00 UTC. The reading 2:30 then fits both 0:30
        // and 1:30 UTC, and the earlier is kept.
        if (zone.offset_ms(at) == offset && (!best || at < *best)) best = at;
    }
    // Say the offset rises from +1 h to +2 h at 1:00 UTC. For 2:30 the candidates are 0:30 and
    // 1:30 UTC, and neither has the offset it was made with. The search between them ends at 1:00
    // UTC, which reads 3:00.
    if (!best && lo < hi) {
        // The clock skips the reading: the change of offset between the candidates is the
        // first instant after the gap. Offsets change on whole seconds.
        const std::int64_t before = zone.offset_ms(lo);
        std::int64_t a = lo / kSecond, b = hi / kSecond;
        // Second `a` keeps the old offset and `b` a different one until they are neighbours.
        while (a + 1 < b) {
            const std::int64_t mid = a + (b - a) / 2;
            (zone.offset_ms(mid * kSecond) == before ? a : b) = mid;
        }
        best = b * kSecond;
    }
    if (!best || !zone.civil(*best)) return std::nullopt;
    return best;
}

std::vector<Choice> presets(const clock::Local& local) {
    const std::int64_t now = local.now_ms();
    std::vector<Choice> out = {
        {"In 20 minutes", now + 1200 * kSecond}, {"In 1 hour", now + 3600 * kSecond},
        {"In 3 hours", now + 10800 * kSecond},   {"Tomorrow at 9:00", std::nullopt},
        {"Monday at 9:00", std::nullopt},        {"No reminder", std::nullopt},
    };
    if (const auto today = local.zone().civil(now)) {
        // The indices 3 and 4 are the places of the nine o'clock entries in the list above and
        // must follow any reordering.
        out[3].time = nine_on(local, today->julian_day, 1);
        // With Monday as 0, Wednesday (2) gives 5 days, and a Monday gives 7, the one a week
        // later.
        out[4].time = nine_on(local, today->julian_day, 7 - today->weekday);
    }
    return out;
}

std::string describe(std::int64_t ms, const clock::Local& local) {
    const auto at = local.zone().civil(ms);
    if (!at) return {};
    const std::string time = clock::clock_time(at->hour, at->minute);
    const std::int64_t now = local.now_ms();
    // Tested before the days are compared, so an earlier time today is overdue too.
    if (ms < now) return "Overdue · " + time;
    const auto today = local.zone().civil(now);
    // Dates count, not hours: at 23:50, a time 20 minutes ahead is already tomorrow.
    const std::int64_t k = today ? std::int64_t{at->julian_day} - today->julian_day : 0;
    if (k == 0) return "Today " + time;
    if (k == 1) return "Tomorrow " + time;
    // Seven days ahead would repeat today's weekday name, so the date takes over there.
    if (k >= 2 && k <= 6) return fmt::format("{} {}", clock::weekday_name(at->weekday), time);
    return fmt::format("{} {} {}", clock::month_name(at->month - 1), at->day, time);
}

}  // namespace tamsel::ui::remind
