#pragma once

// The launcher entry's count: a com.canonical.Unity.LauncherEntry Update signal on the session
// bus with {count, count-visible} for the application's desktop entry.

#include <cstdint>

namespace tamsel::platform::badge {

void launcher_entry_update(std::uint32_t count);

}  // namespace tamsel::platform::badge
