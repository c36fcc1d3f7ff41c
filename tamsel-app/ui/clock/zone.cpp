#include "ui/clock/zone.hpp"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

namespace tamsel::ui::clock {

struct Zone::Impl {
    std::unique_ptr<const icu::TimeZone> zone;
    // Calendars keep the fields they computed, so every reading works on its own copy of this
    // one, which already holds the zone and the rules for local times that do not exist once.
    std::unique_ptr<const icu::Calendar> calendar;
};

namespace {

std::optional<Zone::Impl> make_impl(std::unique_ptr<icu::TimeZone> zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(*zone, icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) return std::nullopt;
    // Strict, so that an instant beyond the calendar's range is refused instead of clamped.
    calendar->setLenient(false);
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    return Zone::Impl{std::move(zone), std::move(calendar)};
}

}  // namespace

std::optional<Zone> Zone::named(std::string_view name) {
    if (name.empty() || name.size() > 256) return std::nullopt;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return std::nullopt;
    auto impl = make_impl(std::move(zone));
    if (!impl) return std::nullopt;
    return Zone(std::make_shared<const Impl>(std::move(*impl)));
}

const Zone& Zone::system() {
    static const Zone local = [] {
        auto impl = make_impl(std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault()));
        if (!impl)
            impl = make_impl(std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone()));
        return Zone(std::make_shared<const Impl>(std::move(*impl)));
    }();
    return local;
}

std::int64_t Zone::offset_ms(std::int64_t unix_ms) const {
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    impl_->zone->getOffset(static_cast<UDate>(unix_ms), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return std::int64_t{raw} + dst;
}

std::optional<CivilTime> Zone::civil(std::int64_t unix_ms) const {
    std::unique_ptr<icu::Calendar> cal(impl_->calendar->clone());
    if (!cal) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(static_cast<UDate>(unix_ms), status);
    auto get = [&](UCalendarDateFields field) { return cal->get(field, status); };
    CivilTime out;
    out.year = get(UCAL_EXTENDED_YEAR);
    out.month = static_cast<std::uint8_t>(get(UCAL_MONTH) + 1);
    out.day = static_cast<std::uint8_t>(get(UCAL_DATE));
    // ICU counts weekdays from Sunday 1 to Saturday 7.
    out.weekday = static_cast<std::uint8_t>((get(UCAL_DAY_OF_WEEK) + 5) % 7);
    out.hour = static_cast<std::uint8_t>(get(UCAL_HOUR_OF_DAY));
    out.minute = static_cast<std::uint8_t>(get(UCAL_MINUTE));
    out.julian_day = get(UCAL_JULIAN_DAY);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::optional<std::int64_t> Zone::start_of_day(std::int32_t julian_day) const {
    std::unique_ptr<icu::Calendar> cal(impl_->calendar->clone());
    if (!cal) return std::nullopt;
    // A strict calendar refuses a midnight that the clocks skip; a lenient one moves it past the
    // gap as the skipped-time rule says.
    cal->setLenient(true);
    cal->clear();
    cal->set(UCAL_JULIAN_DAY, julian_day);
    cal->set(UCAL_MILLISECONDS_IN_DAY, 0);
    UErrorCode status = U_ZERO_ERROR;
    UDate at = cal->getTime(status);
    if (U_FAILURE(status) || !std::isfinite(at) || std::fabs(at) > 9e18) return std::nullopt;
    // A lenient calendar clamps at its range: a result outside it is no answer.
    auto ms = static_cast<std::int64_t>(at);
    auto reading = civil(ms);
    if (!reading || reading->julian_day < julian_day) return std::nullopt;
    return ms;
}

const Local& Local::system() {
    static const Local local(tamsel_core::system_clock(), Zone::system());
    return local;
}

}  // namespace tamsel::ui::clock
