#pragma once

// The searches a person opened results of, newest first, kept in the preferences. Recording
// changes the record at once; the file is written on a worker thread, and records that come
// while a write is pending share that write.

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::ui::search {

inline constexpr std::size_t kRecentSearches = 8;

// The list with the query (white space trimmed at both ends) at its front, without another
// copy of it, at most eight long; unchanged for a blank query.
std::vector<std::string> with_recent(std::vector<std::string> list, std::string_view query);

// Records the query in the preferences and schedules the write.
void record_recent(std::string_view query);

// Waits until the scheduled writes are done (tests, quitting).
void wait_for_recent_writes();

}  // namespace tamsel::ui::search
