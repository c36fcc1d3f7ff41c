#include "tamsel_desktop/stand_ins.hpp"

#include <atomic>
#include <mutex>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QThread>

namespace tamsel_desktop {

// Runs one exported object on a thread and a bus connection of its own.
class Host {
  public:
    Host(const QString& service, const QString& path, QObject* object)
        : name_(QStringLiteral("tamsel-desktop-%1").arg(++counter_)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)),
          service_(service),
          path_(path),
          object_(object) {
        thread_.setObjectName(QStringLiteral("stand-in"));
        object_->moveToThread(&thread_);
        thread_.start();
        if (!connection_.isConnected()) return;
        if (!path_.isEmpty()) {
            connection_.registerObject(
                path_, object_,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        }
        if (!service_.isEmpty()) registered_ = connection_.registerService(service_);
    }

    ~Host() {
        if (registered_) connection_.unregisterService(service_);
        if (!path_.isEmpty()) connection_.unregisterObject(path_);
        QMetaObject::invokeMethod(
            object_, [object = object_] { delete object; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
        QDBusConnection::disconnectFromBus(name_);
    }

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool registered() const { return registered_; }
    QDBusConnection& connection() { return connection_; }
    QObject* object() const { return object_; }

    // A signal of the service, broadcast.
    void emit_signal(const QString& interface, const QString& name, const QVariantList& args) {
        auto message = QDBusMessage::createSignal(path_, interface, name);
        message.setArguments(args);
        connection_.send(message);
    }

  private:
    static inline std::atomic<int> counter_{0};

    QString name_;
    QDBusConnection connection_;
    QString service_;
    QString path_;
    QObject* object_;
    QThread thread_;
    bool registered_ = false;
};

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kLauncherEntry = "com.canonical.Unity.LauncherEntry";
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kInterface = "org.gnome.desktop.interface";
constexpr const char* kAnimations = "enable-animations";

}  // namespace

struct NotificationServer::State {
    mutable std::mutex mutex;
    QStringList capabilities;
    std::vector<Notification> notifications;
    std::vector<std::uint32_t> closed;
    int capability_requests = 0;
};

struct StatusNotifierWatcher::State {
    mutable std::mutex mutex;
    std::vector<QString> items;
};

struct LauncherListener::State {
    mutable std::mutex mutex;
    std::vector<LauncherUpdate> updates;
};

struct PortalSettings::State {
    mutable std::mutex mutex;
    std::uint32_t color_scheme = 0;
    bool animations = true;
    int reads = 0;
};

namespace {

class NotificationsObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    explicit NotificationsObject(std::shared_ptr<NotificationServer::State> state)
        : state_(std::move(state)) {}

  public Q_SLOTS:
    QStringList GetCapabilities() {
        std::lock_guard lock(state_->mutex);
        ++state_->capability_requests;
        return state_->capabilities;
    }

    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        std::lock_guard lock(state_->mutex);
        Notification n;
        n.id = static_cast<std::uint32_t>(state_->notifications.size() + 1);
        n.app_name = app_name;
        n.replaces_id = replaces_id;
        n.app_icon = app_icon;
        n.summary = summary;
        n.body = body;
        n.actions = actions;
        n.hints = hints;
        n.expire_timeout = expire_timeout;
        state_->notifications.push_back(n);
        return n.id;
    }

    void CloseNotification(uint id) {
        std::lock_guard lock(state_->mutex);
        state_->closed.push_back(id);
    }

    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
        vendor = QStringLiteral("tamsel");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("stand-in");
    }

  private:
    std::shared_ptr<NotificationServer::State> state_;
};

class WatcherObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered_items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)

  public:
    explicit WatcherObject(std::shared_ptr<StatusNotifierWatcher::State> state)
        : state_(std::move(state)) {}

    QStringList registered_items() const {
        std::lock_guard lock(state_->mutex);
        return QStringList(state_->items.begin(), state_->items.end());
    }
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }

  public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) {
        const QString item = service.startsWith('/') ? message().service() + service : service;
        {
            std::lock_guard lock(state_->mutex);
            state_->items.push_back(item);
        }
        auto signal = QDBusMessage::createSignal(kWatcherPath, kWatcher,
                                                 QStringLiteral("StatusNotifierItemRegistered"));
        signal << item;
        connection().send(signal);
    }

    void RegisterStatusNotifierHost(const QString&) {}

  private:
    std::shared_ptr<StatusNotifierWatcher::State> state_;
};

class LauncherObject : public QObject {
    Q_OBJECT

  public:
    explicit LauncherObject(std::shared_ptr<LauncherListener::State> state)
        : state_(std::move(state)) {}

