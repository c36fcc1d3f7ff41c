#include "ui/clock/lasts.hpp"

namespace tamsel::ui::clock {
namespace {

// The start of the local date `days` calendar days after the date of `now`. Counting dates,
// not 24-hour steps, keeps a day that daylight saving makes 23 or 25 hours long one day.
std::optional<std::int64_t> midnight_after(std::int64_t now, int days, const Zone& zone) {
    auto today = zone.civil(now);
    if (!today) return std::nullopt;
    return zone.start_of_day(today->julian_day + days);
}

struct Until {
    std::int64_t now;
    const Zone& zone;

    std::optional<std::int64_t> operator()(const Lasts::Never&) const { return std::nullopt; }
    std::optional<std::int64_t> operator()(const Lasts::Minutes& m) const {
        // An end beyond every representable instant is no end.
        std::int64_t span = 0, end = 0;
        if (__builtin_mul_overflow(m.count, std::int64_t{60'000}, &span) ||
            __builtin_add_overflow(now, span, &end))
            return std::nullopt;
        return end;
    }
    std::optional<std::int64_t> operator()(const Lasts::Today&) const {
        return midnight_after(now, 1, zone);
    }
    std::optional<std::int64_t> operator()(const Lasts::ThisWeek&) const {
        auto today = zone.civil(now);
        if (!today) return std::nullopt;
        return midnight_after(now, 7 - today->weekday, zone);
    }
};

}  // namespace

std::optional<std::int64_t> Lasts::until(std::int64_t now, const Zone& local) const {
    return std::visit(Until{now, local}, choice);
}

}  // namespace tamsel::ui::clock
