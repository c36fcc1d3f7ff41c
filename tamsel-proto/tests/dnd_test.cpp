/*
 * Checks when a user counts as being in quiet hours, along with the local clock and the day labels
 * that go with a schedule. A schedule is a start minute, an end minute and a mask of weekdays with
 * bit 0 for Monday. Most cases put one on a User through with_schedule and ask dnd_active about
 * fixed instants in Unix milliseconds. The answers therefore depend on the time zone rules for the
 * user's zone, or for the device's when the user's is unknown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tamsel_proto/model/dnd_schedule.hpp"
#include "tamsel_proto/model/user.hpp"

namespace dnd_test {

namespace {

using tamsel_proto::model::dnd_active;
using tamsel_proto::model::dnd_days_label;
using tamsel_proto::model::DndSchedule;
using tamsel_proto::model::local_clock;
using tamsel_proto::model::User;

// The start, 18 * 60 = 1080, is greater than the end, 9 * 60 = 540, so the window runs past
// midnight. The mask 31 is bits 0 to 4.
constexpr DndSchedule kEvenings{1080, 540, 31};  // 18:00 to 09:00, Monday to Friday
constexpr DndSchedule kDaytime{540, 1020, 127};  // 09:00 to 17:00, every day

User with_schedule(DndSchedule schedule, std::string zone) {
    User u;
    u.dnd_schedule = schedule;
    u.time_zone = std::move(zone);
    return u;
}

struct At {
    const char* local;  // what the instant is in the user's zone, for the failure message
    std::int64_t unix_ms;
    bool quiet;
};

void expect_quiet(const User& user, const std::vector<At>& instants) {
    for (const auto& at : instants)
        EXPECT_EQ(dnd_active(user, at.unix_ms, "UTC"), at.quiet)
            << at.local << " in " << user.time_zone;
}

// After midnight the day that counts is the one on which the window began. Saturday 08:59 is quiet
// through Friday's bit, Saturday 23:00 is not because Saturday's is clear, and Monday 08:00 would
// need Sunday's. The July rows check that the offset follows the date: 23:00 is 21:00 UTC then,
// but 22:00 UTC on 1 March.
TEST(DndRule, EveningsCrossingMidnightInBerlin) {
    expect_quiet(with_schedule(kEvenings, "Europe/Berlin"),
                 {
                     {"Fri 2024-03-01 23:00", 1709330400000, true},
                     {"Sat 2024-03-02 08:59", 1709366340000, true},
                     {"Sat 2024-03-02 09:00", 1709366400000, false},
                     {"Sat 2024-03-02 23:00", 1709416800000, false},
                     {"Mon 2024-03-04 08:00", 1709535600000, false},
                     {"Mon 2024-03-04 18:00", 1709571600000, true},
                     {"Fri 2024-07-05 23:00 summer time", 1720213200000, true},
                     {"Sat 2024-07-06 08:59:59 summer time", 1720249199000, true},
                     {"Sat 2024-07-06 09:00 summer time", 1720249200000, false},
                 });
}

// The start minute is inside the window and the end minute outside. At 16:59:59 the minute is
// 1019, still below 1020.
TEST(DndRule, DaytimeEveryDayAndSecondsDoNotCount) {
    expect_quiet(with_schedule(kDaytime, "Europe/Berlin"),
                 {
                     {"Wed 2024-03-06 08:59", 1709711940000, false},
                     {"Wed 2024-03-06 09:00", 1709712000000, true},
                     {"Wed 2024-03-06 16:59:59", 1709740799000, true},
                     {"Wed 2024-03-06 17:00", 1709740800000, false},
                 });
}

// The mask 64 is bit 6, Sunday alone. Sunday 23:00 in New York is already Monday 04:00 in UTC, so
// the weekday has to come from local time.
TEST(DndRule, SundayNightBelongsToSundayInNewYork) {
    expect_quiet(with_schedule(DndSchedule{1320, 360, 64}, "America/New_York"),
                 {
                     {"Sun 2024-03-03 23:00", 1709524800000, true},
                     {"Mon 2024-03-04 05:00", 1709546400000, true},
                     {"Mon 2024-03-04 23:00", 1709611200000, false},
                 });
}

TEST(DndRule, StartEqualToEndIsNeverQuiet) {
    for (std::uint16_t minute : {0, 540, 1439}) {
        User u = with_schedule(DndSchedule{minute, minute, 127}, "Europe/Berlin");
        for (std::int64_t t : {1709330400000, 1709366340000, 1709712000000, 1709740799000})
            EXPECT_FALSE(dnd_active(u, t, "UTC")) << minute << " at " << t;
    }
    // 09:00 lies inside these hours, so it is the empty day mask that makes the answer false.
    EXPECT_FALSE(dnd_active(with_schedule(DndSchedule{540, 1020, 0}, "Europe/Berlin"),
                            1709712000000, "UTC"));
    // Minutes past 1439 are not wrapped into the day: 1500 and 2000 would become 60 and 560, and
    // 08:00 UTC, minute 480, would then be quiet.
    EXPECT_FALSE(
        dnd_active(with_schedule(DndSchedule{1500, 2000, 127}, "UTC"), 1709712000000, "UTC"));
}

TEST(DndRule, APauseWinsUntilItEnds) {
    const std::int64_t now = 1709366400000;  // Sat 09:00 in Berlin: the schedule is over
    User u = with_schedule(kEvenings, "Europe/Berlin");
    u.dnd_until = now + 1;
    EXPECT_TRUE(dnd_active(u, now, "UTC"));
    // The end of a pause is exclusive, so one that ends exactly now is already over.
    u.dnd_until = now;
    EXPECT_FALSE(dnd_active(u, now, "UTC"));
    u.dnd_until = now - 1;
    EXPECT_FALSE(dnd_active(u, now, "UTC"));
    u.dnd_until = now + 1;
    u.dnd_schedule.reset();
    EXPECT_TRUE(dnd_active(u, now, "UTC"));
    u.dnd_until.reset();
    EXPECT_FALSE(dnd_active(u, now, "UTC"));
    // A pause that ended does not cut short a schedule that holds.
    User evening = with_schedule(kEvenings, "Europe/Berlin");
    evening.dnd_until = 1709330400000 - 1;
    EXPECT_TRUE(dnd_active(evening, 1709330400000, "UTC"));
}

TEST(DndRule, UnknownZoneFallsBackToTheDevice) {
    // 08:00 UTC is 09:00 in Berlin and 13:30 in Kolkata; quiet hours 09:00 to 10:00.
    const std::int64_t t = 1709712000000;
    // Among the zones below, only Berlin's clock falls inside this hour, so a quiet answer shows
    // that Berlin was used.
    const DndSchedule nine_to_ten{540, 600, 127};
    struct Z {
        const char* user_zone;
        const char* device_zone;
        bool quiet;
    };
    // The name with a trailing space must not be read as Berlin, or its row would be quiet. With
    // no usable name on either side the answer is false.
    for (const auto& z : std::vector<Z>{
             {"Europe/Berlin", "Asia/Kolkata", true},
             {"Asia/Kolkata", "Europe/Berlin", false},
             {"", "Europe/Berlin", true},
             {"", "Asia/Kolkata", false},
             {"Mars/Olympus", "Europe/Berlin", true},
             {"europe/berlin ", "UTC", false},
             {"", "", false},
             {"Mars/Olympus", "Mars/Olympus", false},
         }) {
        EXPECT_EQ(dnd_active(with_schedule(nine_to_ten, z.user_zone), t, z.device_zone), z.quiet)
            << "'" << z.user_zone << "' on a device in '" << z.device_zone << "'";
    }
}

TEST(LocalClock, WeekdayAndMinuteOfTheDay) {
    struct C {
        std::int64_t unix_ms;
        const char* zone;
        int weekday;
        int minute;
    };
    // Instants before 1970 round down: -60000 is minute 1439 of Wednesday, not minute -1 of
    // Thursday. Etc names have their sign reversed, so Etc/GMT+1 is an hour behind UTC.
    for (const auto& c : std::vector<C>{
             {1709695800000, "Asia/Kolkata", 2, 540},       // Wed 09:00, half-hour offset
             {1709330400000, "Europe/Berlin", 4, 1380},     // Fri 23:00
             {1720213200000, "Europe/Berlin", 4, 1380},     // Fri 23:00, summer time
             {1709524800000, "America/New_York", 6, 1380},  // Sun 23:00
             {-60000, "UTC", 2, 1439},                      // Wed 1969-12-31 23:59
             {-345600000, "UTC", 6, 0},                     // Sun 1969-12-28 00:00
             {0, "Etc/GMT+1", 2, 1380},                     // Wed 1969-12-31 23:00
         }) {
        auto at = local_clock(c.unix_ms, c.zone, "UTC");
        EXPECT_EQ(at.weekday, c.weekday) << c.unix_ms << " " << c.zone;
        EXPECT_EQ(at.minute, c.minute) << c.unix_ms << " " << c.zone;
    }
    // Kiritimati is 14 hours ahead of UTC, so adding its offset to the largest instant would leave
    // the 64-bit range. Only the upper bounds of the results are checked.
    for (auto extreme :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        auto at = local_clock(extreme, "Pacific/Kiritimati", "UTC");
        EXPECT_LT(at.weekday, 7);
        EXPECT_LT(at.minute, 1440);
    }
}

TEST(DndDaysLabel, NamedSetsAndDayLists) {
    struct L {
        int days;
        const char* label;
    };
    // 0b1000101 has bits 0, 2 and 6, hence Mon, Wed, Sun. Bit 7 stands for no day and is ignored,
    // so 31 | 128 reads like 31.
    for (const auto& l : std::vector<L>{
             {31, "Weekdays"},
             {127, "Every day"},
             {1, "Mon"},
             {0b1000101, "Mon, Wed, Sun"},
             {96, "Sat, Sun"},
             {30, "Tue, Wed, Thu, Fri"},
             {63, "Mon, Tue, Wed, Thu, Fri, Sat"},
             {31 | 128, "Weekdays"},
             {128, ""},
             {0, ""},
         }) {
        EXPECT_EQ(dnd_days_label(static_cast<std::uint8_t>(l.days)), l.label) << l.days;
    }
}

}  // namespace

}  // namespace dnd_test
