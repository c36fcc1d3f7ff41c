#pragma once

// The settings window's view. For now it holds the signed-in user's name and status and the
// sign-out control; the preference rows come later.

#include <optional>

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "tamsel_core/client/client.hpp"

namespace tamsel::ui::settings {

inline constexpr int kWidth = 760;
inline constexpr int kHeight = 540;

class Settings : public QWidget {
    Q_OBJECT
  public:
    // The inputs hold the user's name and status when the engine's store knows the user.
    explicit Settings(std::optional<tamsel_core::client::Client> client, QWidget* parent = nullptr);

    QLineEdit* name_input() const { return name_; }
    QLineEdit* status_input() const { return status_; }
    QPushButton* sign_out_button() const { return sign_out_; }

  private:
    std::optional<tamsel_core::client::Client> client_;
    QLineEdit* name_;
    QLineEdit* status_;
    QPushButton* sign_out_;
};

}  // namespace tamsel::ui::settings
