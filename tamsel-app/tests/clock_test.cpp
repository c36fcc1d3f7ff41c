/*
 * Checks the clock helpers that decide whether a person is in quiet hours and that word times,
 * weekdays and time differences for a viewer. Most cases sit in tables of input and expected
 * result, built from fixed instants in epoch milliseconds, so nothing depends on the real time.
 * Two zones matter throughout: a person's own zone governs their schedule and local time, while
 * the viewer's zone governs day words and stands in when the person's is unknown. Boundaries get
 * the closest attention, such as midnight, the exact start and end of a window, and out-of-range
 * minutes, day bits and instants.
 */
#include "ui/clock/clock.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tamsel_testing/manual_clock.hpp"

namespace clock_test {

namespace {

namespace clock = tamsel::ui::clock;
using tamsel_proto::model::DndSchedule;
using tamsel_proto::model::User;

// An unknown name fails the test but still returns a usable zone. ASSERT_TRUE cannot be used here,
// since it needs a function returning void.
clock::Zone zone(const char* name) {
    auto z = clock::Zone::named(name);
    EXPECT_TRUE(z) << name;
    return z ? *z : clock::Zone::system();
}

User quiet(DndSchedule schedule, std::string time_zone) {
    User u;
    u.time_zone = std::move(time_zone);
    u.dnd_schedule = schedule;
    return u;
}

// Tokyo keeps +09:00 all year. 2024-03-04 is a Monday.
constexpr std::int64_t kMon0600 = 1709499600000;
// The pairs one minute apart straddle the edges of a 22:00 to 07:00 window: 21:59 and 22:00 on
// Monday, 06:59 and 07:00 on Tuesday.
constexpr std::int64_t kMon2159 = 1709557140000;
constexpr std::int64_t kMon2200 = 1709557200000;
constexpr std::int64_t kMon2300 = 1709560800000;
constexpr std::int64_t kTue0659 = 1709589540000;
constexpr std::int64_t kTue0700 = 1709589600000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

TEST(ClockDnd, QuietHoursAcrossMidnightBelongToTheDayTheyStart) {
    const auto utc = zone("UTC");
    // Start and end are minutes after midnight, here 1320 and 420; an end below the start runs
    // into the next day. In the day mask bit 0 is Monday and bit 6 is Sunday, so 0x41 means both.
    const DndSchedule monday_nights{22 * 60, 7 * 60, 0x01};
    const DndSchedule sunday_and_monday_nights{22 * 60, 7 * 60, 0x41};
    struct At {
        DndSchedule schedule;
        std::int64_t now;
        bool quiet;
    };
    // The start is inside the window and the end is outside: 22:00 is quiet, 07:00 is not. Monday
    // 06:00 falls in the night that began on Sunday, so it is quiet with 0x41 but not with 0x01.
    // An end of 1500 is cut at 1440, so nothing carries over to Tuesday 06:59, and a start of 1500
    // is never reached.
    for (const auto& at : std::vector<At>{
             {monday_nights, kMon2159, false},
             {monday_nights, kMon2200, true},
             {monday_nights, kMon2300, true},
             {monday_nights, kTue0659, true},
             {monday_nights, kTue0700, false},
             {monday_nights, kMon0600, false},
             {sunday_and_monday_nights, kMon0600, true},
             // Equal start and end never hold, whatever the days.
             {DndSchedule{600, 600, 0x7f}, kMon2300, false},
             {DndSchedule{0, 0, 0xff}, kMon0600, false},
             // Past the day's end: the window runs until midnight, and bit 7 means nothing.
             {DndSchedule{22 * 60, 1500, 0x81}, kMon2300, true},
             {DndSchedule{22 * 60, 1500, 0x81}, kTue0659, false},
             {DndSchedule{1500, 2000, 0x7f}, kMon2300, false},
         }) {
        // The person's zone decides, not the viewer's (UTC, where Monday 23:00 is 14:00).
        EXPECT_EQ(clock::dnd_active(quiet(at.schedule, "Asia/Tokyo"), at.now, utc), at.quiet)
            << at.schedule.start << "-" << at.schedule.end << " days " << int{at.schedule.days}
            << " at " << at.now;
        // A person without a known zone is judged in the viewer's.
        for (const char* unknown : {"", "Mars/Olympus_Mons"})
            EXPECT_EQ(clock::dnd_active(quiet(at.schedule, unknown), at.now, zone("Asia/Tokyo")),
                      at.quiet)
                << unknown << " at " << at.now;
    }
}

TEST(ClockDnd, AManualPauseWinsUntilItEnds) {
    const auto tokyo = zone("Asia/Tokyo");
    User paused;
    paused.time_zone = "Asia/Tokyo";
    // The pause end is exclusive: one millisecond past now still counts as paused, while an end
    // equal to now does not.
    paused.dnd_until = kMon2300 + 1;
    EXPECT_TRUE(clock::dnd_active(paused, kMon2300, tokyo));
    paused.dnd_until = kMon2300;
    EXPECT_FALSE(clock::dnd_active(paused, kMon2300, tokyo));
    // Ended a millisecond ago: the schedule decides again.
    auto scheduled = quiet(DndSchedule{22 * 60, 7 * 60, 0x01}, "Asia/Tokyo");
    scheduled.dnd_until = kMon2159 - 1;
    // With the pause over, 21:59 comes before the scheduled start and is not quiet, while 23:00
    // is.
    EXPECT_FALSE(clock::dnd_active(scheduled, kMon2159, tokyo));
    EXPECT_TRUE(clock::dnd_active(scheduled, kMon2300, tokyo));
}

TEST(ClockDnd, UntilLabelNamesThePauseOrTheScheduleEnd) {
    const auto tokyo = zone("Asia/Tokyo");
    User paused;
    paused.dnd_until = kTue0700 + 2 * kHour;  // Tuesday 9:00 AM in the viewer's zone
    // The day word depends on the viewer's current date. From Monday 23:00 the end is tomorrow;
    // from Tuesday 07:00 it is the same day and the word is dropped.
    EXPECT_EQ(clock::dnd_until_label(paused, kMon2300, tokyo), "until tomorrow 9:00 AM");
    EXPECT_EQ(clock::dnd_until_label(paused, kTue0700, tokyo), "until 9:00 AM");

    // The schedule's own clock time, even for a person far from the viewer.
    auto nights = quiet(DndSchedule{22 * 60, 7 * 60 + 30, 0x01}, "Asia/Tokyo");
    // In New York this end would be Monday 5:30 PM, but the label keeps the schedule's own 7:30
    // AM. It has no day word either, although the end falls on the person's next date.
    EXPECT_EQ(clock::dnd_until_label(nights, kMon2300, zone("America/New_York")), "until 7:30 AM");
    EXPECT_EQ(clock::dnd_until_label(nights, kMon2159, tokyo), std::nullopt);
    // Ends of 1440 and 1500 give the same label, because the window stops at midnight in both
    // cases. Formatting 1500 directly would give 1:00 AM.
    EXPECT_EQ(clock::dnd_until_label(quiet(DndSchedule{22 * 60, 1440, 0x01}, "Asia/Tokyo"),
                                     kMon2300, tokyo),
              "until 12:00 AM");
    EXPECT_EQ(clock::dnd_until_label(quiet(DndSchedule{22 * 60, 1500, 0x01}, "Asia/Tokyo"),
                                     kMon2300, tokyo),
              "until 12:00 AM");
    EXPECT_EQ(clock::dnd_until_label(User{}, kMon2300, tokyo), std::nullopt);
}

TEST(ClockLocalTime, TimeAndDifferenceFromTheViewer) {
    // 2024-03-04 14:00 UTC; 2024-07-01 12:00 UTC for summer time.
    constexpr std::int64_t kWinter = kMon2300;
    constexpr std::int64_t kSummer = 1719835200000;
    const auto utc = zone("UTC");
    using LT = clock::LocalTime;
    struct Case {
        const char* person;
        const char* viewer;
        std::int64_t now;
        std::optional<LT> expected;
    };
    // Whole hours are spelled out, with a singular for one, and other gaps use the h and m form
    // even below an hour: +05:45 against +05:30 gives 0h 15m. Equal offsets leave the difference
    // empty. Berlin is one hour ahead of UTC in winter and two in summer, so offsets must be taken
    // at the given instant. An empty or unknown zone gives no result.
    for (const auto& c : std::vector<Case>{
             {"Asia/Kolkata", "UTC", kWinter, LT{"7:30 PM", "5h 30m ahead"}},
             {"UTC", "Asia/Kolkata", kWinter, LT{"2:00 PM", "5h 30m behind"}},
             {"Asia/Kolkata", "Asia/Kolkata", kWinter, LT{"7:30 PM", std::nullopt}},
             {"Europe/Berlin", "UTC", kWinter, LT{"3:00 PM", "1 hour ahead"}},
             {"Europe/Berlin", "UTC", kSummer, LT{"2:00 PM", "2 hours ahead"}},
             {"America/New_York", "Europe/Berlin", kWinter, LT{"9:00 AM", "6 hours behind"}},
             {"Asia/Kathmandu", "Asia/Kolkata", kWinter, LT{"7:45 PM", "0h 15m ahead"}},
             {"", "UTC", kWinter, std::nullopt},
             {"Mars/Olympus_Mons", "UTC", kWinter, std::nullopt},
         }) {
        EXPECT_EQ(clock::local_time(c.person, c.now, zone(c.viewer)), c.expected)
            << c.person << " seen from " << c.viewer;
    }
    // An instant too far out to convert gives no result, even in a valid zone.
    EXPECT_EQ(clock::local_time("UTC", std::numeric_limits<std::int64_t>::max(), utc),
              std::nullopt);
}

TEST(ClockLabels, DaysAndTimesOfDay) {
    struct Days {
        // Kept as unsigned because a std::uint8_t would print as a character in the failure
        // message.
        unsigned mask;
        const char* label;
    };
    // Bit 7 is ignored, so 0x9f reads like 0x1f and 0x80 like no days. Monday to Friday and the
    // full week have names of their own; other sets are listed from Monday on, as 0x15 has bits 0,
    // 2 and 4 for Mon, Wed, Fri.
    for (const auto& d : std::vector<Days>{{0x1f, "Weekdays"},
                                           {0x9f, "Weekdays"},
                                           {0x7f, "Every day"},
                                           {0xff, "Every day"},
                                           {0x00, ""},
                                           {0x80, ""},
                                           {0x60, "Sat, Sun"},
                                           {0x15, "Mon, Wed, Fri"},
                                           {0x3f, "Mon, Tue, Wed, Thu, Fri, Sat"}})
        EXPECT_EQ(clock::days_label(static_cast<std::uint8_t>(d.mask)), d.label) << d.mask;

    struct Time {
        unsigned minutes;
        const char* label;
    };
    // Minutes wrap at 1440: 1500 leaves 60, or 1:00 AM, and 65535 leaves 735, or 12:15 PM.
    for (const auto& t : std::vector<Time>{{0, "12:00 AM"},
                                           {59, "12:59 AM"},
                                           {540, "9:00 AM"},
                                           {720, "12:00 PM"},
                                           {1050, "5:30 PM"},
                                           {1439, "11:59 PM"},
                                           {1440, "12:00 AM"},
                                           {1500, "1:00 AM"},
                                           {65535, "12:15 PM"}})
        EXPECT_EQ(clock::time_of_day(static_cast<std::uint16_t>(t.minutes)), t.label) << t.minutes;
}

TEST(ClockMoment, DayWordsCountCalendarDaysInTheViewersZone) {
    tamsel_testing::ManualClock now(kMon2300);  // Monday 11:00 PM in Tokyo
    const clock::Local local(now, zone("Asia/Tokyo"));
    struct Case {
        std::int64_t instant;
        const char* label;
    };
    // Today shows the time alone, the next date says tomorrow, and two to six dates ahead use the
    // weekday. From seven ahead, where the weekday would repeat, and for past dates, the month and
    // day appear, without a year even 365 days on. Seconds are dropped, not rounded, so 59,999 ms
    // past 11:05 still reads 11:05. Instants that cannot be converted give an empty label.
    for (const auto& c : std::vector<Case>{
             {kMon2300 + 30 * kMinute, "11:30 PM"},
             {kMon2300 + 5 * kMinute + 59'999, "11:05 PM"},
             {kMon2300 + kHour, "tomorrow 12:00 AM"},  // an hour later, but the next date
             {kTue0700 + 8 * kHour + 5 * kMinute, "tomorrow 3:05 PM"},
             {kMon2300 + 2 * kDay, "Wed 11:00 PM"},
             {kMon2300 + 6 * kDay, "Sun 11:00 PM"},
             {kMon2300 + 6 * kDay + kHour, "Mar 11 12:00 AM"},
             {kMon0600, "6:00 AM"},  // earlier the same day
             {kMon2300 - kDay, "Mar 3 11:00 PM"},
             {kMon2300 + 365 * kDay, "Mar 4 11:00 PM"},
             {std::numeric_limits<std::int64_t>::max(), ""},
             {std::numeric_limits<std::int64_t>::min(), ""},
         }) {
        EXPECT_EQ(clock::moment(c.instant, local), c.label) << c.instant;
    }
    // The same instants read from UTC, where it is Monday 2:00 PM.
    const clock::Local utc(now, zone("UTC"));
    // One hour on is still Monday in UTC, though the same instant was tomorrow in Tokyo. UTC
    // reaches its own midnight after ten hours.
    EXPECT_EQ(clock::moment(kMon2300 + kHour, utc), "3:00 PM");
    EXPECT_EQ(clock::moment(kMon2300 + 10 * kHour, utc), "tomorrow 12:00 AM");
}

}  // namespace

}  // namespace clock_test
