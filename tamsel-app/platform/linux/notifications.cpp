/*
 * Shows posts through the desktop's notification server and turns clicks and typed replies back
 * into events for the program. The capabilities fetched by the permission request decide whether
 * the body is escaped and whether a reply field is offered. Each post goes out as an asynchronous
 * call, and its answer supplies the number that later signals and replacements refer to. Two
 * records carry the state: what has been shown, by number and server, and which identifiers still
 * await an answer. At most one call per identifier is under way at a time.
 */
#include "platform/linux/notifications.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "tamsel_core/log.hpp"

namespace tamsel::platform::notifications {
namespace {

constexpr std::string_view kLinuxTarget = "tamsel::platform::notifications";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::size_t kRemembered = 200;

class Server final : public QObject, public Backend {
    Q_OBJECT

  public:
    Server() : bus_(QDBusConnection::sessionBus()) {
        if (!bus_.isConnected()) return;
        // Any sender: each signal is checked against the server that showed the notification.
        bus_.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(action_invoked(uint, QString, QDBusMessage)));
        bus_.connect(QString(), kPath, kInterface, QStringLiteral("NotificationReplied"), this,
                     SLOT(replied(uint, QString, QDBusMessage)));
        // A server that starts after the program (or after it failed to answer) is asked again.
        auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kService), bus_,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [] { server_appeared(); });
    }

    ~Server() override {
        if (!bus_.isConnected()) return;
        bus_.disconnect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(action_invoked(uint, QString, QDBusMessage)));
        bus_.disconnect(QString(), kPath, kInterface, QStringLiteral("NotificationReplied"), this,
                        SLOT(replied(uint, QString, QDBusMessage)));
    }

    void request_permission(std::function<void(bool)> answer) override {
        // Here the answer is given before the function returns; with a bus it comes later, from
        // the event loop.
        if (!bus_.isConnected()) {
            tamsel_core::log::debug(kLinuxTarget, "no session bus");
            answer(false);
            return;
        }
        const auto call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
        // The watcher is a child of this object and the lambda is bound to it, so destroying the
        // backend drops the pending answer without calling it. The explicit timeout bounds how
        // long a silent server can delay the answer.
        auto* watcher = new QDBusPendingCallWatcher(
            bus_.asyncCall(call, static_cast<int>(kPermissionWait.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, answer = std::move(answer)](QDBusPendingCallWatcher* done) {
                    done->deleteLater();
                    QDBusPendingReply<QStringList> reply = *done;
                    if (reply.isError()) {
                        tamsel_core::log::debug(kLinuxTarget, "no notification server",
                                                {{"err", reply.error().message().toStdString()}});
                        answer(false);
                        return;
                    }
                    // Kept for notify(). Until this has been filled the list is empty, so posts go
                    // out unescaped and without a reply field.
                    capabilities_ = reply.value();
                    answer(true);
                });
    }

    void add(const Post& post) override {
        // Until the server has told the identifier of a notification it shows, a later one of
        // the same identifier could not replace it: the latest waits for that answer.
        if (auto waiting = waiting_.find(post.identifier); waiting != waiting_.end()) {
            // Only the newest post is kept. If A is in flight and B then C arrive under the same
            // identifier, C overwrites B and B is never shown.
            waiting->second = post;
            return;
        }
        // The entry marks the identifier as in flight, and nullopt means that nothing waits behind
        // it. It must exist before the call goes out, as the answer's handler looks for it.
        waiting_.emplace(post.identifier, std::nullopt);
        notify(post);
    }

  private:
    void notify(const Post& post) {
        const bool markup = capabilities_.contains(QStringLiteral("body-markup"));
        const bool inline_reply = capabilities_.contains(QStringLiteral("inline-reply"));
        QString text = QString::fromStdString(post.body);
        if (post.subtitle) text = QString::fromStdString(*post.subtitle) + ": " + text;

        // The list is flat, in pairs of key and label: "default" is the key that comes back on a
        // click, "Open" its label.
        QStringList actions = {QStringLiteral("default"), QStringLiteral("Open")};
        QVariantMap hints = {
            {QStringLiteral("desktop-entry"), QStringLiteral("org.tamsel.Tamsel")},
            {QStringLiteral("category"), QStringLiteral("im.received")},
        };
        if (post.sound) {
            hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
        } else {
            // Asks for silence explicitly; leaving out the sound name alone would let the server
            // choose a sound of its own.
            hints.insert(QStringLiteral("suppress-sound"), true);
        }
        if (inline_reply) {
            actions << QStringLiteral("inline-reply") << QStringLiteral("Reply");
            hints.insert(QStringLiteral("x-kde-reply-placeholder-text"),
                         QStringLiteral("Reply\u2026"));
            hints.insert(QStringLiteral("x-kde-reply-submit-button-text"), QStringLiteral("Send"));
        }

        // A notification whose identifier is still shown is replaced, not added beside it.
        uint replaces = 0;
        // Searched from the newest record backwards.
        for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
            if (it->identifier == post.identifier) {
                replaces = it->id;
                break;
            }
        }
        auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
        // The argument order and types are fixed by the Notify method. Control characters are
        // removed before the markup is escaped, and the final -1 leaves the display time to the
        // server.
        call << QStringLiteral("Tamsel") << replaces << QStringLiteral("org.tamsel.Tamsel")
             << without_controls(QString::fromStdString(post.title))
             << body_text(without_controls(text), markup) << actions << hints << int(-1);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, identifier = post.identifier](QDBusPendingCallWatcher* done) {
                    done->deleteLater();
                    QDBusPendingReply<uint> reply = *done;
                    // The server's failures are not reported.
                    if (!reply.isError()) {
                        // The older record of this identifier goes first, so each identifier has
                        // one record, and the new one takes its place at the newest end.
                        std::erase_if(shown_,
                                      [&](const Shown& s) { return s.identifier == identifier; });
                        // The sender of the reply is the server's unique bus name, not the
                        // well-known one the call was addressed to. Signals carry that same unique
                        // name, which is what lets find() compare them.
                        shown_.push_back({reply.value(), reply.reply().service(), identifier});
                        // Drops the oldest record. A click on that notification is then ignored,
                        // and a new post with its identifier is shown beside it.
                        if (shown_.size() > kRemembered) shown_.pop_front();
                    }
                    std::optional<Post> next;
                    if (auto waiting = waiting_.find(identifier); waiting != waiting_.end()) {
                        // Moved out before the erase destroys it. The entry has to be gone before
                        // add() runs, or add() would park the post again with no call left to
                        // release it. This happens after a failed call too, so one failure doesn't
                        // block the identifier.
                        next = std::move(waiting->second);
                        waiting_.erase(waiting);
                    }
                    if (next) add(*next);
                });
    }

  private Q_SLOTS:
    void action_invoked(uint id, const QString& key, const QDBusMessage& message) {
        // Signals arrive from any sender, including for other programs' notifications; those find
        // no record and end here.
        const auto identifier = find(id, message.service());
        if (!identifier) return;
        // The reply action's text comes with NotificationReplied.
        if (key == QStringLiteral("inline-reply")) return;
        deliver(Open{*identifier});
    }

    void replied(uint id, const QString& text, const QDBusMessage& message) {
        const auto identifier = find(id, message.service());
        if (!identifier) return;
        deliver(Reply{*identifier, text.toStdString()});
    }

  private:
    // Numbers are unique only within one server, so a record needs both the number and the server.
    // After a server restart the unique name differs, and old records no longer match its signals.
    struct Shown {
        std::uint32_t id;
        QString server;  // the unique bus name that showed it
        std::string identifier;
    };

    std::optional<std::string> find(std::uint32_t id, const QString& server) const {
        // Newest first: should a server use a number again, the later notification wins.
        for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
            if (it->id == id && it->server == server) return it->identifier;
        }
        return std::nullopt;
    }

    QDBusConnection bus_;
    QStringList capabilities_;
    std::deque<Shown> shown_;
    // Identifiers whose Notify has not been answered, each with the latest post that came
    // meanwhile.
    std::map<std::string, std::optional<Post>> waiting_;
};

}  // namespace

std::unique_ptr<Backend> desktop_backend() {
    return std::make_unique<Server>();
}

QString body_text(const QString& text, bool markup) {
    if (!markup) return text;
    QString out;
    out.reserve(text.size());
    // One pass over the source, so the ampersands of inserted entities are not escaped again: "a<b
    // & c" becomes "a&lt;b &amp; c".
    for (const QChar c : text) {
        if (c == '&') {
            out += QStringLiteral("&amp;");
        } else if (c == '<') {
            out += QStringLiteral("&lt;");
        } else if (c == '>') {
            out += QStringLiteral("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

QString without_controls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const auto u = c.unicode();
        // Covers 0x00 to 0x1F, and DEL with the C1 range, 0x7F to 0x9F. A carriage return is
        // dropped, so "a\r\nb" becomes "a\nb".
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
        if (!control || u == '\n' || u == '\t') out += c;
    }
    return out;
}

}  // namespace tamsel::platform::notifications

#include "notifications.moc"
