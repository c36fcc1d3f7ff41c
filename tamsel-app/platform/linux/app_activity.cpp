/*
 * Turns Qt's application state changes into true or false for a listener, leaving out repeats.
 */
#include "platform/app_activity.hpp"

#include <optional>

#include <QGuiApplication>

namespace tamsel::platform {

void app_activity(QObject* context, std::function<void(bool)> send) {
    QObject::connect(
        qGuiApp, &QGuiApplication::applicationStateChanged, context,
        [send = std::move(send), last = std::optional<bool>()](Qt::ApplicationState state) mutable {
            // Inactive, then hidden, is one change.
            const bool active = state == Qt::ApplicationActive;
            // last is empty until the first change, so that one is sent whatever its value.
            if (last == active) return;
            last = active;
            send(active);
        });
}

}  // namespace tamsel::platform
