#pragma once

// The main window of the running account. It owns the account's Session and, on every
// changed() of it, lays out from left to right the sidebar, the list column (directory, else
// search, else the home lists), the main pane and the 380 px side panel (the thread, else the
// details), then the incoming-huddle banner and, over everything, the open overlay on its
// scrim. It keeps no navigation state of its own: the Session's fields decide what it shows,
// and its actions go to the Session.

#include <memory>

#include <QPointer>
#include <QWidget>

#include "session/session.hpp"
#include "tamsel_core/client/client.hpp"

class QHBoxLayout;

namespace tamsel::ui::overlay {
class Host;
}
namespace tamsel::ui::huddle {
class RingBanner;
}
namespace tamsel::ui::stage {
class StageView;
}

namespace tamsel::ui::shell {

inline constexpr int kMainWidth = 1280;
inline constexpr int kMainHeight = 800;
inline constexpr int kMinWidth = 760;
inline constexpr int kMinHeight = 520;
inline constexpr int kSidePanelWidth = 380;
// The list column of a view that does not fix its own width.
inline constexpr int kListWidth = 360;

// What the main pane shows.
enum class Pane {
    View,     // a view's widget: the conversation, or the thread opened from a list
    Empty,    // the home lists with nothing opened: "Pick something from the list"
    Waiting,  // no conversation to show yet: "Connecting…"
    Stage,    // the huddle stage
    None,     // the directory's page: the list column takes the width
};

// The layout rules over the Session's record.
struct Layout {
    QWidget* list = nullptr;
    Pane pane = Pane::Waiting;
    QWidget* main = nullptr;  // with Pane::View
    QWidget* side = nullptr;
};
Layout layout_of(const session::Session& session);

class Slot;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    // `hooks` are the Session's (its defaults are the program's).
    MainWindow(const tamsel_core::client::Client& client,
               std::unique_ptr<session::ViewFactory> factory, QWidget* parent = nullptr,
               session::Hooks hooks = {});
    ~MainWindow() override;

    session::Session& session() const { return *session_; }
    // What is shown now (null where nothing is).
    QWidget* list_view() const;
    QWidget* main_view() const;
    QWidget* side_view() const;
    Pane pane() const { return shown_.pane; }
    overlay::Host& overlay_host() const { return *host_; }
    huddle::RingBanner& ring_banner() const { return *banner_; }
    stage::StageView& stage_view() const { return *stage_; }

  protected:
    // Closing always succeeds; the application then forgets the window.
    void closeEvent(QCloseEvent* event) override;

  private:
    void render();

    session::Session* session_;
    QWidget* sidebar_ = nullptr;
    Slot* list_;
    Slot* main_;
    Slot* side_;
    QWidget* empty_;
    QWidget* waiting_;
    stage::StageView* stage_;
    QHBoxLayout* row_;
    huddle::RingBanner* banner_;
    overlay::Host* host_;
    Layout shown_;
};

// The Session of a main window; null for any other window (the application's actions reach the
// session through it).
session::Session* session_of(QWidget* window);

// Opens and shows the window with the views `views` makes (the program's, app/view_factory.hpp);
// it deletes itself when closed. While the application global is installed, its links to the
// session (message links, actions) go to this window's Session and the window's actions get
// their handlers.
QWidget* open_main_window(const tamsel_core::client::Client& client,
                          std::unique_ptr<session::ViewFactory> views);

}  // namespace tamsel::ui::shell
