#pragma once

// The count on the application's launcher entry (the dock badge).

#include <cstdint>
#include <functional>
#include <string_view>

namespace tamsel::platform::badge {

inline constexpr std::string_view kAppUri = "application://org.tamsel.Tamsel.desktop";

// Shows `count` on the launcher entry; 0 hides it.
void set(std::uint32_t count);

// Where counts go (tests). The default is the launcher entry on the session bus.
void set_backend(std::function<void(std::uint32_t count)> show);

}  // namespace tamsel::platform::badge
