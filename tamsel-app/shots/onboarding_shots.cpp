/*
 * Makes the sign-in window's pictures by driving the real view into each state and leaving it
 * there. The list pairs a scene name with a function, and no window exists until that function is
 * called. Server answers are handed straight to checked() and error texts to fail(), so most
 * scenes need no network. The busy scene is the exception: it submits to a local socket that never
 * replies, which keeps the request pending.
 */
#include "shots/onboarding_shots.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "platform/desktop.hpp"
#include "platform/web_auth.hpp"
#include "ui/onboarding/onboarding.hpp"

namespace tamsel::shots {
namespace onboarding_shots_file {

namespace ob = ui::onboarding;
using tamsel_core::account::ServerInfo;

// The view at the window's size.
class Window : public ob::Onboarding {
  public:
    using Onboarding::Onboarding;
    QSize sizeHint() const override { return {ob::kWidth, ob::kHeight}; }
};

constexpr const char* kServer = "https://chat.northwind.test";

// Fills in the address and email, then passes checked() a ready answer, which takes the view past
// the server step. The label is present only when with_sso is set; without it the answer offers no
// single sign-on.
std::unique_ptr<Window> at_sign_in(bool with_sso) {
    auto w = std::make_unique<Window>(std::nullopt);
    w->server_input()->setText("chat.northwind.test");
    w->email_input()->setText("ana@northwind.test");
    w->checked(kServer,
               ServerInfo{false, "Northwind",
                          with_sso ? std::optional<std::string>("Sign in with Northwind ID")
                                   : std::nullopt});
    return w;
}

// A server on this computer that takes connections and never answers, for as long as the
// program runs; none when no socket could be had.
std::optional<std::string> silent_server() {
    // The lambda runs once, on the first call, and its result is kept, a failure included. On
    // success the descriptor is deliberately left open, since closing it would end the listening.
    static const std::optional<std::string> address = []() -> std::optional<std::string> {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        // The port stays zero, which asks the system for a free one, so the scene can't clash with
        // a port already in use.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        // The order is fixed: the port is known only after bind, and getsockname then writes it
        // back into the same structure. Nothing calls accept; the system completes connections
        // into the backlog by itself, so a client connects and then waits for a reply.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return std::nullopt;
        // The port comes back in network byte order and has to be converted before it is printed.
        return "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    }();
    return address;
}

}  // namespace onboarding_shots_file

// The names are string literals and need no owner. Each call of a function builds a new window,
// which belongs to the caller.
std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> onboarding_scenes() {
    using namespace onboarding_shots_file;
    return {
        {"sign-in-server",
         [] {
             auto w = std::make_unique<Window>(std::nullopt);
             w->server_input()->setText("chat.northwind.test");
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"sign-in-notice",
         [] {
             auto w = std::make_unique<Window>(
                 "You were signed out of this computer. Sign in again to continue.");
             w->fail("Can't reach chat.northwind.test. Check the address and your connection.");
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"sign-in-password", [] { return std::unique_ptr<QWidget>(at_sign_in(true)); }},
        {"sign-in-waiting",
         [] {
             // The browser is not opened for the picture.
             platform::desktop::set_handler(
                 [](platform::desktop::Request, const QUrl&) { return true; });
             // Answers the check at once with yes. Both handlers must be in place before
             // single_sign_on() runs, or it would reach the real desktop.
             platform::web_auth::set_handler_check([](auto done) { done(true); });
             auto w = at_sign_in(true);
             w->single_sign_on();
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"sign-in-busy",
         [] {
             auto w = std::make_unique<Window>(std::nullopt);
             w->email_input()->setText("ana@northwind.test");
             w->password_input()->setText("hunter2");
             // Without a socket the scene is still returned, but nothing is checked or submitted.
             if (auto server = silent_server()) {
                 w->checked(*server, ServerInfo{false, "Northwind", std::nullopt});
                 // Set before submit() and far longer than taking a picture needs, so the request
                 // doesn't time out and turn the busy state into an error.
                 w->call_deadline = std::chrono::hours(1);
                 w->submit();
             }
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"sign-in-error",
         [] {
             auto w = at_sign_in(false);
             w->password_input()->setText("hunter2");
             w->fail("Wrong email or password.");
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"sign-in-set-up",
         [] {
             auto w = std::make_unique<Window>(std::nullopt);
             // The leading true is what sets this answer apart from the other scenes' and leads to
             // the set-up step; the workspace has no name yet, so it is typed in below.
             w->checked(kServer, ServerInfo{true, "", std::nullopt});
             w->workspace_input()->setText("Northwind");
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"sign-in-check-email",
         [] {
             auto w = at_sign_in(true);
             // Jumps straight to the step from a finished sign-in step.
             w->go(ob::kCheckEmailStep);
             return std::unique_ptr<QWidget>(std::move(w));
         }},
    };
}

}  // namespace tamsel::shots
