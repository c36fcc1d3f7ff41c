#pragma once

// Searching messages and files with the search box's grammar: words, phrases, exclusions and
// the filters from:, in:, has:, type:, before:, after:, on: and is:thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "workspace.hpp"

namespace tamsel_devserver {

struct SearchRequest {
    std::string query;
    bool files = false;   // the files scope; else messages
    bool newest = false;  // newest first; else best first
    std::uint32_t offset = 0;
    std::size_t limit = 0;
    // The searcher's local time minus UTC in minutes, which places today and every date.
    std::int32_t utc_offset = 0;
};

// The largest offset from UTC that a search may give, in minutes.
inline constexpr std::int32_t kMaxUtcOffset = 24 * 60;

// The search_results payload for the user: one page of the scope's hits, best or newest
// first, with the number of matches in both scopes. Only channels the user may read count.
Bytes search_results(const Workspace& ws, const Uuid& me, const SearchRequest& request);

}  // namespace tamsel_devserver
