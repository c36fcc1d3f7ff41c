#pragma once

// The main window's sidebar column, drawn from the session's record and the Store.

class QWidget;

namespace tamsel::session {
class Session;
}

namespace tamsel::ui::sidebar {

// The sidebar for the window's session; `parent` owns it. It follows the session's changed().
QWidget* make_sidebar(session::Session& session, QWidget* parent);

}  // namespace tamsel::ui::sidebar
