#pragma once

// The one key dispatcher of the application: bindings of keystrokes to named actions, resolved
// against the key contexts around the focused widget. Menus show the keys as text only; no
// QShortcut is used anywhere.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QKeyCombination>
#include <QObject>
#include <QPointer>
#include <QString>

class QKeyEvent;
class QWidget;

namespace tamsel::ui {

// The dynamic property by which a view declares its key context on its root widget
// ("Home", "Search", "Directory", "CommandBar"). Text inputs (QLineEdit, QTextEdit,
// QPlainTextEdit) are in the context "Input" without it.
inline constexpr const char* kKeyContextProperty = "tamselKeyContext";
inline constexpr std::string_view kInputContext = "Input";
// Set true on a widget while a menu of its own shows (a composer's mention or emoji menu):
// Escape, Up, Down, Enter and Tab then go to that widget whatever the modifiers, before any
// window key.
inline constexpr const char* kMenuOpenProperty = "tamselMenuOpen";

struct Binding {
    std::string_view keystroke;  // "shift-cmd-l": modifiers joined to the key by "-"
    std::string_view action;     // "tamsel::BrowseChannels"
    std::string_view context;    // empty: applies wherever the focus is
};

// The application's own keys, none with a context: quit, hide, minimise, close window, sign
// out, settings.
std::span<const Binding> application_bindings();
// The main window's 64: each window action with a key twice (no context and "Input"), then
// the keys of the home list, the search view, the directory and the command bar.
std::span<const Binding> window_bindings();

// "shift-cmd-l" as Ctrl+Shift+L; "cmd" and "control" are both Ctrl. None for text that is not
// a keystroke.
std::optional<QKeyCombination> parse_keystroke(std::string_view text);
// The keystroke of a key event, with the keypad's Enter as Return and Backtab as Shift+Tab.
QKeyCombination keystroke_of(const QKeyEvent& event);
// The text a menu shows for a keystroke: "Ctrl+K", "Ctrl+Shift+L", "Shift+Esc".
QString keycap(QKeyCombination keys);

// How far a key moves the command bar's selection: Down +1, Up -1, else 0. The Ctrl+N/J/P/K
// steps of other platforms are left out, since here they are the window's Ctrl keys (Ctrl+K
// closes the bar, Ctrl+N starts a message).
int command_bar_step(QKeyCombination keys);

// The key contexts of `focus` and its ancestors, innermost first.
std::vector<std::string> key_contexts(const QWidget* focus);

class KeyMap final : public QObject {
    Q_OBJECT

  public:
    // Listens to every key of the application while it lives.
    explicit KeyMap(QObject* parent = nullptr);
    ~KeyMap() override;

    // Adds a binding; false (and nothing bound) when the keystroke cannot be read.
    bool bind(std::string_view keystroke, std::string_view action, std::string_view context = {});
    bool bind(std::span<const Binding> bindings);

    // The handler of an action, replacing an earlier one. With an owner, the handler goes when
    // the owner is destroyed.
    void register_action(std::string name, std::function<void()> handler, QObject* owner = nullptr);
    // A handler of one window's own action: keys reach it only while the focus is inside
    // `window` (elsewhere they go on to the focused widget); dispatch by name always runs it.
    // It goes with the window.
    void register_window_action(std::string name, std::function<void()> handler, QWidget* window);
    void unregister_action(std::string_view name);
    // Runs the action's handler (menus, the tray, the command bar); false for a name without
    // one, which is only logged at debug level.
    bool dispatch(std::string_view name);

    // The action the key runs with the focus at `focus`: bindings of the focus's contexts,
    // innermost first, then the bindings without a context; only actions with a handler.
    std::optional<std::string> resolve(QKeyCombination keys, const QWidget* focus) const;
    // The keycap of the action's first binding without a context (menus); empty when none.
    QString keycap_for(std::string_view action) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Entry {
        QKeyCombination keys;
        std::string action;
        std::string context;
    };
    struct Handler {
        std::function<void()> run;
        QPointer<QObject> owner;
        bool owned = false;
        QPointer<QWidget> window;
        bool scoped = false;
    };

    bool handled(std::string_view action) const;
    // Whether a key pressed with the focus at `focus` reaches the action's handler.
    bool handled_at(std::string_view action, const QWidget* focus) const;

    std::vector<Entry> bindings_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace tamsel::ui
