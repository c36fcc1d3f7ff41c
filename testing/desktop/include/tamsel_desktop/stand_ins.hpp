#pragma once

// Stand-ins for the desktop's D-Bus services, for tests on a private session bus: a
// notification server, a status-notifier watcher, a launcher-entry listener and the settings
// portal. Each one answers on a bus connection and a thread of its own, so that the code under
// test may call it from the main thread, with blocking calls too, and records what it was
// told. The test hooks that emit a service's signals are asynchronous: wait for their effect.

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tamsel_desktop {

class Host;

// org.freedesktop.Notifications at /org/freedesktop/Notifications.
struct Notification {
    std::uint32_t id = 0;  // the id that Notify returned
    QString app_name;
    std::uint32_t replaces_id = 0;
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions;  // key, label, key, label, …
    QVariantMap hints;
    std::int32_t expire_timeout = -1;
};

class NotificationServer {
  public:
    explicit NotificationServer(QStringList capabilities = {"actions", "body"});
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Whether it owns the service name (false when another server has it).
    bool registered() const;
    // Every Notify call, in order; ids count up from 1.
    std::vector<Notification> notifications() const;
    // The ids given to CloseNotification, in order.
    std::vector<std::uint32_t> closed() const;
    int capability_requests() const;

    // Emit the server's signals, as a desktop does when the person acts on a notification.
    void invoke_action(std::uint32_t id, const QString& key);
    void reply(std::uint32_t id, const QString& text);
    void close(std::uint32_t id, std::uint32_t reason = 2);  // 2: dismissed by the person

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Host> host_;
};

// org.kde.StatusNotifierWatcher at /StatusNotifierWatcher, with a host registered.
class StatusNotifierWatcher {
  public:
    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    bool registered() const;
    // The items given to RegisterStatusNotifierItem, in order; an item given as an object
    // path is recorded as its sender's unique name followed by the path.
    std::vector<QString> items() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Host> host_;
};

// Receives com.canonical.Unity.LauncherEntry Update signals from any sender and path.
struct LauncherUpdate {
    QString app_uri;
    QVariantMap properties;
};

class LauncherListener {
  public:
    // Listens once the constructor returns.
    LauncherListener();
    ~LauncherListener();
    LauncherListener(const LauncherListener&) = delete;
    LauncherListener& operator=(const LauncherListener&) = delete;

    std::vector<LauncherUpdate> updates() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Host> host_;
};

// org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop with the interface
// org.freedesktop.portal.Settings: Read (the value wrapped twice, as older portals answer)
// and ReadOne (wrapped once) of org.freedesktop.appearance color-scheme and of
// org.gnome.desktop.interface enable-animations; other settings are
// "org.freedesktop.portal.Error.NotFound".
class PortalSettings {
  public:
    explicit PortalSettings(std::uint32_t color_scheme = 0);
    ~PortalSettings();
    PortalSettings(const PortalSettings&) = delete;
    PortalSettings& operator=(const PortalSettings&) = delete;

    bool registered() const;
    int reads() const;
    // Stores the value and emits SettingChanged for it.
    void set_color_scheme(std::uint32_t value);
    void set_enable_animations(bool value);

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Host> host_;
};

// org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop with the interface
// org.freedesktop.portal.ScreenCast (version 4, monitors and windows, every cursor mode):
// CreateSession, SelectSources and Start answer through their requests' Response signals,
// OpenPipeWireRemote hands out one end of a socket pair; Close on a request or a session is
// recorded. The person's answer to Start is set beforehand.
class PortalScreenCast {
  public:
    enum class Answer : std::uint8_t {
        pick,        // one monitor stream, node 42, 1280 × 720
        cancel,      // response 1
        no_streams,  // response 0 without streams
        hold,        // no answer until the request is closed
    };

    explicit PortalScreenCast(Answer start = Answer::pick);
    ~PortalScreenCast();
    PortalScreenCast(const PortalScreenCast&) = delete;
    PortalScreenCast& operator=(const PortalScreenCast&) = delete;

    bool registered() const;
    void set_start(Answer answer);

    struct Call {
        QString interface;
        QString member;
        QString path;
        QVariantMap options;  // the call's options dictionary, when it has one
    };
    // Every call on the portal's objects, properties reads left out, in order.
    std::vector<Call> calls() const;
    // The path of the last session made, empty before.
    QString session() const;
    // Emits Closed for that session, as the desktop does when the person stops sharing there.
    void close_session();

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Host> host_;
};

}  // namespace tamsel_desktop
