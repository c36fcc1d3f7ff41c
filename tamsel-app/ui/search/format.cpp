/*
 * Formats dates, times, places and counts for the search view, and does the calendar steps behind
 * them. The current day is taken from the passed clock::Local, and functions that depend on a zone
 * conversion have a fallback for when it yields nothing.
 */
#include "ui/search/format.hpp"

#include <fmt/format.h>

#include "ui/clock/clock.hpp"
#include "ui/names/names.hpp"

namespace tamsel::ui::search {
namespace {

namespace model = tamsel_proto::model;

bool leap(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table.
std::uint32_t month_length(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string short_date(const Date& date) {
    return fmt::format("{} {}", clock::month_name(static_cast<std::uint8_t>(date.month - 1)),
                       date.day);
}

std::string iso_date(const Date& date) {
    // Zero padding gives 2024-03-05, the form that a typed date is matched against by prefix.
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string when(std::int64_t time, const clock::Local& local) {
    const auto at = local.zone().civil(time);
    const auto now = local.zone().civil(local.now_ms());
    if (!at || !now) return {};
    if (at->julian_day == now->julian_day) return clock::clock_time(at->hour, at->minute);
    // Day numbers run on across months and years, so 31 December is still "Yesterday" on 1
    // January.
    if (at->julian_day + 1 == now->julian_day) return "Yesterday";
    const std::string day = short_date({at->year, at->month, at->day});
    if (at->year == now->year) return day;
    return fmt::format("{}, {}", day, at->year);
}

std::string day_label(const tamsel_proto::search::Day& day, const clock::Local& local) {
    if (std::holds_alternative<tamsel_proto::search::Day::Today>(day.value)) return "today";
    if (std::holds_alternative<tamsel_proto::search::Day::Yesterday>(day.value)) return "yesterday";
    const auto& d = std::get<tamsel_proto::search::Day::Date>(day.value);
    // The month is tested before month_length uses it. An impossible date such as 30 February 2023
    // is shown as plain numbers, "2023-2-30".
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > month_length(d.year, d.month))
        return fmt::format("{}-{}-{}", d.year, d.month, d.day);
    const std::string text = short_date({d.year, d.month, d.day});
    const auto now = local.zone().civil(local.now_ms());
    // If today is unknown, the year is shown as well.
    if (now && now->year == d.year) return text;
    return fmt::format("{}, {}", text, d.year);
}

std::string place(const tamsel_core::store::Store& store, const model::Message& m,
                  const Outside* outside) {
    std::string where = "a conversation";
    const model::Channel* ch = nullptr;
    // The store's own channel wins; `outside` is consulted only when the store has none.
    if (const auto* state = store.channels.find(m.channel)) {
        ch = &state->channel;
    } else if (outside) {
        if (const auto found = outside->find(m.channel); found != outside->end())
            ch = &found->second;
    }
    if (ch) {
        if (ch->kind == model::ChannelKind::Public || ch->kind == model::ChannelKind::Private)
            where = "#" + ch->name;
        else
            where = names::conversation(store, *ch);
    }
    return m.thread_root ? "Thread in " + where : where;
}

std::string count_text(std::uint32_t count) {
    // 999 stays "999", and 1000 becomes "1,000+".
    return count > 999 ? std::string("1,000+") : std::to_string(count);
}

std::optional<Date> days_ago(std::int32_t days, const clock::Local& local) {
    const auto today = local.zone().civil(local.now_ms());
    if (!today) return std::nullopt;
    // Counts in calendar days, not in steps of 24 hours, so a 23- or 25-hour day at a clock change
    // can't shift the date.
    const auto start = local.zone().start_of_day(today->julian_day - days);
    if (!start) return std::nullopt;
    const auto then = local.zone().civil(*start);
    if (!then) return std::nullopt;
    return Date{then->year, then->month, then->day};
}

std::int32_t utc_offset_minutes(const clock::Local& local) {
    // Uses the offset in force now; -12600000 ms gives -210.
    return static_cast<std::int32_t>(local.zone().offset_ms(local.now_ms()) / 60000);
}

}  // namespace tamsel::ui::search
