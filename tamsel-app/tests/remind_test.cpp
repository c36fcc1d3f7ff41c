// Reminder choices and labels in fixed zones on fixed dates, across clock changes.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamsel_testing/manual_clock.hpp"
#include "ui/remind/remind.hpp"

namespace remind_test {

namespace {

namespace clock = tamsel::ui::clock;
namespace remind = tamsel::ui::remind;

// Milliseconds of a UTC reading.
std::int64_t utc(int y, unsigned m, unsigned d, unsigned h, unsigned min) {
    // Days from the civil date (proleptic Gregorian).
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
    return (days * 86400 + h * 3600 + min * 60) * 1000;
}

struct At {
    tamsel_testing::ManualClock clock;
    clock::Local local;
    At(const char* zone, std::int64_t now) : clock(now), local(clock, *clock::Zone::named(zone)) {}
};

TEST(RemindPresets, SixChoicesInOrderOnlyTheLastWithoutTime) {
    At at("Europe/Berlin", utc(2026, 3, 4, 14, 0));
    const auto choices = remind::presets(at.local);
    ASSERT_EQ(choices.size(), 6u);
    const std::vector<std::string> labels = {"In 20 minutes",    "In 1 hour",      "In 3 hours",
                                             "Tomorrow at 9:00", "Monday at 9:00", "No reminder"};
    const std::int64_t now = at.clock.now_ms();
    const std::vector<std::optional<std::int64_t>> times = {
        now + 1'200'000,       now + 3'600'000,       now + 10'800'000,
        utc(2026, 3, 5, 8, 0), utc(2026, 3, 9, 8, 0), std::nullopt};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(choices[i].label, labels[i]);
        EXPECT_EQ(choices[i].time, times[i]) << labels[i];
    }
}

TEST(RemindPresets, NineOClockCountsCalendarDays) {
    struct Case {
        const char* what;
        const char* zone;
        std::int64_t now;
        std::optional<std::int64_t> tomorrow, monday;
    };
    const std::vector<Case> cases = {
        // 23:30 on the Saturday before a 23-hour Sunday: tomorrow is that Sunday.
        {"short day", "Europe/Berlin", utc(2026, 3, 28, 22, 30), utc(2026, 3, 29, 7, 0),
         utc(2026, 3, 30, 7, 0)},
        // 23:30 on the Saturday before a 25-hour Sunday.
        {"long day", "Europe/Berlin", utc(2026, 10, 24, 21, 30), utc(2026, 10, 25, 8, 0),
         utc(2026, 10, 26, 8, 0)},
        // A Monday at 08:00: the next Monday, a week ahead.
        {"monday", "Europe/Berlin", utc(2026, 3, 2, 7, 0), utc(2026, 3, 3, 8, 0),
         utc(2026, 3, 9, 8, 0)},
        // A Sunday: Monday is tomorrow.
        {"sunday", "Europe/Berlin", utc(2026, 3, 8, 10, 0), utc(2026, 3, 9, 8, 0),
         utc(2026, 3, 9, 8, 0)},
        // The whole of 30 December 2011 never happened there: the first instant after the gap
        // is midnight of the 31st (UTC+14).
        {"skipped day", "Pacific/Apia", utc(2011, 12, 29, 20, 0), utc(2011, 12, 30, 10, 0),
         utc(2012, 1, 1, 19, 0)},
    };
    for (const auto& c : cases) {
        At at(c.zone, c.now);
        const auto choices = remind::presets(at.local);
        EXPECT_EQ(choices[3].time, c.tomorrow) << c.what;
        EXPECT_EQ(choices[4].time, c.monday) << c.what;
    }
}

TEST(RemindDescribe, LabelsByLocalDate) {
    // A Wednesday, 15:00 in Berlin.
    const std::int64_t now = utc(2026, 3, 4, 14, 0);
    At at("Europe/Berlin", now);
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {now, "Today 3:00 PM"},
        {now + 5 * 60'000 + 999, "Today 3:05 PM"},
        {utc(2026, 3, 5, 8, 0), "Tomorrow 9:00 AM"},
        {utc(2026, 3, 10, 8, 0), "Tue 9:00 AM"},
        {utc(2026, 3, 11, 8, 0), "Mar 11 9:00 AM"},
        {utc(2026, 3, 1, 10, 40), "Overdue · 11:40 AM"},
        {now - 1, "Overdue · 2:59 PM"},
        {std::numeric_limits<std::int64_t>::max(), ""},
    };
    for (const auto& [ms, label] : cases) EXPECT_EQ(remind::describe(ms, at.local), label) << ms;
}

TEST(RemindDescribe, CountsDaysAcrossAClockChange) {
    // 23:30 before the short day; 09:00 the next morning is tomorrow, not today.
    At at("Europe/Berlin", utc(2026, 3, 28, 22, 30));
    EXPECT_EQ(remind::describe(utc(2026, 3, 29, 7, 0), at.local), "Tomorrow 9:00 AM");
    EXPECT_EQ(remind::describe(utc(2026, 3, 28, 22, 45), at.local), "Today 11:45 PM");
}

}  // namespace

}  // namespace remind_test
