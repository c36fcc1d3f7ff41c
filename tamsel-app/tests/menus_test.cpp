// The application menus: what they hold signed in and signed out, with the keys of the key map
// beside the entries, the main window's bar rebuilt as the account comes and goes, and entries
// that run their actions (window commands, text editing, signing out from the bar itself).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/actions.hpp"
#include "app_fixture.hpp"
#include "qt_wait.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/menus/menus.hpp"

namespace app_testing {
namespace menus_test {

namespace app = tamsel::app;
namespace menus = tamsel::ui::menus;

using Listing = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Flattens the bar into titles and entries in bar order, so one comparison covers order, text and
// keys together. A separator becomes "-", and an entry keeps its tab and key, as in
// "Undo\tCtrl+Z". Each top-level action is expected to carry a menu.
Listing listing(const QMenuBar& bar) {
    Listing out;
    for (const QAction* top : bar.actions()) {
        std::vector<std::string> entries;
        for (const QAction* a : top->menu()->actions())
            entries.push_back(a->isSeparator() ? "-" : a->text().toStdString());
        out.emplace_back(top->text().toStdString(), std::move(entries));
    }
    return out;
}

// Finds an entry by its title alone: the part before the tab is compared, so "Close Window"
// matches "Close Window\tCtrl+W". The menu has to be named too, because "Close Window" stands in
// both File and Window. Without a match the result is null, and most callers use it directly, so a
// renamed entry stops the test here.
QAction* entry(const QMenuBar& bar, const QString& menu, const QString& title) {
    for (const QAction* top : bar.actions()) {
        if (top->text() != menu) continue;
        for (QAction* a : top->menu()->actions())
            if (a->text().section('\t', 0, 0) == title) return a;
    }
    return nullptr;
}

// What the bar lists; with `signed_in` false only the menus and entries of every state.
Listing expected(bool signed_in) {
    // Redo is Ctrl+Y on some desktops and Ctrl+Shift+Z on others: the text inputs follow the
    // platform, and so does the menu.
    const std::string redo =
        "Redo\t" +
        QKeySequence(QKeySequence::Redo).toString(QKeySequence::PortableText).toStdString();
    // Edit and Window are the same in both states, so they are built once and shared by the two
    // listings below.
    const Listing::value_type edit = {"Edit",
                                      {"Undo\tCtrl+Z", redo, "-", "Cut\tCtrl+X", "Copy\tCtrl+C",
                                       "Paste\tCtrl+V", "Select All\tCtrl+A"}};
    const Listing::value_type window = {"Window",
                                        {"Minimize\tCtrl+M", "Zoom", "-", "Close Window\tCtrl+W"}};
    // Signed out there are three menus. File is gone, and closing the window stays possible
    // through the Window menu.
    if (!signed_in) {
        return {
            {"Tamsel",
             {"Settings\u2026\tCtrl+,", "-", "Hide Tamsel\tCtrl+H", "-", "Quit Tamsel\tCtrl+Q"}},
            edit,
            window,
        };
    }
    return {
        {"Tamsel",
         {"Sign Out\u2026\tCtrl+Shift+Q", "-", "Settings\u2026\tCtrl+,", "-", "Hide Tamsel\tCtrl+H",
          "-", "Quit Tamsel\tCtrl+Q"}},
        {"File",
         {"New Message\tCtrl+N", "New Channel\u2026", "Browse Channels\tCtrl+Shift+L", "-",
          "Close Window\tCtrl+W"}},
        edit,
        {"Go",
         {"Jump To\u2026\tCtrl+K", "-", "Back\tCtrl+[", "Forward\tCtrl+]", "-",
          "Previous Conversation\tAlt+Up", "Next Conversation\tAlt+Down",
          "Previous Unread\tAlt+Shift+Up", "Next Unread\tAlt+Shift+Down", "-",
          "Mark All as Read\tShift+Esc"}},
        {"Conversation", {"Start Huddle\tCtrl+Shift+H", "Show Details\tCtrl+Shift+I"}},
        window,
    };
}

TEST(Menus, SignedInAndSignedOutWithTheKeysOfTheKeyMap) {
    // The keys beside the entries are read from this map when the bar is filled, so both binding
    // sets are bound before the first fill.
    tamsel::ui::KeyMap keys;
    keys.bind(tamsel::ui::application_bindings());
    keys.bind(tamsel::ui::window_bindings());
    QWidget window;
    QMenuBar& bar = menus::bar_of(window);
    EXPECT_EQ(&menus::bar_of(window), &bar) << "one bar per window";
    // Going from signed in to signed out and back shows that a fill replaces what was there: six
    // menus, then three, then six again. A fill that added to the bar would already fail in the
    // second round.
    for (const bool signed_in : {true, false, true}) {
        menus::fill(bar, menus::application_menus(signed_in), &keys);
        EXPECT_EQ(listing(bar), expected(signed_in)) << signed_in;
    }
    // Both "Close Window" entries run the same action.
    EXPECT_EQ(entry(bar, "File", "Close Window")->data(), "tamsel::CloseWindow");
    EXPECT_EQ(entry(bar, "Window", "Close Window")->data(), "tamsel::CloseWindow");
}

TEST(Menus, TheBarSitsAtTheTopOfTheWindowsLayout) {
    QWidget window;
    // The layout is given to the window before the bar is asked for, so this is the case where the
    // bar has to join an existing layout.
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLineEdit);
    QMenuBar& bar = menus::bar_of(window);
    EXPECT_EQ(layout->menuBar(), &bar);
}

// The base fixture is complete before `init` runs and is torn down after `stop`, so the
// application's state lives entirely inside the fixture's.
class MenusOfTheApplication : public AppTest {
  protected:
    MenusOfTheApplication() { app::init(); }
    ~MenusOfTheApplication() override { app::stop(); }
};

TEST_F(MenusOfTheApplication, TheMainWindowsBarFollowsTheAccount) {
    app::start(stored());
    auto& g = app::global();
    // A QPointer turns null when its widget is deleted. The end of the test relies on that to see
    // that signing out has destroyed the window.
    QPointer<QWidget> main = g.main_window;
    auto* bar = main->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(listing(*bar), expected(true));
    // Along the window's top edge (the layout's own menu bar when the window has a layout,
    // placed once the layout has run).
    if (QLayout* layout = main->layout()) {
        EXPECT_EQ(layout->menuBar(), bar);
    }
    EXPECT_TRUE(wait_with_events([&] { return bar->width() == main->width(); }));
    EXPECT_EQ(bar->geometry().topLeft(), QPoint(0, 0));
    EXPECT_GT(bar->height(), 0);
    app::set_menus();
    EXPECT_EQ(listing(*bar), expected(true)) << "rebuilt, not added to";

    // Chosen from the bar itself: the bar is rebuilt and its window closed while the entry is
    // handled.
    entry(*bar, "Tamsel", "Sign Out\u2026")->trigger();
    EXPECT_TRUE(g.client) << "the action runs once the menu has closed";
    // From here on `bar` is gone with its main window, so the checks below go through the
    // application's state instead.
    ASSERT_TRUE(settle([&] { return !g.client && !main; }));
    EXPECT_TRUE(app::open_window(g.sign_in_window));
    EXPECT_EQ(keychain_->erases, 1);
}

TEST_F(MenusOfTheApplication, TheSignInAndSettingsWindowsHaveTheMenusOfNoAccount) {
    auto& g = app::global();
    // Without a session the onboarding opens the sign-in window, whose bar must list the three
    // menus of the signed-out state.
    app::open_onboarding(std::nullopt);
    QWidget* sign_in = app::open_window(g.sign_in_window);
    ASSERT_NE(sign_in, nullptr);
    auto* sign_in_bar = sign_in->findChild<QMenuBar*>();
    ASSERT_NE(sign_in_bar, nullptr);
    EXPECT_EQ(listing(*sign_in_bar), expected(false));
    // Signed in, the settings window still offers nothing of the main window.
    app::start(stored());
    app::open_settings();
    QWidget* settings = app::open_window(g.settings_window);
    ASSERT_NE(settings, nullptr);
    auto* settings_bar = settings->findChild<QMenuBar*>();
    ASSERT_NE(settings_bar, nullptr);
    EXPECT_EQ(listing(*settings_bar), expected(false));
    // Opening the settings must leave the main window's bar as it was: the two windows show
    // different menus at the same time.
    EXPECT_EQ(listing(*g.main_window->findChild<QMenuBar*>()), expected(true));
}

TEST_F(MenusOfTheApplication, ZoomTogglesTheActiveWindowMaximised) {
    app::start(stored());
    QWidget* main = app::global().main_window;
    // Zoom works on the active window, so the test waits for the activation before it triggers the
    // entry. Otherwise the entry could run with no window to act on.
    app::activate(main);
    ASSERT_TRUE(settle([&] { return QApplication::activeWindow() == main; }));
    QAction* zoom = entry(*main->findChild<QMenuBar*>(), "Window", "Zoom");
    // The same entry is used both ways: the first trigger maximises and the second restores. Both
    // results are waited for, since the action runs after `trigger` returns and the window state
    // changes through events.
    zoom->trigger();
    EXPECT_TRUE(settle([&] { return main->isMaximized(); }));
    zoom->trigger();
    EXPECT_TRUE(settle([&] { return !main->isMaximized(); }));
}

TEST_F(MenusOfTheApplication, EditEntriesActOnTheFocusedTextInput) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* line = new QLineEdit;
    auto* plain = new QPlainTextEdit;
    layout->addWidget(line);
    layout->addWidget(plain);
    QMenuBar& bar = menus::bar_of(window);
    // Edit has the same entries with and without an account, so the signed-out menus are enough.
    // The key map is the application's own, which exists because the fixture has run `init`.
    menus::fill(bar, menus::application_menus(false), app::global().keys.get());
    window.show();
    app::activate(&window);
    ASSERT_TRUE(settle([&] { return QApplication::activeWindow() == &window; }));