  public Q_SLOTS:
    void update(const QString& app_uri, const QVariantMap& properties) {
        std::lock_guard lock(state_->mutex);
        state_->updates.push_back({app_uri, properties});
    }

  private:
    std::shared_ptr<LauncherListener::State> state_;
};

class PortalObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
    Q_PROPERTY(uint version READ version)

  public:
    explicit PortalObject(std::shared_ptr<PortalSettings::State> state)
        : state_(std::move(state)) {}

    uint version() const { return 2; }

  public Q_SLOTS:
    QDBusVariant Read(const QString& name_space, const QString& key) {
        auto value = ReadOne(name_space, key);
        return QDBusVariant(QVariant::fromValue(value));
    }

    QDBusVariant ReadOne(const QString& name_space, const QString& key) {
        std::lock_guard lock(state_->mutex);
        ++state_->reads;
        if (name_space == kInterface && key == kAnimations)
            return QDBusVariant(QVariant::fromValue(state_->animations));
        if (name_space != kAppearance || key != kColorScheme) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(state_->color_scheme));
    }

  private:
    std::shared_ptr<PortalSettings::State> state_;
};

}  // namespace

NotificationServer::NotificationServer(QStringList capabilities)
    : state_(std::make_shared<State>()) {
    state_->capabilities = std::move(capabilities);
    host_ =
        std::make_unique<Host>(kNotifications, kNotificationsPath, new NotificationsObject(state_));
}

NotificationServer::~NotificationServer() = default;

bool NotificationServer::registered() const {
    return host_->registered();
}

std::vector<Notification> NotificationServer::notifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->notifications;
}

std::vector<std::uint32_t> NotificationServer::closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

int NotificationServer::capability_requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->capability_requests;
}

void NotificationServer::invoke_action(std::uint32_t id, const QString& key) {
    host_->emit_signal(kNotifications, QStringLiteral("ActionInvoked"), {uint(id), key});
}

void NotificationServer::reply(std::uint32_t id, const QString& text) {
    host_->emit_signal(kNotifications, QStringLiteral("NotificationReplied"), {uint(id), text});
}

void NotificationServer::close(std::uint32_t id, std::uint32_t reason) {
    host_->emit_signal(kNotifications, QStringLiteral("NotificationClosed"),
                       {uint(id), uint(reason)});
}

StatusNotifierWatcher::StatusNotifierWatcher() : state_(std::make_shared<State>()) {
    host_ = std::make_unique<Host>(kWatcher, kWatcherPath, new WatcherObject(state_));
}

StatusNotifierWatcher::~StatusNotifierWatcher() = default;

bool StatusNotifierWatcher::registered() const {
    return host_->registered();
}

std::vector<QString> StatusNotifierWatcher::items() const {
    std::lock_guard lock(state_->mutex);
    return state_->items;
}

LauncherListener::LauncherListener() : state_(std::make_shared<State>()) {
    host_ = std::make_unique<Host>(QString(), QString(), new LauncherObject(state_));
    auto& bus = host_->connection();
    bus.connect(QString(), QString(), kLauncherEntry, QStringLiteral("Update"), host_->object(),
                SLOT(update(QString, QVariantMap)));
    // A round trip on the same connection: the bus has the match rule once it answers.
    if (bus.isConnected())
        bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

LauncherListener::~LauncherListener() = default;

std::vector<LauncherUpdate> LauncherListener::updates() const {
    std::lock_guard lock(state_->mutex);
    return state_->updates;
}

PortalSettings::PortalSettings(std::uint32_t color_scheme) : state_(std::make_shared<State>()) {
    state_->color_scheme = color_scheme;
    host_ = std::make_unique<Host>(kPortal, kPortalPath, new PortalObject(state_));
}

PortalSettings::~PortalSettings() = default;

bool PortalSettings::registered() const {
    return host_->registered();
}

int PortalSettings::reads() const {
    std::lock_guard lock(state_->mutex);
    return state_->reads;
}

void PortalSettings::set_color_scheme(std::uint32_t value) {
    {
        std::lock_guard lock(state_->mutex);
        state_->color_scheme = value;
    }
    host_->emit_signal(kSettings, QStringLiteral("SettingChanged"),
                       {QString(kAppearance), QString(kColorScheme),
                        QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(value))))});
}

void PortalSettings::set_enable_animations(bool value) {
    {
        std::lock_guard lock(state_->mutex);
        state_->animations = value;
    }
    host_->emit_signal(kSettings, QStringLiteral("SettingChanged"),
                       {QString(kInterface), QString(kAnimations),
                        QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))});
}

}  // namespace tamsel_desktop

#include "stand_ins.moc"
