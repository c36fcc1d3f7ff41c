/*
 * Decides what to do with each URL the program is given. serve_urls takes URLs off the queue and
 * passes them to open_link, which tries the meanings in a fixed order: sign-on callback, sign-in
 * link, message link, web address. The first two return before the log call, so neither the
 * session nor an email address reaches the log. The window work goes through the application
 * global, so all of it except the queue's push callback belongs on the main thread.
 */
#include "app/links.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "app/app.hpp"
#include "platform/desktop.hpp"
#include "platform/web_auth.hpp"
#include "tamsel_core/log.hpp"
#include "ui/onboarding/onboarding.hpp"
#include "ui/permalink/permalink.hpp"

namespace tamsel::app {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kLinksTarget = "tamsel::app";
constexpr std::string_view kOwnScheme = "tamsel://";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first `email` value of a form-encoded query; an empty one counts as none.
std::optional<std::string> email_of(std::string_view query) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // The key is decoded as well as the value. In "x=1&email=a%40b" the first pair is skipped
        // and the second gives "a@b"; the first `email` decides, even when a later one has a
        // value.
        if (form_decoded(pair.substr(0, eq)) == "email") {
            auto value =
                eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
            if (value.empty()) return std::nullopt;
            return value;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

struct SignInLink {
    std::string server;
    std::optional<std::string> email;
};

std::optional<SignInLink> sign_in_link(std::string_view url) {
    if (!url.starts_with(kOwnScheme)) return std::nullopt;
    auto rest = url.substr(kOwnScheme.size());
    const auto slash = rest.find('/');
    // Both the host and the slash after it are required, so a link without a path or with an empty
    // host is no sign-in link.
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const auto host = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
    const auto question = rest.find('?');
    const auto path = ui::permalink::trim_trailing_slashes(rest.substr(0, question));
    if (path != "signin") return std::nullopt;
    const auto query =
        question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
    return SignInLink{std::string(host), email_of(query)};
}

void open_sign_in_link(const SignInLink& link) {
    auto& g = global();
    // Someone already signed in only gets the main window brought forward; the server and email of
    // the link are not used.
    if (g.client) {
        if (!open_window(g.main_window)) open_main();
        activate(g.main_window);
        return;
    }
    // The sign-in window has to be there before it can be filled, so the fields are set only if
    // the window can be found afterwards.
    open_onboarding(std::nullopt);
    if (open_window(g.sign_in_window)) open_sign_in(link.server, link.email);
}

std::string debug_text(const std::optional<ui::permalink::Permalink>& link) {
    if (!link) return "none";
    std::string text = link->channel.to_string() + "/" + std::to_string(link->seq);
    if (link->thread) text += " thread=" + link->thread->to_string();
    return text;
}

// Runs in a later turn of the event loop than open_link, so the client and the windows are looked
// at afresh here.
void go_to(const ui::permalink::Permalink& link) {
    auto& g = global();
    if (!open_window(g.main_window)) {
        if (g.client) {
            open_main();
        } else {
            open_onboarding(std::nullopt);
        }
    }
    // Looked up again because the branch above may have just opened it. With no main window, or no
    // go_to handler set, the link is dropped.
    auto* window = open_window(g.main_window);
    if (!window || !g.go_to) return;
    activate(window);
    g.go_to(link);
}

}  // namespace

std::string form_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // Only a literal plus becomes a space; an escaped one, "%2B", is decoded below and
            // stays a plus.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // For "%40" this is 4 * 16 + 0 = 64, the "@"; the loop then skips both digits. The
            // bytes are not checked for UTF-8.
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

LoggedParts logged_parts(std::string_view url) {
    LoggedParts parts;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        const auto colon = url.find(':');
        parts.scheme = std::string(url.substr(0, colon));
        return parts;
    }
    parts.scheme = std::string(url.substr(0, scheme_end));
    auto rest = url.substr(scheme_end + 3);
    // Cut before the slash and the "@" are searched for, so that neither is picked up from the
    // query: "u:p@h/x?k=a@b" gives the host "h" and the path "/x".
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    parts.host = std::string(authority);
    if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));
    return parts;
}

void open_link(std::string_view url) {
    if (url.size() > UrlQueue::kMaxUrlBytes) return;
    // The single sign-on callback carries the session: it is no link, and is never logged.
    if (platform::web_auth::is_callback(url)) {
        platform::web_auth::complete(url);
        return;
    }
    if (auto link = sign_in_link(url)) {
        open_sign_in_link(*link);
        return;
    }
    auto& g = global();
    std::optional<ui::permalink::Permalink> message;
    // Without a client there is no server to compare with, so a message link is then treated like
    // any other web link.
    if (g.client) message = ui::permalink::parse(url, g.client->server());
    const auto parts = logged_parts(url);
    core_log::debug(kLinksTarget, "open link",
                    {{"scheme", parts.scheme},
                     {"host", parts.host},
                     {"path", parts.path},
                     {"link", debug_text(message)}});
    if (message) {
        // After the current update, as a click that opened the link may still be running.
        QTimer::singleShot(0, qApp, [link = *message] { go_to(link); });
        return;
    }
    if (url.starts_with("https://") || url.starts_with("http://")) platform::desktop::open_url(url);
}

void serve_urls(const std::shared_ptr<UrlQueue>& queue) {
    // The queue is given a callback that refers back to it; a shared pointer in there would let
    // the queue keep itself alive.
    std::weak_ptr<UrlQueue> weak = queue;
    auto drain = [weak] {
        while (auto q = weak.lock()) {
            auto url = q->pop();
            if (!url) return;
            open_link(*url);
        }
    };
    // The callback only posts the work to the application's thread, whichever thread pushes. A
    // posted drain that finds the queue already empty just returns.
    queue->on_push([drain] {
        if (auto* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, drain, Qt::QueuedConnection);
    });
    // Takes the URLs queued before the callback was set. Doing this after on_push leaves no gap in
    // which a push goes unnoticed.
    drain();
}

}  // namespace tamsel::app
