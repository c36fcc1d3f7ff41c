#pragma once

// A user's recurring quiet hours: one window of local clock time on chosen days of the week.

#include <cstdint>
#include <string>
#include <string_view>

#include "tamsel_proto/record.hpp"

namespace tamsel_proto::model {

struct DndSchedule {
    std::uint16_t start = 0;  // minute after local midnight, inclusive
    std::uint16_t end = 0;    // minute after local midnight, exclusive
    std::uint8_t days = 0;    // bit 0 Monday … bit 6 Sunday; bit 7 is carried and never read

    friend bool operator==(const DndSchedule&, const DndSchedule&);
};

// A local wall-clock reading: the weekday, Monday 0 to Sunday 6, and the minute after midnight.
struct LocalClock {
    std::uint8_t weekday = 0;
    std::uint16_t minute = 0;
};

// Whether the schedule holds at that local time. A window whose start is above its end crosses
// midnight, and its early hours belong to the day before; start equal to end never holds.
bool schedule_covers(const DndSchedule& schedule, LocalClock at);

// The local clock of an instant (milliseconds since the Unix epoch) in the IANA zone `zone`;
// a name that the zone database does not know, the empty name included, gives way to
// `fallback_zone` (the device's zone), and an unknown fallback to UTC.
LocalClock local_clock(std::int64_t unix_ms, std::string_view zone, std::string_view fallback_zone);

// "Weekdays", "Every day", or the names of the set days ("Mon, Wed, Sat").
std::string dnd_days_label(std::uint8_t days);

}  // namespace tamsel_proto::model

namespace tamsel_proto::mp {

template <>
struct Record<model::DndSchedule> {
    using S = model::DndSchedule;
    static constexpr std::string_view kName = "DndSchedule";
    static constexpr auto kFields = std::tuple{
        required("start", &S::start),
        required("end", &S::end),
        required("days", &S::days),
    };
};

}  // namespace tamsel_proto::mp

TAMSEL_PROTO_RECORD_ONCE(tamsel_proto::model::DndSchedule);
