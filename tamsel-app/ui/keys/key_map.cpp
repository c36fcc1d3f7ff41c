/*
 * Turns key events anywhere in the application into named actions. An event filter normalises the
 * key, resolve() looks for a binding from the focused widget's contexts outwards, and dispatch()
 * runs the handler. Bindings and handlers meet only through the action's name, so either may be
 * registered first. A binding whose action has no handler for the focus is passed over, and a key
 * that finds none goes on to the widget. The tables are plain data and take effect once they are
 * handed to bind().
 */
#include "ui/keys/key_map.hpp"

#include <array>
#include <utility>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVariant>
#include <QWidget>

#include "tamsel_core/log.hpp"
#include "ui/shell/bind_keys.hpp"

namespace tamsel::ui {
namespace {

namespace core_log = tamsel_core::log;
constexpr std::string_view kTarget = "tamsel::ui::keys";

// Hiding other applications is not the application's to do on this desktop: Alt+Ctrl+H stays
// unbound.
constexpr std::array<Binding, 6> kApplicationKeys = {{
    {"cmd-q", "tamsel::Quit", {}},
    {"cmd-h", "tamsel::Hide", {}},
    {"cmd-m", "tamsel::Minimize", {}},
    {"cmd-w", "tamsel::CloseWindow", {}},
    {"shift-cmd-q", "tamsel::SignOut", {}},
    {"cmd-,", "tamsel::OpenSettings", {}},
}};

// Window actions work everywhere in the window, inside text inputs too: each is bound with no
// context and again in "Input".
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kWindowKeys = {{
    {"cmd-k", "tamsel::ToggleCommandBar"},
    {"cmd-t", "tamsel::ToggleCommandBar"},
    {"shift-cmd-l", "tamsel::BrowseChannels"},
    {"cmd-n", "tamsel::NewMessage"},
    {"alt-up", "tamsel::PreviousChannel"},
    {"alt-down", "tamsel::NextChannel"},
    {"shift-alt-up", "tamsel::PreviousUnread"},
    {"shift-alt-down", "tamsel::NextUnread"},
    {"cmd-[", "tamsel::Back"},
    {"cmd-]", "tamsel::Forward"},
    {"shift-cmd-h", "tamsel::StartHuddle"},
    {"shift-cmd-a", "tamsel::ToggleMute"},
    {"shift-cmd-v", "tamsel::ToggleCamera"},
    {"shift-cmd-s", "tamsel::ToggleShare"},
    {"shift-cmd-r", "tamsel::RaiseHand"},
    {"shift-cmd-i", "tamsel::ToggleDetails"},
    {"shift-escape", "tamsel::MarkAllRead"},
    {"cmd-1", "tamsel::GoInbox"},
    {"cmd-2", "tamsel::GoThreads"},
    {"cmd-3", "tamsel::GoLater"},
    {"cmd-4", "tamsel::GoDrafts"},
    {"cmd-5", "tamsel::GoPeople"},
    {"cmd-f", "tamsel::Find"},
    {"shift-cmd-f", "tamsel::FindEverywhere"},
}};

// These count only under a widget that declares the context, so the same key can stand for
// different actions: tab is listed for Search, Directory and CommandBar.
constexpr std::array<Binding, 16> kViewKeys = {{
    {"j", "home::Next", "Home"},
    {"down", "home::Next", "Home"},
    {"k", "home::Previous", "Home"},
    {"up", "home::Previous", "Home"},
    {"e", "home::Done", "Home"},
    {"u", "home::ToggleRead", "Home"},
    {"l", "home::Later", "Home"},
    {"enter", "home::Open", "Home"},
    {"cmd-z", "home::Undo", "Home"},
    {"backspace", "home::Remove", "Home"},
    {"tab", "search::Complete", "Search"},
    {"shift-tab", "search::CompleteBack", "Search"},
    {"tab", "directory::SwitchTab", "Directory"},
    {"shift-tab", "directory::SwitchTab", "Directory"},
    {"tab", "command_bar::NextGroup", "CommandBar"},
    {"shift-tab", "command_bar::PreviousGroup", "CommandBar"},
}};

// Leaves out Qt's keypad modifier, so a keypad digit matches the same binding as the one in the
// main row. Meta is kept, though no name parses to it, so that Meta+Ctrl+K is not taken for
// Ctrl+K.
constexpr Qt::KeyboardModifiers kModifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

std::optional<Qt::Key> key_named(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        // Qt numbers its letter keys in a row, as it does the digits: 'c' is Key_A + 2. Capitals
        // are not accepted; Shift has to be spelled out as a modifier.
        if (c >= 'a' && c <= 'z') return Qt::Key(Qt::Key_A + (c - 'a'));
        if (c >= '0' && c <= '9') return Qt::Key(Qt::Key_0 + (c - '0'));
    }
    static constexpr std::pair<std::string_view, Qt::Key> kNames[] = {
        {"[", Qt::Key_BracketLeft},     {"]", Qt::Key_BracketRight},
        {",", Qt::Key_Comma},           {".", Qt::Key_Period},
        {"/", Qt::Key_Slash},           {";", Qt::Key_Semicolon},
        {"'", Qt::Key_Apostrophe},      {"\\", Qt::Key_Backslash},
        {"`", Qt::Key_QuoteLeft},       {"=", Qt::Key_Equal},
        {"-", Qt::Key_Minus},           {"up", Qt::Key_Up},
        {"down", Qt::Key_Down},         {"left", Qt::Key_Left},
        {"right", Qt::Key_Right},       {"escape", Qt::Key_Escape},
        {"enter", Qt::Key_Return},      {"tab", Qt::Key_Tab},
        {"space", Qt::Key_Space},       {"backspace", Qt::Key_Backspace},
        {"delete", Qt::Key_Delete},     {"home", Qt::Key_Home},
        {"end", Qt::Key_End},           {"pageup", Qt::Key_PageUp},
        {"pagedown", Qt::Key_PageDown},
    };
    for (const auto& [text, key] : kNames) {
        if (text == name) return key;
    }
    return std::nullopt;
}

std::optional<Qt::KeyboardModifier> modifier_named(std::string_view name) {
    // The design's "cmd" is Ctrl here, and so is its "control".
    if (name == "cmd" || name == "control" || name == "ctrl") return Qt::ControlModifier;
    if (name == "alt") return Qt::AltModifier;
    if (name == "shift") return Qt::ShiftModifier;
    return std::nullopt;
}

// Subclasses count as well, and a null widget is no text input.
bool is_text_input(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w);
}

}  // namespace

