/*
 * Answers D-Bus calls as a desktop would and keeps a record of them for tests to read. Each public
 * class makes a State, hands it to a QObject that serves the calls, and gives that object to a
 * Host, which runs it on its own thread and bus connection. The object writes to the State on the
 * Host's thread and the test reads copies from its own, so both sides take the State's mutex.
 * Signals go the other way, from the test's thread through the Host's connection. A State is
 * filled in before its Host exists, because calls can arrive as soon as the Host has registered.
 */
#include "tamsel_desktop/stand_ins.hpp"

#include <atomic>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QObject>
#include <QSize>
#include <QThread>

namespace tamsel_desktop {

// Runs one exported object on a thread and a bus connection of its own.
class Host {
  public:
    // Takes ownership of the object, which must have no parent, as moveToThread() refuses an
    // object that has one. The name carries a fresh number because connectToBus() returns the
    // existing connection when a name is used twice.
    Host(const QString& service, const QString& path, QObject* object)
        : name_(QStringLiteral("tamsel-desktop-%1").arg(++counter_)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)),
          service_(service),
          path_(path),
          object_(object) {
        thread_.setObjectName(QStringLiteral("stand-in"));
        // Comes before the registration because QtDBus delivers calls on the thread the object
        // lives in.
        object_->moveToThread(&thread_);
        thread_.start();
        // Leaves only after the thread has started: the destructor waits for a call on that thread
        // and would hang if it weren't running. Without a bus, registered() stays false.
        if (!connection_.isConnected()) return;
        // An empty path means that the object isn't exported here: LauncherListener only receives
        // signals, and PortalScreenCast registers its path itself.
        if (!path_.isEmpty()) {
            connection_.registerObject(
                path_, object_,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        }
        // Claims the name last, so that a client that sees it finds an object exported above
        // already in place. It fails when another connection owns the name.
        if (!service_.isEmpty()) registered_ = connection_.registerService(service_);
    }

    // Undoes the constructor from the outside in: no new calls, then no object, then no thread. It
    // must not run on the Host's own thread, where the blocking call would wait for itself.
    ~Host() {
        if (registered_) connection_.unregisterService(service_);
        if (!path_.isEmpty()) connection_.unregisterObject(path_);
        // Deletes the object on its own thread, so no slot can be running on it at that moment.
        // Blocking makes sure that it is gone before the event loop is told to quit.
        QMetaObject::invokeMethod(
            object_, [object = object_] { delete object; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        // A QThread must not be destroyed while it still runs.
        thread_.wait();
        // Only gives up the name; the connection lasts until connection_ is destroyed too.
        QDBusConnection::disconnectFromBus(name_);
    }

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool registered() const { return registered_; }
    QDBusConnection& connection() { return connection_; }
    QObject* object() const { return object_; }

    // A signal of the service, broadcast.
    void emit_signal(const QString& interface, const QString& name, const QVariantList& args) {
        // Sends from path_, so it serves only Hosts that were given a path. PortalScreenCast
        // builds its signals by hand.
        auto message = QDBusMessage::createSignal(path_, interface, name);
        message.setArguments(args);
        connection_.send(message);
    }

  private:
    static inline std::atomic<int> counter_{0};

    // Must stay above connection_, whose initialiser reads it; members are initialised in the
    // order of declaration.
    QString name_;
    QDBusConnection connection_;
    QString service_;
    QString path_;
    QObject* object_;
    QThread thread_;
    bool registered_ = false;
};

namespace {

// Q_CLASSINFO takes string literals, so the interface names appear a second time in the object
// classes below. Change both together, or calls and signals would use different interfaces.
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

// Held by a shared_ptr in both the public class and the served object. The type is public in the
// header so that the file-local object classes can name it.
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

struct PortalScreenCast::State {
    mutable std::mutex mutex;
    PortalScreenCast::Answer start = PortalScreenCast::Answer::pick;
    std::vector<PortalScreenCast::Call> calls;
    QString session;
    // Kept open so that the caller's end doesn't read end of file while a test runs.
    std::vector<int> remotes;  // the ends of the socket pairs kept here

    // Runs when the last holder lets go, after the Host has deleted the object, so no call can add
    // a descriptor any more.
    ~State() {
        for (int fd : remotes) ::close(fd);
    }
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
        // Entries are never removed, so the size gives unique ids: 1 for the first call, 2 for the
        // second. replaces_id is only recorded; a call that replaces 1 is a new entry with a new
        // id.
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

    // Only records the id, known or not. No NotificationClosed follows by itself; a test that
    // wants one calls close().
    void CloseNotification(uint id) {
        std::lock_guard lock(state_->mutex);
        state_->closed.push_back(id);
    }

    // QtDBus sends the return value first and then the reference parameters in order, so the
    // caller gets name, vendor, version and spec version.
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
    // True from the start, so an item that looks for a host before it registers goes ahead. For
    // the same reason RegisterStatusNotifierHost has nothing to do.
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }

  public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) {
        // A path alone doesn't tell whose it is, so the sender is put in front:
        // "/StatusNotifierItem" from :1.7 becomes ":1.7/StatusNotifierItem". message() is valid
        // only while a D-Bus call is being handled.
        const QString item = service.startsWith('/') ? message().service() + service : service;
        {
            std::lock_guard lock(state_->mutex);
            state_->items.push_back(item);
        }
        // The item is stored before this goes out, so a listener that reads the item list in
        // answer to the signal finds it there.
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
    // LauncherListener connects to this slot by its signature as text, so a change of name or
    // parameters fails at run time and not in the build.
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
        // Takes no lock itself, since ReadOne() locks the same non-recursive mutex. A scheme of 1
        // comes back as a variant in a variant, and the call counts as one read.
        auto value = ReadOne(name_space, key);
        return QDBusVariant(QVariant::fromValue(value));
    }

    QDBusVariant ReadOne(const QString& name_space, const QString& key) {
        std::lock_guard lock(state_->mutex);
        // Counts requests for unknown settings too.
        ++state_->reads;
        if (name_space == kInterface && key == kAnimations)
            return QDBusVariant(QVariant::fromValue(state_->animations));
        if (name_space != kAppearance || key != kColorScheme) {
            // The error is the reply: QtDBus then doesn't send the empty value returned below, nor
            // the one that Read() wraps around it.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(state_->color_scheme));
    }

  private:
    std::shared_ptr<PortalSettings::State> state_;
};

// One stream of a Start answer: its node and its properties.
struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};

// Writes one stream as a D-Bus structure (ua{sv}); the begin and end calls make it a single
// element of the list.
QDBusArgument& operator<<(QDBusArgument& out, const PortalStream& stream) {
    out.beginStructure();
    out << stream.node << stream.properties;
    out.endStructure();
    return out;
}

// Registering the type with QtDBus needs both directions. The order of the fields must match
// operator<<.
const QDBusArgument& operator>>(const QDBusArgument& in, PortalStream& stream) {
    in.beginStructure();
    in >> stream.node >> stream.properties;
    in.endStructure();
    return in;
}

}  // namespace
}  // namespace tamsel_desktop

