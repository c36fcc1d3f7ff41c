/*
 * Describes the menus as data, turns them into Qt menus on a window's bar and carries out the
 * text-editing entries. The data goes from application_menus through fill into actions; choosing
 * one queues a dispatch on the key map, where register_edit_actions has put the handlers that act
 * on the focused input. One table of edit actions serves both those handlers and the key captions.
 * bar_of finds or makes the bar to hand to fill.
 */
#include "ui/menus/menus.hpp"

#include <array>
#include <string>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include "ui/keys/key_map.hpp"

namespace tamsel::ui::menus {
namespace {

constexpr const char* kBarName = "tamsel-menu-bar";

enum class Edit { Undo, Redo, Cut, Copy, Paste, SelectAll };

struct EditAction {
    std::string_view action;
    Edit edit;
    // The text inputs handle these keys themselves; the menu only names them.
    QKeySequence::StandardKey keys;
};

// The names must equal those in the Edit menu of application_menus, since they are matched as
// text. An edit entry missing here would take its caption from the key map and get no handler from
// register_edit_actions.
constexpr std::array<EditAction, 6> kEditActions = {{
    {"input::Undo", Edit::Undo, QKeySequence::Undo},
    {"input::Redo", Edit::Redo, QKeySequence::Redo},
    {"input::Cut", Edit::Cut, QKeySequence::Cut},
    {"input::Copy", Edit::Copy, QKeySequence::Copy},
    {"input::Paste", Edit::Paste, QKeySequence::Paste},
    {"input::SelectAll", Edit::SelectAll, QKeySequence::SelectAll},
}};

// A template because QLineEdit, QPlainTextEdit and QTextEdit share these method names but no base
// class that declares them.
template <class Input>
void apply(Input& input, Edit edit) {
    switch (edit) {
        case Edit::Undo:
            input.undo();
            return;
        case Edit::Redo:
            input.redo();
            return;
        case Edit::Cut:
            input.cut();
            return;
        case Edit::Copy:
            input.copy();
            return;
        case Edit::Paste:
            input.paste();
            return;
        case Edit::SelectAll:
            input.selectAll();
            return;
    }
}

// When the application reports no focus widget, the active window is asked which of its children
// holds its focus. The result may be null.
QWidget* focused() {
    if (QWidget* focus = QApplication::focusWidget()) return focus;
    if (QWidget* active = QApplication::activeWindow()) return active->focusWidget();
    return nullptr;
}

// A null focus fails all three casts, so the call then does nothing. QPlainTextEdit needs its own
// cast because it does not derive from QTextEdit.
void edit_focused(Edit edit) {
    QWidget* focus = focused();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        apply(*line, edit);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        apply(*plain, edit);
    } else if (auto* rich = qobject_cast<QTextEdit*>(focus)) {
        apply(*rich, edit);
    }
}

// Edit actions are looked up in the table first, so they have a caption even without a key map:
// "input::Copy" gives "Ctrl+C" where that is the platform's first binding. A standard key without
// a binding gives an empty text, and fill then leaves the key column out.
QString keys_for(std::string_view action, const KeyMap* keys) {
    for (const auto& e : kEditActions) {
        if (e.action == action) return QKeySequence(e.keys).toString(QKeySequence::PortableText);
    }
    return keys ? keys->keycap_for(action) : QString();
}

// Keeps a bar that is not in a layout along the window's top edge, as wide as the window and
// as high as its menus need.
class TopEdge final : public QObject {
  public:
    // Being a child of the bar, the object is deleted with it and needs no other owner. The first
    // place() is needed because the window may not be resized for a long time.
    TopEdge(QMenuBar* bar, QWidget* window) : QObject(bar), bar_(bar), window_(window) {
        window->installEventFilter(this);
        bar->installEventFilter(this);
        place();
    }

  protected:
    // place() resizes the bar, and a Resize of the bar is not handled here, so the filter does not
    // set itself off. Returning false lets the event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((watched == window_ && type == QEvent::Resize) ||
            (watched == bar_ && (type == QEvent::ActionAdded || type == QEvent::ActionRemoved)))
            place();
        return false;
    }

  private:
    void place() { bar_->setGeometry(0, 0, window_->width(), bar_->sizeHint().height()); }

    QMenuBar* bar_;
    QWidget* window_;
};

}  // namespace

