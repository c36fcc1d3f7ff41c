#pragma once

#include <string>
#include <string_view>

namespace tamsel::ui::emoji::detail {

// A typed emoji query as both searches compare it: white space trimmed at both ends, then
// every leading and trailing ":", then lower-cased (Unicode's full mapping, no locale).
std::string normalise_query(std::string_view query);

}  // namespace tamsel::ui::emoji::detail
