#include "shots/onboarding_shots.hpp"

#include "platform/desktop.hpp"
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

}  // namespace onboarding_shots_file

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
             auto w = at_sign_in(true);
             w->single_sign_on();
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
             w->checked(kServer, ServerInfo{true, "", std::nullopt});
             w->workspace_input()->setText("Northwind");
             return std::unique_ptr<QWidget>(std::move(w));
         }},
        {"sign-in-check-email",
         [] {
             auto w = at_sign_in(true);
             w->go(ob::kCheckEmailStep);
             return std::unique_ptr<QWidget>(std::move(w));
         }},
    };
}

}  // namespace tamsel::shots
