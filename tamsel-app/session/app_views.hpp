#pragma once

// The views the program shows, every one the real one, and the window's picture cache.

#include <memory>

#include "session/views.hpp"

namespace tamsel::session {

std::unique_ptr<ViewFactory> app_factory();

}  // namespace tamsel::session
