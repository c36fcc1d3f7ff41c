#pragma once

// The application's activity for tests: the test says when the application becomes active or
// goes to the background, and every listener still alive hears it.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>

#include "platform/app_activity.hpp"

namespace tamsel::platform::fake {

class Activity {
  public:
    // The source to hand to whoever listens.
    ActivitySource source() {
        return [listeners = listeners_](QObject* context, std::function<void(bool)> send) {
            listeners->push_back({QPointer<QObject>(context), std::move(send)});
        };
    }
    void set(bool active) {
        const auto now = *listeners_;
        for (const auto& [context, send] : now)
            if (context) send(active);
    }

  private:
    using Listener = std::pair<QPointer<QObject>, std::function<void(bool)>>;
    std::shared_ptr<std::vector<Listener>> listeners_ = std::make_shared<std::vector<Listener>>();
};

}  // namespace tamsel::platform::fake
