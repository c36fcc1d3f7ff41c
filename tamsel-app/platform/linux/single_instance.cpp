/*
 * Makes one process the holder of a well-known bus name and lets later starts hand their work to
 * it. A start exports its handlers, then tries to take the name; if that fails it withdraws the
 * object and calls the holder over the same interface. The links to pass on are picked from the
 * command line, whose text can then be blanked. Without a bus, or when the holder doesn't answer,
 * the process runs by itself.
 */
#include "platform/single_instance.hpp"

#include <cstring>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "tamsel_core/log.hpp"

namespace tamsel::platform::single_instance {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kTarget = "tamsel::platform::single_instance";
constexpr int kCallTimeoutMs = 10000;

// Holds the handlers and is the object put on the bus. Its adaptor is a child, so deleting this
// deletes both.
class Application : public QObject {
  public:
    explicit Application(Handlers handlers) : handlers_(std::move(handlers)) {}
    const Handlers& handlers() const { return handlers_; }

  private:
    Handlers handlers_;
};

}  // namespace

// The interface the desktop and later starts call.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    explicit ApplicationAdaptor(Application* parent)
        : QDBusAbstractAdaptor(parent), application_(parent) {}

  public Q_SLOTS:
    void Activate(const QVariantMap&) {
        // An unset handler is skipped, and the caller still gets a normal reply.
        if (application_->handlers().activate) application_->handlers().activate();
    }
    void Open(const QStringList& uris, const QVariantMap&) {
        std::vector<std::string> urls;
        for (const auto& uri : uris) urls.push_back(uri.toStdString());
        if (application_->handlers().open) application_->handlers().open(std::move(urls));
    }
    // The action's name and parameters are ignored: any action just activates the program.
    void ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
        if (application_->handlers().activate) application_->handlers().activate();
    }

  private:
    Application* application_;
};

Role claim(const std::vector<std::string>& urls, Handlers handlers) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Static, so repeated claims in one process warn once.
        static bool warned = false;
        if (!warned)
            core_log::warn(kTarget, "no session bus, running alone",
                           {{"err", bus.lastError().message().toStdString()}});
        warned = true;
        return Role::Alone;
    }
    // The object first, so that a start racing this one finds it once the name is ours.
    auto* application = new Application(std::move(handlers));
    new ApplicationAdaptor(application);
    // Only the adaptor's slots are exported, not members of the object itself.
    bus.registerObject(QString::fromLatin1(kObjectPath), application,
                       QDBusConnection::ExportAdaptors);
    // Without queueing, a taken name gives an answer at once instead of a place in line, and the
    // holder can't be displaced by a later start.
    const auto owned = bus.interface()->registerService(
        QString::fromLatin1(kBusName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (owned.isValid() && owned.value() == QDBusConnectionInterface::ServiceRegistered)
        return Role::First;
    bus.unregisterObject(QString::fromLatin1(kObjectPath));
    delete application;

    QStringList uris;
    for (const auto& url : urls) uris << QString::fromStdString(url);
    // With no links this calls Activate with one empty map; with links it calls Open with the list
    // followed by the map. The arguments must match the adaptor's slots in number and order.
    auto call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kBusName), QString::fromLatin1(kObjectPath),
        QStringLiteral("org.freedesktop.Application"),
        uris.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    if (!uris.isEmpty()) call << uris;
    call << QVariantMap();
    // Blocks this start for at most 10 seconds. An error or a timeout is not a ReplyMessage and
    // leads to running alone.
    const auto reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return Role::Forwarded;
    core_log::warn(kTarget, "the running instance did not answer, running alone",
                   {{"err", reply.errorMessage().toStdString()}});
    return Role::Alone;
}

std::vector<std::string> urls_of(int argc, char** argv) {
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const auto colon = arg.find(':');
        // A colon in first place would leave an empty scheme, and scheme[0] below needs at least
        // one character.
        if (colon == std::string_view::npos || colon == 0) continue;
        const auto scheme = arg.substr(0, colon);
        bool ok = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
        for (char c : scheme)
            ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
        if (ok) urls.emplace_back(arg);
    }
    return urls;
}

void hide_arguments(int argc, char** argv) {
    // Overwrites the strings in place, which on Linux is the memory the process list shows. Call
    // it after urls_of(), which copies what it keeps: afterwards these arguments read as empty.
    // The program name in argv[0] stays.
    for (int i = 1; i < argc; ++i)
        if (argv[i]) std::memset(argv[i], 0, std::strlen(argv[i]));
}

}  // namespace tamsel::platform::single_instance

#include "single_instance.moc"
