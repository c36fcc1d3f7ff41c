/*
 * Follows the desktop's animation setting through the settings portal and passes it on as the
 * reduced-motion flag. A subscription reports later changes and one asynchronous read fetches the
 * present value; both end in the same function, which unwraps and checks it. When there is no
 * session bus, or the read fails, the flag is left as it was.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "platform/motion.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel::platform::motion {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";

// The portal wraps the value in one or two variants, depending on its version; anything but a
// boolean is no answer.
void take(QVariant value) {
    // A boolean wrapped twice takes two turns of the loop, and a bare one takes none.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() != QMetaType::Bool) return;
    // The senses are opposite: animations enabled = false gives reduced = true.
    set_reduced(!value.toBool());
}

class Listener : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  public Q_SLOTS:
    // Takes the whole message: QtDBus does not connect a slot with a QDBusVariant parameter.
    void setting_changed(const QDBusMessage& message) {
        const auto args = message.arguments();
        // The three arguments are the namespace, the key and the new value; the signal also fires
        // for other settings, which the next test drops.
        if (args.size() != 3) return;
        if (args[0].toString() == kNamespace && args[1].toString() == kKey) take(args[2]);
    }
};

}  // namespace

void watch_portal() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* listener = new Listener(&watch());
    // Subscribed before the read is sent, so a change made while the read is under way is still
    // heard.
    bus.connect(kService, kPath, kInterface, "SettingChanged", listener,
                SLOT(setting_changed(QDBusMessage)));
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    call << QString(kNamespace) << QString(kKey);
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), listener);
    QObject::connect(
        pending, &QDBusPendingCallWatcher::finished, listener, [](QDBusPendingCallWatcher* done) {
            QDBusPendingReply<QDBusVariant> reply = *done;
            if (reply.isValid())
                take(reply.value().variant());
            else
                tamsel_core::log::debug("tamsel::platform", "no animation setting",
                                        {{"err", reply.error().message().toStdString()}});
            // Deleted later, since the watcher is still emitting the signal that runs this lambda.
            done->deleteLater();
        });
}

}  // namespace tamsel::platform::motion

#include "motion.moc"
