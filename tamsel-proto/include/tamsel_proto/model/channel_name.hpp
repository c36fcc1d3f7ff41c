#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamsel_proto::model {

// The form in which a typed channel name is sent: lower-case letters and digits of any script,
// words joined by single dashes, underscores kept, everything else dropped, at most 80
// characters. No name when nothing is left or the result is too long.
std::optional<std::string> channel_name(std::string_view typed);

}  // namespace tamsel_proto::model
