/*
 * Checks the short age labels against a hand-set clock and named time zones, so the results do not
 * depend on the machine. Elapsed time picks the wording up to two days; older moments show a local
 * date.
 */
#include "ui/clock/relative_time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tamsel_testing/manual_clock.hpp"

namespace relative_time_test {

namespace {

namespace clock = tamsel::ui::clock;
using tamsel::ui::conversation::relative_time;

// EXPECT_TRUE lets the function go on, so an unknown name falls back to the system zone instead of
// dereferencing an empty result.
clock::Zone zone(const char* name) {
    auto z = clock::Zone::named(name);
    EXPECT_TRUE(z) << name;
    return z ? *z : clock::Zone::system();
}

constexpr std::int64_t kNow = 1709812800000;  // 2024-03-07 12:00 UTC

TEST(RelativeTime, Boundaries) {
    tamsel_testing::ManualClock now(kNow);
    const clock::Local local(now, zone("UTC"));
    struct Case {
        std::int64_t ago;
        const char* label;
    };
    // Units round down: 3,599,999 ms is still 59 minutes. "yesterday" means 24 to 48 hours ago,
    // and dates carry no year, so 400 days back reads just "Feb 1".
    for (const auto& c : std::vector<Case>{
             {-600'000, "just now"},
             {0, "just now"},
             {59'999, "just now"},
             {60'000, "1m ago"},
             {3'599'999, "59m ago"},
             {3'600'000, "1h ago"},
             {86'399'999, "23h ago"},
             {86'400'000, "yesterday"},
             {172'799'999, "yesterday"},
             {172'800'000, "Mar 5"},
             {400LL * 86'400'000, "Feb 1"},
         }) {
        EXPECT_EQ(relative_time(kNow - c.ago, local), c.label) << c.ago;
    }
}

TEST(RelativeTime, DatesAreLocalAndTheFarEndsStayInRange) {
    tamsel_testing::ManualClock now(kNow);
    // Two days ago was 2024-03-05 12:00 UTC, already March 6 in Auckland (+13:00).
    EXPECT_EQ(relative_time(kNow - 172'800'000, clock::Local(now, zone("Pacific/Auckland"))),
              "Mar 6");
    const clock::Local local(now, zone("UTC"));
    // Beyond the calendar the date of today stands in; the far future is "just now".
    EXPECT_EQ(relative_time(std::numeric_limits<std::int64_t>::min(), local), "Mar 7");
    EXPECT_EQ(relative_time(std::numeric_limits<std::int64_t>::max(), local), "just now");
    // The difference between these two times does not fit in 64 bits, so a plain subtraction would
    // overflow.
    now.set_wall_ms(std::numeric_limits<std::int64_t>::min() + 1);
    EXPECT_EQ(relative_time(std::numeric_limits<std::int64_t>::max(), local), "just now");
}

}  // namespace

}  // namespace relative_time_test
