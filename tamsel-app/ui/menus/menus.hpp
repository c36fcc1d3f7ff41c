#pragma once

// The application menus on the main window's menu bar. They follow one fact, whether an account
// runs, and are rebuilt from scratch whenever it changes. Every entry dispatches a named action
// through the key map; the keys beside the entries are display text taken from the bindings.

#include <string_view>
#include <vector>

class QMenuBar;
class QWidget;

namespace tamsel::ui {
class KeyMap;
}

namespace tamsel::ui::menus {

struct Entry {
    std::string_view title;  // empty: a separator
    std::string_view action;
};

struct Menu {
    std::string_view title;
    std::vector<Entry> entries;
};

// "Tamsel", "File", "Edit", "Go", "Conversation", "Window"; signed out only "Tamsel" (from
// "Settings…" down), "Edit" and "Window".
std::vector<Menu> application_menus(bool signed_in);

// Replaces the bar's menus. A chosen entry runs its action through `keys` on the next turn of
// the event loop, once the menu has closed; without a key map entries do nothing.
void fill(QMenuBar& bar, const std::vector<Menu>& menus, KeyMap* keys);

// The window's menu bar, made on first use: a QMainWindow's own, else the top of the window's
// layout, else a bar along the window's top edge.
QMenuBar& bar_of(QWidget& window);

// The text-editing actions of the Edit menu ("input::Undo", "input::Redo", "input::Cut",
// "input::Copy", "input::Paste", "input::SelectAll"): each acts on the focused text input and
// does nothing when the focus is elsewhere.
void register_edit_actions(KeyMap& keys);

}  // namespace tamsel::ui::menus
