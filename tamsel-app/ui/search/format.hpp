#pragma once

// The small texts of the search view: when and where a message was written, the label of a
// date filter, counts, and the calendar dates that date suggestions offer.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "tamsel_core/store/store.hpp"
#include "tamsel_proto/model/message.hpp"
#include "tamsel_proto/search.hpp"
#include "ui/clock/zone.hpp"

namespace tamsel::ui::search {

// The moment in the viewer's zone: "3:07 PM" today, "Yesterday" on the day before, "Mar 5"
// earlier or later in the same year, "Mar 5, 2024" in another year; empty outside the
// calendar's range.
std::string when(std::int64_t time, const clock::Local& local = clock::Local::system());

// "today", "yesterday", "Mar 5" in the current year, "Mar 5, 2024" in another, and year, month
// and day as plain numbers joined by "-" for a date that does not exist.
std::string day_label(const tamsel_proto::search::Day& day,
                      const clock::Local& local = clock::Local::system());

// The channels a person is not in, by id, as the workspace's channel list gave them.
using Outside = std::unordered_map<tamsel_proto::ids::ChannelId, tamsel_proto::model::Channel>;

// "#name" for a channel, the conversation's name for a direct or group one, "a conversation"
// for one neither the store nor `outside` holds; "Thread in " before it for a thread reply. Read
// under the store's read lock.
std::string place(const tamsel_core::store::Store& store, const tamsel_proto::model::Message& m,
                  const Outside* outside = nullptr);

// The count in decimal, or "1,000+" above 999.
std::string count_text(std::uint32_t count);

// A local calendar date.
struct Date {
    std::int32_t year = 0;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
    friend bool operator==(const Date&, const Date&) = default;
};

// The local date `days` calendar days before today (a day across a clock change is still one
// day); none outside the calendar's range.
std::optional<Date> days_ago(std::int32_t days, const clock::Local& local);
// "2024-03-05" and "Mar 5".
std::string iso_date(const Date& date);
std::string short_date(const Date& date);

// The viewer's offset from UTC now, in whole minutes, truncated toward zero.
std::int32_t utc_offset_minutes(const clock::Local& local = clock::Local::system());

}  // namespace tamsel::ui::search