std::span<const Binding> application_bindings() {
    return kApplicationKeys;
}

std::span<const Binding> window_bindings() {
    // Built on the first call and kept for the life of the program, since the returned span points
    // into it.
    static const std::vector<Binding> all = [] {
        std::vector<Binding> out;
        for (const auto& [keys, action] : kWindowKeys) {
            for (const auto& b : shell::bind_keys::both(keys, action)) out.push_back(b);
        }
        out.insert(out.end(), kViewKeys.begin(), kViewKeys.end());
        return out;
    }();
    return all;
}

// Takes modifiers off the front, one per dash, and reads what is left as the key. "shift-cmd-h"
// gives Shift, then Ctrl, then H; "cmd--" gives Ctrl and leaves "-", the minus key. "cmd-" is not
// split, names no key and fails, as does an empty text.
std::optional<QKeyCombination> parse_keystroke(std::string_view text) {
    Qt::KeyboardModifiers modifiers;
    while (true) {
        const auto dash = text.find('-');
        // A dash at the very end, or standing alone, is the minus key.
        if (dash == std::string_view::npos || dash + 1 == text.size()) break;
        const auto modifier = modifier_named(text.substr(0, dash));
        // One unknown or repeated modifier spoils the whole keystroke. "cmd-ctrl-k" fails too, as
        // both names mean Ctrl.
        if (!modifier || modifiers.testFlag(*modifier)) return std::nullopt;
        modifiers |= *modifier;
        text.remove_prefix(dash + 1);
    }
    const auto key = key_named(text);
    if (!key) return std::nullopt;
    return QKeyCombination(modifiers, *key);
}