    // An entry's action runs after `trigger` has returned, so the result can't be read at once.
    // The zero timer is started after the trigger, and the event loop runs until it fires, which
    // gives the action its turn first.
    auto choose = [&](const char* title) {
        bool done = false;
        entry(bar, "Edit", title)->trigger();
        QTimer::singleShot(0, [&] { done = true; });
        EXPECT_TRUE(settle([&] { return done; }));
    };
    // The two widgets name their text functions differently (`text` and `toPlainText`), so each is
    // wrapped once and the same steps run on both.
    struct Input {
        QWidget* widget;
        std::function<QString()> text;
        std::function<void(const QString&)> set;
    };
    const std::vector<Input> inputs = {
        {line, [&] { return line->text(); }, [&](const QString& t) { line->setText(t); }},
        {plain, [&] { return plain->toPlainText(); },
         [&](const QString& t) { plain->setPlainText(t); }},
    };
    for (const auto& input : inputs) {
        input.set("hello");
        input.widget->setFocus();
        // The entries go to the widget that has the focus, so the focus must have arrived before
        // anything is chosen.
        ASSERT_TRUE(settle([&] { return QApplication::focusWidget() == input.widget; }));
        choose("Select All");
        choose("Cut");
        EXPECT_EQ(input.text(), "");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
        // Undo brings back the cut "hello" and Redo cuts it again. The clipboard still holds
        // "hello", so the two pastes that follow give "hellohello".
        choose("Undo");
        EXPECT_EQ(input.text(), "hello");
        choose("Redo");
        EXPECT_EQ(input.text(), "");
        choose("Paste");
        choose("Paste");
        EXPECT_EQ(input.text(), "hellohello");
        choose("Select All");
        choose("Copy");
        // The input is emptied between Copy and Paste, so that the "hellohello" checked below can
        // come from the clipboard alone and not from text that was left standing.
        input.set({});
        choose("Paste");
        EXPECT_EQ(input.text(), "hellohello");
    }
    // With the focus elsewhere the entries change nothing.
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(other);
    other->setFocus();
    // The focus must have left both inputs before Cut is chosen, or the entry would still act on
    // the last one.
    ASSERT_TRUE(settle([&] { return QApplication::focusWidget() == other; }));
    choose("Cut");
    EXPECT_EQ(plain->toPlainText(), "hellohello");
    EXPECT_EQ(line->text(), "hellohello");
}

}  // namespace menus_test
}  // namespace app_testing
