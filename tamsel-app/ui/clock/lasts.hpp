#pragma once

// How long a custom status stays before the server clears it.

#include <cstdint>
#include <optional>
#include <variant>

#include "ui/clock/zone.hpp"

namespace tamsel::ui::clock {

struct Lasts {
    struct Never {
        friend bool operator==(const Never&, const Never&) = default;
    };
    struct Minutes {
        std::int64_t count = 0;
        friend bool operator==(const Minutes&, const Minutes&) = default;
    };
    // Until the local day ends.
    struct Today {
        friend bool operator==(const Today&, const Today&) = default;
    };
    // Until the local week, Monday to Sunday, ends.
    struct ThisWeek {
        friend bool operator==(const ThisWeek&, const ThisWeek&) = default;
    };

    std::variant<Never, Minutes, Today, ThisWeek> choice;

    // The end time to send with a status saved at `now`, in milliseconds since the Unix epoch;
    // nothing for a status that does not end. A day ends at the local midnight that starts the
    // next calendar date, or at the first instant after it where the clocks skip midnight.
    std::optional<std::int64_t> until(std::int64_t now, const Zone& local = Zone::system()) const;

    friend bool operator==(const Lasts&, const Lasts&) = default;
};

}  // namespace tamsel::ui::clock
