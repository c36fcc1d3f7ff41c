#pragma once

// The sign-in window's view: the brand, an optional message (such as why the user was signed
// out), and the server address and e-mail fields. The steps behind "Continue" come later.

#include <optional>
#include <string>
#include <string_view>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace tamsel::ui::onboarding {

inline constexpr int kWidth = 460;
inline constexpr int kHeight = 640;

// A base URL as people read it: without its leading "https://" and "http://".
std::string host(std::string_view server);

class Onboarding : public QWidget {
    Q_OBJECT
  public:
    explicit Onboarding(std::optional<std::string> message, QWidget* parent = nullptr);

    // A sign-in link's server and address; ignored while a request runs.
    void prefill(const std::string& server, const std::optional<std::string>& address);

    QString message() const { return notice_->isVisible() ? notice_->text() : QString(); }
    QLineEdit* server_input() const { return server_; }
    QLineEdit* email_input() const { return email_; }

  private:
    QLabel* notice_;
    QLineEdit* server_;
    QLineEdit* email_;
    bool busy_ = false;
};

// Opens and shows the sign-in window (460 × 640, "Sign in to Tamsel"); it deletes itself when
// closed.
Onboarding* open(std::optional<std::string> message);

}  // namespace tamsel::ui::onboarding
