// The status editor's choices and times: pause ends and saved end times counted in calendar
// days in real zones, the presets' notes and the lines about pauses and quiet hours.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tamsel_testing/manual_clock.hpp"
#include "ui/status/choices.hpp"

namespace status_choices_test {
namespace {

namespace clock = tamsel::ui::clock;
namespace st = tamsel::ui::status;
using clock::Lasts;

// Times in this suite are milliseconds since the Unix epoch, so adding 30 * kMinute moves an
// instant on by 1'800'000.
constexpr std::int64_t kMinute = 60'000;

clock::Zone zone(const char* name) {
    auto z = clock::Zone::named(name);
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. An unknown name is recorded as a failure, and the system zone is returned so that
    // the empty optional is never dereferenced.
    EXPECT_TRUE(z) << name;
    return z ? *z : clock::Zone::system();
}

// A moment as seen in a place: an IANA zone name and a UTC instant in milliseconds.
struct At {
    const char* zone;
    std::int64_t now;
};

// Builds the menu with the time held at `at.now`, so results don't depend on when or where the
// tests run. The clock is declared before the Local built on it and so outlives it.
std::vector<st::PauseChoice> pauses_at(const At& at) {
    const tamsel_testing::ManualClock manual(at.now);
    const clock::Local local(manual, zone(at.zone));
    return st::pause_choices(local);
}

TEST(StatusPause, UntilTomorrowIsNineOnTheNextCalendarDate) {
    struct Case {
        const char* name;
        At at;
        std::int64_t until;
    };
    // Each zone moves its clocks forward that Sunday, so elapsed time is an hour less than the
    // wall clock suggests. Berlin from 23:30 to 09:00 reads as nine and a half hours, but `until -
    // now` is 30'600'000 ms, eight and a half.
    const std::vector<Case> cases = {
        // Saturday 23:30 before the 23-hour Sunday: 24 hours on is already Monday.
        {"Berlin, Saturday 23:30", {"Europe/Berlin", 1774737000000}, 1774767600000},
        // Just after midnight: the next date, not nine o'clock of the day just begun.
        {"Berlin, Saturday 00:30", {"Europe/Berlin", 1774654200000}, 1774767600000},
        // Beirut skips its Sunday midnight; nine o'clock still comes.
        {"Beirut, Saturday 23:30", {"Asia/Beirut", 1774733400000}, 1774764000000},
        {"Havana, Saturday 10:00", {"America/Havana", 1772895600000}, 1772974800000},
    };
    for (const auto& c : cases) {
        const auto pauses = pauses_at(c.at);
        // Fatal, because index 3 is read next.
        ASSERT_EQ(pauses.size(), 4u);
        EXPECT_EQ(pauses[3].label, "Until tomorrow");
        EXPECT_EQ(pauses[3].until, c.until) << c.name;
    }
    // The short pauses are plain elapsed time, with no calendar involved: 30 minutes ends at
    // 1'700'001'800'000.
    const auto pauses = pauses_at({"UTC", 1'700'000'000'000});
    const std::vector<std::pair<std::string, std::int64_t>> short_ones = {
        {"30 minutes", 30}, {"1 hour", 60}, {"2 hours", 120}};
    for (std::size_t i = 0; i < short_ones.size(); ++i) {
        EXPECT_EQ(pauses[i].label, short_ones[i].first);
        EXPECT_EQ(pauses[i].until, 1'700'000'000'000 + short_ones[i].second * kMinute);
    }
}

TEST(StatusPause, SavedEndTimesCountCalendarDays) {
    struct Case {
        const char* name;
        Lasts lasts;
        At at;
        // Empty when the end can't be represented, as with the largest possible `now`.
        std::optional<std::int64_t> until;
    };
    // An end is the first instant of the following day or week, and weeks start on Monday. Both
    // Berlin week cases therefore meet at Monday 00:00: 157 hours after Monday 10:00, one fewer
    // than the wall clock counts, and 12 hours after Sunday noon.
    const std::vector<Case> cases = {
        {"Berlin today, before the short day",
         Lasts{Lasts::Today{}},
         {"Europe/Berlin", 1774737000000},
         1774738800000},
        // Beirut's Sunday starts at 01:00: the first instant after the skipped midnight.
        {"Beirut today", Lasts{Lasts::Today{}}, {"Asia/Beirut", 1774692000000}, 1774735200000},
        {"Havana today", Lasts{Lasts::Today{}}, {"America/Havana", 1772895600000}, 1772946000000},
        {"this week from Monday",
         Lasts{Lasts::ThisWeek{}},
         {"Europe/Berlin", 1774256400000},
         1774821600000},
        {"this week from Sunday",
         Lasts{Lasts::ThisWeek{}},
         {"Europe/Berlin", 1774778400000},
         1774821600000},
        {"beyond the calendar",
         Lasts{Lasts::Today{}},
         {"UTC", std::numeric_limits<std::int64_t>::max()},
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.lasts.until(c.at.now, zone(c.at.zone)), c.until) << c.name;
}

TEST(StatusWords, PresetNotesAndLabels) {
    const std::vector<std::string> notes = {"\u00b7 1 hour", "\u00b7 30 minutes", "\u00b7 2 hours",
                                            "\u00b7 today", "\u00b7 don't clear"};
    ASSERT_EQ(st::presets().size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(st::preset_note(st::presets()[i].lasts), notes[i]) << st::presets()[i].text;
    // A length in minutes has no label here, though preset_note does word it; calendar lengths
    // such as ThisWeek have one.
    EXPECT_EQ(st::lasts_label(Lasts{Lasts::Minutes{120}}), "");
    EXPECT_EQ(st::lasts_label(Lasts{Lasts::ThisWeek{}}), "This week");
    // Text without an emoji gets a speech balloon, nothing at all stays empty, and a shortcode
    // passes through unchanged.
    EXPECT_EQ(st::saved_emoji("", "Lunch"), "\U0001F4AC");
    EXPECT_EQ(st::saved_emoji("", ""), "");
    EXPECT_EQ(st::saved_emoji(":parrot:", ""), ":parrot:");
}

TEST(StatusWords, PauseStateAndQuietHours) {
    const auto utc = zone("UTC");
    const std::int64_t now = 1'700'000'000'000;  // 2023-11-14 22:13 UTC, a Tuesday
    tamsel_proto::model::User u;
    EXPECT_EQ(st::pause_state(u, now, utc), "Notifications are on");
    EXPECT_FALSE(st::pause_running(u, now));
    u.dnd_until = now + 30 * kMinute;
    EXPECT_EQ(st::pause_state(u, now, utc), "Notifications paused until 10:43 PM");
    EXPECT_TRUE(st::pause_running(u, now));
    // A pause that ended a millisecond ago no longer counts, so what follows comes from the
    // schedule alone.
    u.dnd_until = now - 1;
    // Start and end are minutes after midnight, 1080 and 540. The start is the later one, so the
    // window crosses midnight: Tuesday 22:13 falls inside it and it ends at 9:00 the next morning.
    u.dnd_schedule = tamsel_proto::model::DndSchedule{18 * 60, 9 * 60, 0x1f};
    // In the schedule's hours, without a pause of one's own: paused, but nothing to resume.
    EXPECT_EQ(st::pause_state(u, now, utc), "Notifications paused until 9:00 AM");
    EXPECT_FALSE(st::pause_running(u, now));
    EXPECT_EQ(st::quiet_hours_line(u.dnd_schedule),
              "Quiet hours: 6:00 PM\u20139:00 AM, weekdays. Change them in Settings.");
    EXPECT_EQ(st::quiet_hours_line(std::nullopt),
              "Set quiet hours in Settings \u203a Notifications.");

    tamsel_proto::model::User status;
    status.status_text = "Out sick";
    EXPECT_TRUE(st::has_status(status, now));
    // The end is exclusive: at exactly `status_until` the status is already over, while one
    // without an end time stays.
    status.status_until = now;
    EXPECT_FALSE(st::has_status(status, now));
}

}  // namespace
}  // namespace status_choices_test
