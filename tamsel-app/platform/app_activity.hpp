#pragma once

// Whether the application is the active one, as the desktop reports it.

#include <functional>

class QObject;

namespace tamsel::platform {

// Calls `send` with true when the application becomes active and false when it stops being
// active, for as long as `context` lives.
void app_activity(QObject* context, std::function<void(bool)> send);

// Where a listener to the application's activity comes from: app_activity, or a test's fake.
using ActivitySource = std::function<void(QObject* context, std::function<void(bool)> send)>;

}  // namespace tamsel::platform