std::vector<Menu> application_menus(bool signed_in) {
    std::vector<Menu> menus;
    // An entry written as {} has an empty title and so becomes a separator. Signed in, this menu
    // has seven entries with its separators; signed out it has five. The views point at string
    // literals, so the result may be kept for any time.
    Menu app{"Tamsel", {}};
    if (signed_in)
        app.entries.insert(app.entries.end(), {{"Sign Out\u2026", "tamsel::SignOut"}, {}});
    // Hiding other applications and showing them again are not the application's to do here.
    app.entries.insert(app.entries.end(), {{"Settings\u2026", "tamsel::OpenSettings"},
                                           {},
                                           {"Hide Tamsel", "tamsel::Hide"},
                                           {},
                                           {"Quit Tamsel", "tamsel::Quit"}});
    menus.push_back(std::move(app));
    if (signed_in) {
        menus.push_back({"File",
                         {{"New Message", "tamsel::NewMessage"},
                          {"New Channel\u2026", "tamsel::NewChannel"},
                          {"Browse Channels", "tamsel::BrowseChannels"},
                          {},
                          {"Close Window", "tamsel::CloseWindow"}}});
    }
    menus.push_back({"Edit",
                     {{"Undo", "input::Undo"},
                      {"Redo", "input::Redo"},
                      {},
                      {"Cut", "input::Cut"},
                      {"Copy", "input::Copy"},
                      {"Paste", "input::Paste"},
                      {"Select All", "input::SelectAll"}}});
    if (signed_in) {
        menus.push_back({"Go",
                         {{"Jump To\u2026", "tamsel::ToggleCommandBar"},
                          {},
                          {"Back", "tamsel::Back"},
                          {"Forward", "tamsel::Forward"},
                          {},
                          {"Previous Conversation", "tamsel::PreviousChannel"},
                          {"Next Conversation", "tamsel::NextChannel"},
                          {"Previous Unread", "tamsel::PreviousUnread"},
                          {"Next Unread", "tamsel::NextUnread"},
                          {},
                          {"Mark All as Read", "tamsel::MarkAllRead"}}});
        menus.push_back(
            {"Conversation",
             {{"Start Huddle", "tamsel::StartHuddle"}, {"Show Details", "tamsel::ToggleDetails"}}});
    }
    // "Close Window" is here as well as under "File", which leaves it within reach when signed out
    // and "File" is absent.
    menus.push_back({"Window",
                     {{"Minimize", "tamsel::Minimize"},
                      {"Zoom", "tamsel::Zoom"},
                      {},
                      {"Close Window", "tamsel::CloseWindow"}}});
    return menus;
}

void fill(QMenuBar& bar, const std::vector<Menu>& menus, KeyMap* keys) {
    // The old menus may be the ones whose entry is being chosen: they go once it is handled.
    for (QMenu* old : bar.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        old->deleteLater();
    // deleteLater leaves the old menus alive until the event loop runs again, so their titles have
    // to be taken off the bar here or they would stand beside the new ones for a while.
    bar.clear();
    QPointer<KeyMap> dispatcher(keys);
    for (const Menu& m : menus) {
        // The titles are views with no promise of a closing zero byte, so their length is passed
        // along. The new menu is a child of the bar, which is how the next fill finds it.
        QMenu* menu = bar.addMenu(QString::fromUtf8(m.title.data(), qsizetype(m.title.size())));
        for (const Entry& e : m.entries) {
            if (e.title.empty()) {
                menu->addSeparator();
                continue;
            }
            QString text = QString::fromUtf8(e.title.data(), qsizetype(e.title.size()));
            // Text after a tab is shown in the menu's key column; no shortcut is made from it.
            const QString cap = keys_for(e.action, keys);
            if (!cap.isEmpty()) text += QLatin1Char('\t') + cap;
            QAction* action = menu->addAction(text);
            action->setData(QString::fromUtf8(e.action.data(), qsizetype(e.action.size())));
            if (!keys) continue;
            // The action's name is copied because the handler can run long after the menu data is
            // gone. The first check on the key map also guards the timer's context object, which
            // must not be null.
            QObject::connect(action, &QAction::triggered, &bar,
                             [dispatcher, name = std::string(e.action)] {
                                 if (!dispatcher) return;
                                 // Dropped with the key map, should it go first.
                                 QTimer::singleShot(0, dispatcher.data(), [dispatcher, name] {
                                     if (dispatcher) dispatcher->dispatch(name);
                                 });
                             });
        }
    }
}

QMenuBar& bar_of(QWidget& window) {
    // The object name is what makes a second call return the same bar, so a bar made below must
    // keep it and stay a direct child of the window.
    if (auto* bar = window.findChild<QMenuBar*>(kBarName, Qt::FindDirectChildrenOnly)) return *bar;
    auto* bar = new QMenuBar(&window);
    bar->setObjectName(kBarName);
    // The bar is the main window's own, also where the desktop would take it to a global menu.
    bar->setNativeMenuBar(false);
    if (auto* main = qobject_cast<QMainWindow*>(&window)) {
        main->setMenuBar(bar);
    } else if (QLayout* layout = window.layout()) {
        layout->setMenuBar(bar);
    } else {
        // A child added to a window that is already visible stays hidden until it is shown. Here
        // no layout does that, hence the explicit show().
        new TopEdge(bar, &window);
        bar->show();
    }
    return *bar;
}

void register_edit_actions(KeyMap& keys) {
    for (const auto& e : kEditActions) {
        // The value is captured by copy, so the handler does not depend on the loop variable. The
        // focus is looked up when the action runs, not when it is registered.
        const Edit edit = e.edit;
        keys.register_action(std::string(e.action), [edit] { edit_focused(edit); });
    }
}

}  // namespace tamsel::ui::menus
