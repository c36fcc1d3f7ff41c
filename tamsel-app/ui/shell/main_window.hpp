#pragma once

// The main window of the running account: it owns the account's Session and shows the view the
// Session's fields name, the conversation, home lists, search or directory in the main area and
// the thread or details panel beside it. The window shell's own layout replaces this later.

#include <memory>

#include <QWidget>

#include "session/session.hpp"
#include "tamsel_core/client/client.hpp"

class QStackedWidget;

namespace tamsel::ui::shell {

inline constexpr int kMainWidth = 1280;
inline constexpr int kMainHeight = 800;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow(const tamsel_core::client::Client& client,
               std::unique_ptr<session::ViewFactory> factory, QWidget* parent = nullptr);

    session::Session& session() const { return *session_; }
    // The widgets shown now; null when the area is empty.
    QWidget* main_view() const;
    QWidget* side_view() const;

  private:
    void render();

    session::Session* session_;
    QStackedWidget* main_;
    QStackedWidget* side_;
};

// The Session of a main window; null for any other window (the application's actions reach the
// session through it).
session::Session* session_of(QWidget* window);

// Opens and shows the window with the stub views; it deletes itself when closed. While the
// application global is installed its message-link hook goes to this window's Session.
QWidget* open_main_window(const tamsel_core::client::Client& client);

}  // namespace tamsel::ui::shell
