#include "platform/web_auth.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "platform/desktop.hpp"

namespace tamsel::platform::web_auth {
namespace {

struct Pending {
    std::function<void(Result)> done;
    // Owned by the application, so that it goes with it.
    QPointer<QTimer> expiry;
};

// The one attempt waiting for its callback; main thread only.
std::optional<Pending>& pending() {
    static std::optional<Pending> slot;
    return slot;
}

void finish(Result result) {
    auto& slot = pending();
    if (!slot) return;
    auto done = std::move(slot->done);
    // The timer may be the caller: it goes after this turn.
    if (slot->expiry) slot->expiry->deleteLater();
    slot.reset();
    done(std::move(result));
}

}  // namespace

std::optional<std::string> start(std::string_view url, QWidget* window,
                                 std::function<void(Result)> done,
                                 std::chrono::milliseconds expiry) {
    if (!qApp || QThread::currentThread() != qApp->thread()) return "not on the main thread";
    if (!window) return "no window";
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<int>(url.size())),
                      QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != "https" && parsed.scheme() != "http") ||
        parsed.host().isEmpty())
        return "bad sign-in address";
    if (!desktop::open_url(url)) return "the sign-in sheet didn't open";
    finish(WebAuthError{Cancelled{}});
    auto* timer = new QTimer(qApp);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, [] { finish(WebAuthError{Cancelled{}}); });
    timer->start(expiry);
    pending() = Pending{std::move(done), timer};
    return std::nullopt;
}

bool is_callback(std::string_view url) {
    constexpr std::string_view kPrefix = "tamsel://auth";
    if (!url.starts_with(kPrefix)) return false;
    auto rest = url.substr(kPrefix.size());
    // A path of its own makes it a link to a server named "auth", such as a sign-in link.
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() || rest.front() == '?' || rest.front() == '#';
}

bool complete(std::string_view url) {
    if (!pending()) return false;
    finish(std::string(url));
    return true;
}

void cancel() {
    finish(WebAuthError{Cancelled{}});
}

}  // namespace tamsel::platform::web_auth