// Has to stand at global scope, which is why the namespaces are closed and opened again around it.
Q_DECLARE_METATYPE(tamsel_desktop::PortalStream)

namespace tamsel_desktop {
namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

// Every path under the portal's object: the portal itself, its requests and its sessions.
class ScreenCastObject : public QDBusVirtualObject {
    Q_OBJECT

  public:
    explicit ScreenCastObject(std::shared_ptr<PortalScreenCast::State> state)
        : state_(std::move(state)) {}

    QString introspect(const QString&) const override { return {}; }

    // Returning true means that the message is dealt with; after false, QtDBus answers with an
    // error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        // Turned aside before the call is recorded, which keeps property reads out of calls().
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties")) {
            return property(message, connection);
        }
        QVariantMap options;
        // The ScreenCast methods take their options last, whatever comes before: Start has a
        // session and a parent window first. Close has no arguments and is recorded with empty
        // options.
        if (!args.isEmpty()) options = qdbus_cast<QVariantMap>(args.last());
        {
            std::lock_guard lock(state_->mutex);
            state_->calls.push_back({message.interface(), member, message.path(), options});
        }
        // Tested before the interface, because Close belongs to requests and sessions and not to
        // ScreenCast itself.
        if (member == QStringLiteral("Close")) {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != kScreenCast) return false;
        // The caller's unique name without its colon, its dots as underscores.
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString base = QStringLiteral("/org/freedesktop/portal/desktop/");
        // Handled ahead of the request code because it answers directly with a descriptor, without
        // a request or a Response signal.
        if (member == QStringLiteral("OpenPipeWireRemote")) {
            int pair[2] = {-1, -1};
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
            {
                std::lock_guard lock(state_->mutex);
                state_->remotes.push_back(pair[1]);
            }
            // QDBusUnixFileDescriptor duplicates the descriptor it is given, so this function's
            // own copy is closed right after.
            connection.send(
                message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(pair[0]))));
            ::close(pair[0]);
            return true;
        }
        // A caller can work this path out beforehand and listen for Response before it calls:
        // :1.42 with the token t gives …/request/1_42/t.
        const QString request =
            base + "request/" + sender + "/" + options.value("handle_token").toString();
        // Goes out before the Response signal, on the same connection, so the caller learns the
        // path first.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        std::uint32_t code = 0;
        QVariantMap results;
        if (member == QStringLiteral("CreateSession")) {
            const QString session =
                base + "session/" + sender + "/" + options.value("session_handle_token").toString();
            {
                std::lock_guard lock(state_->mutex);
                // Replaces the path of an earlier session, so close_session() acts on the newest
                // one.
                state_->session = session;
            }
            results.insert("session_handle", session);
        } else if (member == QStringLiteral("Start")) {
            PortalScreenCast::Answer answer;
            {
                std::lock_guard lock(state_->mutex);
                // Read at the time of the call, so set_start() affects later Start calls and not
                // one already held.
                answer = state_->start;
            }
            // The caller already has its request path but gets no Response, as if the dialog were
            // still open.
            if (answer == PortalScreenCast::Answer::hold) return true;
            if (answer == PortalScreenCast::Answer::cancel) code = 1;
            QList<PortalStream> streams;
            if (answer == PortalScreenCast::Answer::pick)
                streams.push_back({42, {{"size", QSize(1280, 720)}, {"source_type", 1u}}});
            // no_streams sends an empty list under "streams", while cancel sends code 1 and no
            // such key.
            if (code == 0) results.insert("streams", QVariant::fromValue(streams));
        } else if (member != QStringLiteral("SelectSources")) {
            // Other members get a request path and no Response. SelectSources passes on with code
            // 0 and empty results.
            return true;
        }
        auto response = QDBusMessage::createSignal(request, kRequest, QStringLiteral("Response"));
        response << code << results;
        connection.send(response);
        return true;
    }

  private:
    bool property(const QDBusMessage& message, const QDBusConnection& connection) {
        const QVariantList args = message.arguments();
        // Get has exactly two arguments, interface and name. GetAll with one and Set with three
        // end in the error as well.
        if (args.size() != 2 || args[0].toString() != kScreenCast) {
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                "no such interface"));
            return true;
        }
        const QString name = args[1].toString();
        // The source types are flags, 1 for monitors and 2 for windows, so 3 is both; 7 sets the
        // three cursor flags 1, 2 and 4. Any other name, `version` included, reads as 4.
        const uint value = name == QStringLiteral("AvailableSourceTypes")   ? 3u
                           : name == QStringLiteral("AvailableCursorModes") ? 7u
                                                                            : 4u;
        connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))));
        return true;
    }

    std::shared_ptr<PortalScreenCast::State> state_;
};

}  // namespace