// Brings an event to the form parse_keystroke produces, because resolve() compares the two for
// equality.
QKeyCombination keystroke_of(const QKeyEvent& event) {
    Qt::KeyboardModifiers modifiers = event.modifiers() & kModifierMask;
    auto key = Qt::Key(event.key());
    // The keypad's Enter is a key of its own in Qt, while "enter" in a binding parses to Return.
    if (key == Qt::Key_Enter) key = Qt::Key_Return;
    // Qt reports Shift+Tab as Backtab, which would not match "shift-tab".
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        modifiers |= Qt::ShiftModifier;
    }
    return QKeyCombination(modifiers, key);
}

QString keycap(QKeyCombination keys) {
    return QKeySequence(keys).toString(QKeySequence::PortableText);
}

// Only the bare arrows step; with a modifier held the result is 0.
int command_bar_step(QKeyCombination keys) {
    if (keys == QKeyCombination(Qt::Key_Down)) return 1;
    if (keys == QKeyCombination(Qt::Key_Up)) return -1;
    return 0;
}

// Lists the contexts from the innermost out, the order in which resolve() tries them. A text input
// that also declares a context adds two, the input context first. The window's own declaration
// still counts, since the walk stops after it. Without a focus the list is empty.
std::vector<std::string> key_contexts(const QWidget* focus) {
    std::vector<std::string> contexts;
    for (const QWidget* w = focus; w; w = w->parentWidget()) {
        if (is_text_input(w)) contexts.emplace_back(kInputContext);
        const QVariant declared = w->property(kKeyContextProperty);
        if (declared.isValid()) {
            const QString name = declared.toString();
            // An empty name is left out because it stands for bindings without a context, which
            // are tried last.
            if (!name.isEmpty()) contexts.push_back(name.toStdString());
        }
        // The walk stays inside one window: a dialog's parent window is not around its focus.
        if (w->isWindow()) break;
    }
    return contexts;
}

