#pragma once

#include <string_view>

namespace tamsel_devserver {

// The log target of everything the development server writes.
inline constexpr std::string_view kTarget = "tamsel_devserver";

}  // namespace tamsel_devserver
