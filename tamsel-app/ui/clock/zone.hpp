#pragma once

// Time zones as the clock labels read them, and the viewer's own place in time: the computer's
// zone and wall clock. Both are passed in, so that tests fix them instead of the machine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "tamsel_core/clock.hpp"

namespace tamsel::ui::clock {

// The local calendar reading of an instant.
struct CivilTime {
    std::int32_t year = 0;     // proleptic, 0 being 1 BC
    std::uint8_t month = 1;    // 1 to 12
    std::uint8_t day = 1;      // 1 to 31
    std::uint8_t weekday = 0;  // Monday 0 to Sunday 6
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::int32_t julian_day = 0;  // counts dates across months and years

    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// A zone of the zone database. Cheap to copy; its readings may run on any thread.
class Zone {
  public:
    // The zone that the database knows by this IANA name (legacy names and offsets such as
    // "GMT+05:30" included); nothing for an unknown or empty name.
    static std::optional<Zone> named(std::string_view name);
    // The computer's zone as it stood when first asked (the TZ variable or /etc/localtime).
    static const Zone& system();

    // The offset from UTC at the instant, daylight saving included.
    std::int64_t offset_ms(std::int64_t unix_ms) const;
    // Nothing when the instant lies outside the calendar's range.
    std::optional<CivilTime> civil(std::int64_t unix_ms) const;
    // The first instant of a local date given by its Julian day: its midnight; where the clocks
    // skip midnight, the first instant after the gap; where midnight comes twice, the earlier.
    std::optional<std::int64_t> start_of_day(std::int32_t julian_day) const;

    // The zone and its calendar, private to the readings.
    struct Impl;

  private:
    explicit Zone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// Where and when the viewer is.
class Local {
  public:
    Local(const tamsel_core::Clock& clock, Zone zone) : clock_(&clock), zone_(std::move(zone)) {}
    // The process's wall clock and the computer's zone.
    static const Local& system();

    std::int64_t now_ms() const { return clock_->now_ms(); }
    const Zone& zone() const { return zone_; }

  private:
    const tamsel_core::Clock* clock_;
    Zone zone_;
};

}  // namespace tamsel::ui::clock