NotificationServer::NotificationServer(QStringList capabilities)
    : state_(std::make_shared<State>()) {
    state_->capabilities = std::move(capabilities);
    host_ =
        std::make_unique<Host>(kNotifications, kNotificationsPath, new NotificationsObject(state_));
}

// Defined here because Host is incomplete in the header, and unique_ptr needs the full type to
// delete it. host_ is declared last and so goes first, while the State is still alive.
NotificationServer::~NotificationServer() = default;

bool NotificationServer::registered() const {
    return host_->registered();
}

// Returns a copy, so a test can go through it while further calls arrive.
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

// Emits the signal only; closed() lists what clients asked for and doesn't change.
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
    // The empty service and path match any sender and any object.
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

PortalScreenCast::PortalScreenCast(Answer start) : state_(std::make_shared<State>()) {
    // Both types must be known to QtDBus before a Start answer can be sent, the list as well as
    // its element.
    qDBusRegisterMetaType<PortalStream>();
    qDBusRegisterMetaType<QList<PortalStream>>();
    state_->start = start;
    auto* object = new ScreenCastObject(state_);
    // With an empty path the Host only claims the service name; the path is added below and
    // removed in the destructor.
    host_ = std::make_unique<Host>(kPortal, QString(), object);
    // From the object's own thread, which QtDBus wants for what it attaches to the object.
    QMetaObject::invokeMethod(
        object,
        [this, object] {
            // SubPath brings calls on request and session paths below the portal to the same
            // object.
            host_->connection().registerVirtualObject(kPortalPath, object,
                                                      QDBusConnection::SubPath);
        },
        Qt::BlockingQueuedConnection);
}

// Runs before host_ is destroyed, while the object and its thread still exist. Blocking matters
// because the lambda uses this.
PortalScreenCast::~PortalScreenCast() {
    QMetaObject::invokeMethod(
        host_->object(), [this] { host_->connection().unregisterObject(kPortalPath); },
        Qt::BlockingQueuedConnection);
}

bool PortalScreenCast::registered() const {
    return host_->registered();
}

void PortalScreenCast::set_start(Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->start = answer;
}

std::vector<PortalScreenCast::Call> PortalScreenCast::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

QString PortalScreenCast::session() const {
    std::lock_guard lock(state_->mutex);
    return state_->session;
}

void PortalScreenCast::close_session() {
    // Needs an earlier CreateSession, since session() is empty until then. The signal comes from
    // the session's path, not the portal's.
    auto signal = QDBusMessage::createSignal(session(), kSession, QStringLiteral("Closed"));
    signal << QVariantMap();
    host_->connection().send(signal);
}

// Stores before it emits, so a client that reads the setting again on the signal gets the new
// value. The signal goes out even when the value is the same as before.
void PortalSettings::set_color_scheme(std::uint32_t value) {
    {
        std::lock_guard lock(state_->mutex);
        state_->color_scheme = value;
    }
    // The value is wrapped once, as in ReadOne(), and not twice as in Read().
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
