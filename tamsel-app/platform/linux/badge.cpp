/*
 * Broadcasts the count as a D-Bus signal that launchers may listen to; nothing waits for an
 * answer.
 */
#include "platform/linux/badge.hpp"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include "platform/badge.hpp"

namespace tamsel::platform::badge {

void launcher_entry_update(std::uint32_t count) {
    // The launcher entry carries a number, not a label: what reads "99+" elsewhere stops at 99.
    const std::uint32_t shown = std::min<std::uint32_t>(count, kLauncherCap);
    auto bus = QDBusConnection::sessionBus();
    // Without a session bus there is no launcher to tell, and the count is dropped silently.
    if (!bus.isConnected()) return;
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/tamsel/Tamsel/LauncherEntry"),
                                             QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                             QStringLiteral("Update"));
    // The protocol expects a 64-bit count, hence the cast. A count of 250 goes out as 99 and
    // visible; 0 goes out as 0 and not visible, which hides the badge.
    const QVariantMap properties = {
        {QStringLiteral("count"), QVariant::fromValue(static_cast<qint64>(shown))},
        {QStringLiteral("count-visible"), count > 0},
    };
    signal << QString::fromUtf8(kAppUri.data(), static_cast<qsizetype>(kAppUri.size()))
           << properties;
    bus.send(signal);
}

}  // namespace tamsel::platform::badge
