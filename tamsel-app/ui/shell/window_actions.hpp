#pragma once

// The main window's 27 actions ("tamsel::ToggleCommandBar" …): what each asks of the window's
// Session. Their keys are the key map's window bindings; the menus and the command bar reach
// them by name.

#include <array>
#include <string_view>

class QWidget;

namespace tamsel::session {
class Session;
}

namespace tamsel::ui {
class KeyMap;
}

namespace tamsel::ui::shell {

struct WindowAction {
    std::string_view name;
    void (*run)(session::Session& session);
};

// In the order their handlers are attached.
const std::array<WindowAction, 27>& window_actions();

// Back and Forward. While the home lists, search or the directory fill the main area, either
// first leaves that view for the conversation at the current place in the history (the place
// does not move); otherwise it moves one place in the history, where there is one.
void back(session::Session& session);
void forward(session::Session& session);
// Opens search over every conversation with an empty query, or, when search is shown,
// focuses its query with the whole text selected.
void find_everywhere(session::Session& session);

// Registers the handlers for `window`, whose Session `session_of` gives (none: nothing runs).
// Keys reach them only while the focus is in that window; the handlers go with it.
void register_window_actions(KeyMap& keys, QWidget* window,
                             session::Session* (*session_of)(QWidget*));

}  // namespace tamsel::ui::shell
