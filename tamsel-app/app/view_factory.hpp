#pragma once

// The one place that makes the program's views: every view the session asks for, the real
// one, and the window's picture cache. The session knows them only through session/views.hpp.

#include <memory>

#include "session/views.hpp"

namespace tamsel::app {

std::unique_ptr<session::ViewFactory> view_factory();

}  // namespace tamsel::app
