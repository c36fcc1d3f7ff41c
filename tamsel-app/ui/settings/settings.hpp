#pragma once

// The settings window's view. For now it holds the signed-in user's name and status, saved on
// Enter or when the field loses the focus, the sign-out control and the note of the last save;
// signed out, none of them shows. The preference rows come later.

#include <optional>

#include <QLabel>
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
    ~Settings() override;

    QLineEdit* name_input() const { return name_; }
    QLineEdit* status_input() const { return status_; }
    QPushButton* sign_out_button() const { return sign_out_; }
    // "Saved" or "Couldn't save" after a save, empty again once either input changes.
    QLabel* note() const { return note_; }

  private:
    void save_profile(bool is_name);

    std::optional<tamsel_core::client::Client> client_;
    QLineEdit* name_;
    QLineEdit* status_;
    QPushButton* sign_out_;
    QLabel* note_;
};

}  // namespace tamsel::ui::settings
