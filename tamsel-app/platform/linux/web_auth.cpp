#include "platform/web_auth.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <memory>

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "platform/desktop.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel::platform::web_auth {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kTarget = "tamsel::platform::web_auth";
constexpr std::size_t kStateBytes = 16;
constexpr std::string_view kDesktopId = "org.tamsel.Tamsel.desktop";
constexpr int kHandlerCheckMs = 5000;

struct Pending {
    std::string state;
    std::function<void(Result)> done;
    // Owned by the application, so that it goes with it.
    QPointer<QTimer> expiry;
};

// The one attempt waiting for its callback; main thread only.
std::optional<Pending>& pending() {
    static std::optional<Pending> slot;
    return slot;
}

// The last attempt that ran out of time, for its late callback.
std::optional<Pending>& expired() {
    static std::optional<Pending> slot;
    return slot;
}

HandlerCheck& handler_check() {
    static HandlerCheck check;
    return check;
}

void finish(Result result) {
    auto& slot = pending();
    if (!slot) return;
    auto ended = std::move(*slot);
    slot.reset();
    // The timer may be the caller: it goes after this turn.
    if (ended.expiry) ended.expiry->deleteLater();
    const bool late = std::holds_alternative<WebAuthError>(result) &&
                      std::holds_alternative<Expired>(std::get<WebAuthError>(result));
    expired().reset();
    auto done = ended.done;
    if (late) expired() = std::move(ended);
    done(std::move(result));
}

// Compares without stopping at the first difference, so that the time taken tells nothing
// about how much of a guess was right. The length is no secret.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of the query's one "state" parameter; none when there is no query, or it holds no
// state, or more than one.
std::optional<std::string_view> state_of(std::string_view url) {
    const auto question = url.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(question + 1);
    query = query.substr(0, query.find('#'));
    std::optional<std::string_view> found;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view param = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = param.find('=');
        if (param.substr(0, eq) != "state") continue;
        if (found) return std::nullopt;
        found = eq == std::string_view::npos ? std::string_view() : param.substr(eq + 1);
    }
    return found;
}

bool refuse(std::string_view reason) {
    // Never the URL: it may hold a session token.
    core_log::warn(kTarget, "sign-in callback refused", {{"reason", std::string(reason)}});
    return false;
}

void desktop_check(QObject* context, std::function<void(bool)> done) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // Without the desktop's tool nothing can be told: the attempt goes ahead.
    if (program.isEmpty()) return done(true);
    auto* process = new QProcess(context);
    auto answered = std::make_shared<bool>(false);
    auto answer = [process, answered, done](bool installed) {
        if (*answered) return;
        *answered = true;
        process->deleteLater();
        done(installed);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int code, QProcess::ExitStatus status) {
                         const auto id = process->readAllStandardOutput().trimmed();
                         if (status != QProcess::NormalExit || code != 0) return answer(true);
                         answer(id.toStdString() == kDesktopId);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, answer](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) return answer(true);
                         if (error == QProcess::Timedout) {
                             process->kill();
                             answer(true);
                         }
                     });
    QTimer::singleShot(kHandlerCheckMs, process, [process, answer] {
        process->kill();
        answer(true);
    });
    process->start(program, {QStringLiteral("query"), QStringLiteral("default"),
                             QStringLiteral("x-scheme-handler/tamsel")});
}

}  // namespace

std::string new_state() {
    std::array<unsigned char, kStateBytes> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (const unsigned char b : bytes) {
        bits = (bits << 8) | b;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += kAlphabet[(bits >> held) & 0x3f];
        }
    }
    if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3f];
    return out;
}

std::optional<std::string> start(std::string_view url, std::string state, QWidget* window,
                                 std::function<void(Result)> done,
                                 std::chrono::milliseconds expiry) {
    if (!qApp || QThread::currentThread() != qApp->thread()) return "not on the main thread";
    if (!window) return "no window";
    const QUrl parsed(QString::fromUtf8(url.data(), static_cast<int>(url.size())),
                      QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != "https" && parsed.scheme() != "http") ||
        parsed.host().isEmpty() || state.empty())
        return "bad sign-in address";
    if (!desktop::open_url(url)) return "the sign-in sheet didn't open";
    finish(WebAuthError{Cancelled{}});
    // A late answer to an earlier attempt is no longer worth telling.
    expired().reset();
    auto* timer = new QTimer(qApp);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, [] { finish(WebAuthError{Expired{}}); });
    timer->start(expiry);
    pending() = Pending{std::move(state), std::move(done), timer};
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
    const auto state = state_of(url);
    if (!state || state->empty()) return refuse("no state");
    if (pending() && same_secret(*state, pending()->state)) {
        finish(std::string(url));
        return true;
    }
    if (expired() && same_secret(*state, expired()->state)) {
        auto late = std::move(*expired());
        expired().reset();
        refuse("late");
        late.done(WebAuthError{Expired{}});
        return false;
    }
    return refuse(pending() ? "wrong state" : "no attempt");
}

void cancel() {
    finish(WebAuthError{Cancelled{}});
}

void check_handler(QObject* context, std::function<void(bool)> done) {
    QPointer<QObject> alive(context);
    auto answer = [alive, done = std::move(done)](bool installed) {
        if (alive) done(installed);
    };
    if (handler_check()) return handler_check()(std::move(answer));
    desktop_check(context, std::move(answer));
}

void set_handler_check(HandlerCheck check) {
    handler_check() = std::move(check);
}

}  // namespace tamsel::platform::web_auth
