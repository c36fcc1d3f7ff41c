#include "ui/clock/lasts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace lasts_test {

namespace {

namespace clock = tamsel::ui::clock;
using clock::Lasts;

clock::Zone zone(const char* name) {
    auto z = clock::Zone::named(name);
    EXPECT_TRUE(z) << name;
    return z ? *z : clock::Zone::system();
}

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// America/Santiago (-04:00 in winter, -03:00 in summer) changes its clocks at midnight:
// 2023-04-02 00:00 -03 turns back to Saturday 23:00 -04, so Saturday April 1 lasts 25 hours;
// 2023-09-03 00:00 -04 jumps to 01:00 -03, so Sunday September 3 has no midnight and lasts 23.
constexpr std::int64_t kWed0614_2359 = 1686801540000;
constexpr std::int64_t kThu0615_0000 = 1686801600000;
constexpr std::int64_t kFri0616_0000 = 1686888000000;
constexpr std::int64_t kSun0618_1000 = 1687096800000;
constexpr std::int64_t kMon0619_0000 = 1687147200000;
constexpr std::int64_t kMon0619_1000 = 1687183200000;
constexpr std::int64_t kMon0626_0000 = 1687752000000;
constexpr std::int64_t kSat0401_0030 = 1680319800000;
constexpr std::int64_t kSat0401_2330_first = 1680402600000;
constexpr std::int64_t kSat0401_2330_again = 1680406200000;
constexpr std::int64_t kSun0402_0000 = 1680408000000;
constexpr std::int64_t kSat0902_1200 = 1693670400000;
constexpr std::int64_t kSat0902_2330 = 1693711800000;
constexpr std::int64_t kSun0903_0100 = 1693713600000;  // the first instant of that Sunday
constexpr std::int64_t kMon0828_0900 = 1693227600000;
constexpr std::int64_t kMon0904_0000 = 1693796400000;

TEST(Lasts, TodayAndThisWeekEndAtTheNextLocalMidnight) {
    const auto santiago = zone("America/Santiago");
    struct Case {
        Lasts lasts;
        std::int64_t now;
        std::optional<std::int64_t> until;
    };
    for (const auto& c : std::vector<Case>{
             {Lasts{Lasts::Today{}}, kWed0614_2359, kWed0614_2359 + kMinute},
             {Lasts{Lasts::Today{}}, kThu0615_0000, kThu0615_0000 + kDay},
             {Lasts{Lasts::Today{}}, kThu0615_0000 - 1, kThu0615_0000},
             {Lasts{Lasts::ThisWeek{}}, kSun0618_1000, kMon0619_0000},
             {Lasts{Lasts::ThisWeek{}}, kMon0619_0000, kMon0626_0000},
             {Lasts{Lasts::ThisWeek{}}, kMon0619_1000, kMon0626_0000},
             {Lasts{Lasts::ThisWeek{}}, kFri0616_0000, kMon0619_0000},
             {Lasts{Lasts::Never{}}, kThu0615_0000, std::nullopt},
         }) {
        EXPECT_EQ(c.lasts.until(c.now, santiago), c.until)
            << c.lasts.choice.index() << " at " << c.now;
    }
}

TEST(Lasts, MinutesIgnoreTheZone) {
    for (const char* name : {"America/Santiago", "UTC", "Asia/Kolkata"}) {
        // Across the skipped hour too: exactly 1,800,000 ms.
        EXPECT_EQ(Lasts{Lasts::Minutes{30}}.until(kSat0902_2330, zone(name)),
                  kSat0902_2330 + 1'800'000);
        EXPECT_EQ(Lasts{Lasts::Minutes{240}}.until(kSat0401_2330_first, zone(name)),
                  kSat0401_2330_first + 4 * kHour);
    }
    // An end past every representable instant is no end at all.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(Lasts{Lasts::Minutes{kMax / 1000}}.until(0, zone("UTC")), std::nullopt);
    EXPECT_EQ(Lasts{Lasts::Minutes{1}}.until(kMax - 1000, zone("UTC")), std::nullopt);
}

TEST(Lasts, DaylightSavingDaysEndOnTheirOwnDate) {
    const auto santiago = zone("America/Santiago");
    struct Case {
        Lasts lasts;
        std::int64_t now;
        std::int64_t until;
    };
    for (const auto& c : std::vector<Case>{
             // The 25-hour Saturday: 24 hours after 00:30 is still Saturday, yet the status
             // ends when Sunday begins, not at the Saturday midnight already past.
             {Lasts{Lasts::Today{}}, kSat0401_0030, kSun0402_0000},
             // Its repeated hour: both 23:30s end at the one Sunday midnight.
             {Lasts{Lasts::Today{}}, kSat0401_2330_first, kSun0402_0000},
             {Lasts{Lasts::Today{}}, kSat0401_2330_again, kSun0402_0000},
             // The Sunday without a midnight starts at 01:00, the first instant after the gap;
             // counting 24 hours from 23:30 would end a day late.
             {Lasts{Lasts::Today{}}, kSat0902_1200, kSun0903_0100},
             {Lasts{Lasts::Today{}}, kSat0902_2330, kSun0903_0100},
             // A week that holds the 23-hour Sunday.
             {Lasts{Lasts::ThisWeek{}}, kMon0828_0900, kMon0904_0000},
             {Lasts{Lasts::ThisWeek{}}, kSun0903_0100, kMon0904_0000},
         }) {
        EXPECT_EQ(c.lasts.until(c.now, santiago), c.until)
            << c.lasts.choice.index() << " at " << c.now;
    }
}

TEST(Lasts, RepeatedMidnightTakesTheEarlierInstant) {
    // America/Havana turns 2023-11-05 01:00 -04 back to 00:00 -05: that Sunday's midnight comes
    // at 04:00 UTC and again at 05:00 UTC. On 2023-03-12 it skips from 00:00 to 01:00 -04.
    const auto havana = zone("America/Havana");
    constexpr std::int64_t kSat1104_1000 = 1699106400000;
    constexpr std::int64_t kSun1105_first_midnight = 1699156800000;
    constexpr std::int64_t kSat0311_1000 = 1678546800000;
    constexpr std::int64_t kSun0312_0100 = 1678597200000;
    EXPECT_EQ(Lasts{Lasts::Today{}}.until(kSat1104_1000, havana), kSun1105_first_midnight);
    EXPECT_EQ(Lasts{Lasts::Today{}}.until(kSat0311_1000, havana), kSun0312_0100);
}

TEST(Lasts, InstantsBeyondTheCalendarHaveNoEnd) {
    const auto utc = zone("UTC");
    for (auto now :
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(Lasts{Lasts::Today{}}.until(now, utc), std::nullopt);
        EXPECT_EQ(Lasts{Lasts::ThisWeek{}}.until(now, utc), std::nullopt);
    }
}

}  // namespace

}  // namespace lasts_test
