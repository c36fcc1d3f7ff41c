/*
 * Measures the age of an instant in milliseconds and takes the first threshold it falls under,
 * turning to the local calendar only from two days on. The shorter labels therefore depend on
 * elapsed time alone, not on the zone.
 */
#include "ui/clock/relative_time.hpp"

#include <fmt/format.h>

#include <limits>

#include "ui/clock/clock.hpp"

namespace tamsel::ui::conversation {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

std::string date_label(const clock::CivilTime& at) {
    return fmt::format("{} {}", clock::month_name(at.month - 1), at.day);
}

}  // namespace

std::string relative_time(std::int64_t t, const clock::Local& local) {
    std::int64_t now = local.now_ms();
    std::int64_t d = 0;
    // Past the range of the difference, t is far in the past or far in the future.
    if (__builtin_sub_overflow(now, t, &d))
        d = t < now ? std::numeric_limits<std::int64_t>::max()
                    : std::numeric_limits<std::int64_t>::min();
    if (d < kMinute) return "just now";
    // Division drops the remainder, so 119,999 ms is still "1m ago".
    if (d < kHour) return fmt::format("{}m ago", d / kMinute);
    if (d < kDay) return fmt::format("{}h ago", d / kHour);
    // Goes by hours, not dates: 47 hours ago is "yesterday" even when that was two dates back.
    if (d < 2 * kDay) return "yesterday";
    if (auto at = local.zone().civil(t)) return date_label(*at);
    if (auto today = local.zone().civil(now)) return date_label(*today);
    return {};
}

}  // namespace tamsel::ui::conversation
