#pragma once

// An in-process notification centre for tests: records what is shown and leaves the
// permission answer to the test.

#include <functional>
#include <memory>
#include <vector>

#include "platform/notifications.hpp"

namespace tamsel::platform::fake {

struct NotificationState {
    std::vector<notifications::Post> shown;
    int permission_requests = 0;
    // The pending permission request's answer; the test calls it (or never does).
    std::function<void(bool granted)> answer;
};

std::unique_ptr<notifications::Backend> notifications_backend(
    std::shared_ptr<NotificationState> state);

}  // namespace tamsel::platform::fake
