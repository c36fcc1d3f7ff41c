#pragma once

// The sign-in window's view: one card whose content follows a step. Step 0 asks for the
// server's address and checks it; step 1 signs in with a password or single sign-on; step 2
// sets a new workspace up; step 3 confirms a password-reset request. A successful sign-in is
// stored (unless TAMSEL_SIGN_IN is set) and handed to the application's start, which closes
// this window. Main thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "platform/keychain.hpp"
#include "platform/web_auth.hpp"
#include "tamsel_core/account.hpp"
#include "ui/onboarding/address.hpp"
#include "ui/onboarding/controls.hpp"

namespace tamsel::ui::onboarding {

inline constexpr int kWidth = 460;
inline constexpr int kHeight = 640;

inline constexpr std::uint8_t kServerStep = 0;
inline constexpr std::uint8_t kSignInStep = 1;
inline constexpr std::uint8_t kSetUpStep = 2;
inline constexpr std::uint8_t kCheckEmailStep = 3;

inline constexpr std::string_view kEnterEmailAndPassword = "Enter your email and password.";
inline constexpr std::string_view kFillEveryField = "Fill in every field to set up the workspace.";
inline constexpr std::string_view kEnterEmailFirst =
    "Enter your email, then choose \u201cForgot password?\u201d.";
inline constexpr std::string_view kNoAnswer = "The server didn't answer. Try again in a moment.";
inline constexpr std::string_view kTookTooLong = "Single sign-on took too long. Try again.";
inline constexpr std::string_view kSignOnNeedsInstall =
    "Single sign-on needs Tamsel set up to open tamsel:// links: run scripts/install-desktop "
    "and try again.";
// The most any account call of the window may take, however the server sends its bytes.
inline constexpr std::chrono::milliseconds kCallDeadline = std::chrono::seconds(30);

// What ends a running account call before its answer: its deadline, or the window's "Cancel".
struct CallStop;

class Onboarding : public QWidget {
    Q_OBJECT
  public:
    explicit Onboarding(std::optional<std::string> message, QWidget* parent = nullptr);

    // A sign-in link's server and address: fills the inputs and checks the server, whatever
    // step shows; ignored while a request runs.
    void prefill(const std::string& server, const std::optional<std::string>& address);
    // Shows the step with the focus where typing goes on, without an error line.
    void go(std::uint8_t step);
    // The primary button and Enter in any input.
    void submit();
    // Ends the running operation with the error line.
    void fail(std::string text);
    // The input's text without white space at its ends.
    std::string value(const QLineEdit* input) const;

    // The server operations; each sets `busy` before its request leaves.
    void check_server();
    void sign_in(std::string email, std::string password);
    void set_up(std::string workspace, std::string name, std::string email, std::string password);
    void forgot_password();
    void single_sign_on();
    // Gives up the web sign-in that is waiting for its callback.
    void cancel_sign_on();
    // "Cancel" while busy: ends the running call or web sign-in, and the step shows again as
    // it was, without a message.
    void cancel();
    // Whether "Cancel" can end what runs now.
    bool cancellable() const;
    // A successful server check: the base URL and what the server said about itself.
    void checked(std::string base, tamsel_core::account::ServerInfo info);

    std::uint8_t step() const { return step_; }
    bool busy() const { return busy_; }
    bool signing_on() const { return signing_on_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::string& server() const { return server_; }
    const std::optional<tamsel_core::account::ServerInfo>& info() const { return info_; }
    // The notice as shown; empty when there is none or the step hides it.
    QString message() const;
    QString title() const { return title_->text(); }
    // On the sign-in step: the server as shown before its "Change" link.
    QString subtitle() const;

    QLineEdit* server_input() const { return server_input_; }
    QLineEdit* workspace_input() const { return workspace_input_; }
    QLineEdit* name_input() const { return name_input_; }
    QLineEdit* email_input() const { return email_input_; }
    QLineEdit* password_input() const { return password_input_; }
    WideButton* primary() const { return primary_; }
    WideButton* sso_button() const { return sso_; }
    TextLink* change_link() const { return change_; }
    TextLink* forgot_link() const { return forgot_; }
    TextLink* cancel_link() const { return cancel_; }

    // How long a web sign-in waits for its callback.
    std::chrono::milliseconds sign_on_expiry = platform::web_auth::kExpiry;
    // How long each account call may take in all.
    std::chrono::milliseconds call_deadline = kCallDeadline;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void edited();
    void focus_card();
    void recolour();
    void refresh();
    void signed_on(platform::web_auth::Result result);
    // The completion of a sign-in: stored, then the account starts.
    void run(std::string token, const tamsel_proto::model::User& user);
    void start_account(platform::keychain::StoredSession stored);
    // The web sign-in itself, once the desktop is known to hand its callback back.
    void open_sign_on();
    // Runs an account call on the network runtime within `call_deadline`; `done` gets its
    // result on the UI thread unless "Cancel" ended it first.
    template <class T, class Done>
    void call(tamsel_core::account::Reply<T> reply, Done done);
    tamsel_core::Options options() const;

    std::string server_;
    std::optional<tamsel_core::account::ServerInfo> info_;
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    QLineEdit* server_input_;
    QLineEdit* workspace_input_;
    QLineEdit* name_input_;
    QLineEdit* email_input_;
    QLineEdit* password_input_;
    bool busy_ = false;
    std::uint8_t step_ = kServerStep;
    bool signing_on_ = false;
    // The running account call; its number tells a cancelled call's late result.
    std::shared_ptr<CallStop> stop_;
    std::uint64_t calls_ = 0;

    QLabel* title_;
    QLabel* subtitle_;
    QWidget* server_row_;
    QLabel* server_shown_;
    TextLink* change_;
    QLabel* notice_box_;
    QWidget* fields_[5];
    QLabel* error_line_;
    WideButton* primary_;
    WideButton* sso_;
    TextLink* forgot_;
    TextLink* cancel_;
};

// Opens and shows the sign-in window (460 × 640, "Sign in to Tamsel"); it deletes itself when
// closed.
Onboarding* open(std::optional<std::string> message);

}  // namespace tamsel::ui::onboarding
