#pragma once

// The launcher entry's count: a com.canonical.Unity.LauncherEntry Update signal on the session
// bus with {count, count-visible} for the application's desktop entry.

#include <cstdint>

namespace tamsel::platform::badge {

// The largest count shown; the launcher has no room for a label such as "99+".
inline constexpr std::uint32_t kLauncherCap = 99;

void launcher_entry_update(std::uint32_t count);

}  // namespace tamsel::platform::badge