KeyMap::KeyMap(QObject* parent) : QObject(parent) {
    // The filter needs an existing application object; a map made before it would not see any
    // keys.
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

KeyMap::~KeyMap() {
    // The application may already be gone when the map is destroyed.
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

// The action need not have a handler yet. Nothing is replaced: a second binding of the same keys
// in the same context is reached only where the first one's action is not handled.
bool KeyMap::bind(std::string_view keystroke, std::string_view action, std::string_view context) {
    const auto keys = parse_keystroke(keystroke);
    if (!keys) {
        core_log::warn(kTarget, "unreadable keystroke", {{"keys", keystroke}, {"action", action}});
        return false;
    }
    bindings_.push_back({*keys, std::string(action), std::string(context)});
    return true;
}

bool KeyMap::bind(std::span<const Binding> bindings) {
    bool all = true;
    // bind() stands before the && so that the remaining bindings are still added after one has
    // failed.
    for (const auto& b : bindings) all = bind(b.keystroke, b.action, b.context) && all;
    return all;
}

// A name has one handler, and registering it again replaces the earlier one, window-bound or not.
// `owned` records that an owner was given, so handled() can tell a handler whose owner is gone
// from one that never had any.
void KeyMap::register_action(std::string name, std::function<void()> handler, QObject* owner) {
    Handler h;
    h.run = std::move(handler);
    h.owner = owner;
    h.owned = owner != nullptr;
    handlers_[std::move(name)] = std::move(h);
}

void KeyMap::register_window_action(std::string name, std::function<void()> handler,
                                    QWidget* window) {
    Handler h;
    h.run = std::move(handler);
    h.owner = window;
    // Set even for a null window, so such a handler counts as absent instead of as one without an
    // owner.
    h.owned = true;
    h.window = window;
    h.scoped = true;
    handlers_[std::move(name)] = std::move(h);
}

void KeyMap::unregister_action(std::string_view name) {
    if (auto it = handlers_.find(name); it != handlers_.end()) handlers_.erase(it);
}

// False for an unknown name, an empty function or an owner that is gone; such entries stay in the
// map until replaced or unregistered.
bool KeyMap::handled(std::string_view action) const {
    const auto it = handlers_.find(action);
    return it != handlers_.end() && it->second.run && (!it->second.owned || it->second.owner);
}

bool KeyMap::handled_at(std::string_view action, const QWidget* focus) const {
    if (!handled(action)) return false;
    const auto& h = handlers_.find(action)->second;
    // Both sides are compared by their top-level window, so the widget given at registration may
    // be any one inside it. Without a focus, a window's action is not handled.
    return !h.scoped || (h.window && focus && focus->window() == h.window->window());
}

// Checks that a handler is there but not which window has the focus; the event filter settles that
// through resolve(). A direct call runs a window's action from anywhere.
bool KeyMap::dispatch(std::string_view name) {
    if (!handled(name)) {
        core_log::debug(kTarget, "no handler for the action", {{"action", name}});
        return false;
    }
    // A copy: the handler may replace or remove itself.
    const auto run = handlers_.find(name)->second.run;
    run();
    return true;
}

// The innermost context wins, and within one context the binding added first. A match that is not
// handled for this focus does not end the search: if search::Complete has no handler, tab is
// looked for further out and, if nothing is found there either, stays with the widget.
std::optional<std::string> KeyMap::resolve(QKeyCombination keys, const QWidget* focus) const {
    auto first_in = [&](std::string_view context) -> std::optional<std::string> {
        for (const auto& b : bindings_) {
            if (b.keys == keys && b.context == context && handled_at(b.action, focus))
                return b.action;
        }
        return std::nullopt;
    };
    for (const auto& context : key_contexts(focus)) {
        if (auto action = first_in(context)) return action;
    }
    return first_in({});
}

// Gives the first binding without a context: with the window table bound in order,
// tamsel::ToggleCommandBar shows Ctrl+K, not Ctrl+T. An action bound only in a view, such as
// home::Done, gives an empty string.
QString KeyMap::keycap_for(std::string_view action) const {
    for (const auto& b : bindings_) {
        if (b.action == action && b.context.empty()) return keycap(b.keys);
    }
    return {};
}

namespace {

// Whether the key belongs to a menu that shows in the focus's widget or one around it.
bool menu_key(const QKeyEvent& event, const QWidget* focus) {
    // Looks at the raw key, before keystroke_of folds it, so Enter and Backtab are listed next to
    // Return and Tab. Modifiers are not considered.
    switch (event.key()) {
        case Qt::Key_Escape:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            break;
        default:
            return false;
    }
    for (const QWidget* w = focus; w; w = w->parentWidget()) {
        if (w->property(kMenuOpenProperty).toBool()) return true;
        if (w->isWindow()) break;
    }
    return false;
}

}  // namespace

// Sees the events of the application's objects before they do; returning false lets an event go on
// untouched. Repeats are not told apart from first presses, so holding a bound key runs its action
// again and again.
bool KeyMap::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Qt hands a key to the window object before the focused widget; only the widget has contexts
    // to resolve.
    if (!widget) return false;
    // Asked before resolve(), or the "Home" bindings for up, down and enter would take the keys an
    // open menu needs.
    if (menu_key(*static_cast<QKeyEvent*>(event), widget)) return false;
    const auto action = resolve(keystroke_of(*static_cast<QKeyEvent*>(event)), widget);
    if (!action) return false;
    event->accept();
    // The override only claims the key, so that no widget or shortcut takes it; the press
    // that follows runs the action.
    if (type == QEvent::KeyPress) dispatch(*action);
    return true;
}

}  // namespace tamsel::ui
