/*
 * Works out whether the desktop wants dark or light windows and applies the theme again when that
 * answer flips. Two file-level optionals hold the state: the last portal value and the platform's
 * original window colour, which window_appearance combines on demand. Watcher receives the portal
 * value from two sources, the reply to one asynchronous read and the later change signals, and
 * passes both through the same setter.
 */
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include "app/theme.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel::theme {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

std::optional<QColor> g_platform_window;
std::optional<std::uint32_t> g_scheme;

// The portal wraps the value in one or two variants, depending on its version.
std::optional<std::uint32_t> unwrap(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const auto scheme = value.toUInt(&ok);
    // A value that does not convert to a number becomes nullopt, which from_color_scheme treats
    // like no answer.
    if (!ok) return std::nullopt;
    return scheme;
}

class Watcher : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    void set(std::optional<std::uint32_t> scheme) {
        // Compares the resulting appearance, not the raw value: on a light platform a move from no
        // answer to 2 stays Light and applies nothing.
        const auto before = window_appearance();
        g_scheme = scheme;
        if (window_appearance() != before) apply(window_appearance());
    }

  public Q_SLOTS:
    // Takes the whole message: QtDBus does not connect a slot with a QDBusVariant parameter.
    void setting_changed(const QDBusMessage& message) {
        const auto args = message.arguments();
        if (args.size() != 3) return;
        if (args[0].toString() == kNamespace && args[1].toString() == kKey) set(unwrap(args[2]));
    }
};

}  // namespace

void remember_platform_palette() {
    // Only the first call stores the colour. Later calls would read the palette that apply_variant
    // has set.
    if (!g_platform_window) g_platform_window = QGuiApplication::palette().color(QPalette::Window);
}

WindowAppearance from_color_scheme(std::optional<std::uint32_t> scheme, const QColor& window) {
    if (scheme == 1u) return WindowAppearance::Dark;
    if (scheme == 2u) return WindowAppearance::Light;
    // Any value other than 1 and 2 ends here; a lightness of exactly 0.5 counts as light.
    return window.lightnessF() < 0.5 ? WindowAppearance::Dark : WindowAppearance::Light;
}

WindowAppearance window_appearance() {
    remember_platform_palette();
    return from_color_scheme(g_scheme, *g_platform_window);
}

void watch_window_appearance() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    auto* watcher = new Watcher(QCoreApplication::instance());
    // Subscribing before the read means that a change made while the read is pending still arrives
    // as a signal.
    bus.connect(kService, kPath, kInterface, "SettingChanged", watcher,
                SLOT(setting_changed(QDBusMessage)));
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    call << QString(kNamespace) << QString(kKey);
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), watcher);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher](QDBusPendingCallWatcher* done) {
                         QDBusPendingReply<QDBusVariant> reply = *done;
                         if (reply.isValid()) {
                             watcher->set(unwrap(reply.value().variant()));
                         } else {
                             tamsel_core::log::debug(
                                 "tamsel::theme", "no appearance portal",
                                 {{"err", reply.error().message().toStdString()}});
                         }
                         // Deletion is deferred because this runs inside the object's own finished
                         // signal.
                         done->deleteLater();
                     });
}

}  // namespace tamsel::theme

#include "system_appearance.moc"
