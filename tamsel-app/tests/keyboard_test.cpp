// The keyboard over the real program and the development server: where the focus goes when a
// conversation is chosen, the paging keys of the composer and the timeline, and the painted
// controls of the sign-in window, the group editor and the settings window walked with Tab
// alone, each named to the accessibility layer.

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

#include "app/prefs.hpp"
#include "app/view_factory.hpp"
#include "app_fixture.hpp"
#include "platform/notifications.hpp"
#include "session/session.hpp"
#include "ui/conversation/conversation_view.hpp"
#include "ui/group_editor/group_editor.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/onboarding/onboarding.hpp"
#include "ui/overlay/overlay.hpp"
#include "ui/settings/settings.hpp"
#include "ui/shell/main_window.hpp"
#include "ui/sidebar/sidebar_view.hpp"

namespace app_testing {
namespace keyboard_test {

namespace ids = tamsel_proto::ids;
namespace app = tamsel::app;
using tamsel_core::client::Client;

// isAncestorOf is false for the widget itself, so that case is tested apart. No focus at all, or a
// null outer, counts as not inside.
bool focus_inside(const QWidget* outer) {
    const QWidget* focused = QApplication::focusWidget();
    return focused && outer && (focused == outer || outer->isAncestorOf(focused));
}

// A widget without an accessible interface and one without a name both give an empty string, so
// callers that care about the difference ask for the interface again.
QString accessible_name(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// Showing and activating are requests that take effect as events are handled, so the result is
// waited for. Qt reports a focus widget just for the active window, and the tests here depend on
// it.
bool activate(QWidget* window) {
    window->show();
    QApplication::setActiveWindow(window);
    return settle([&] { return QApplication::activeWindow() == window; });
}

class MainWindowKeys : public AppTest {
  protected:
    // The order is server, client, key map, window, because each step uses what came before. The
    // checks are EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used
    // in a constructor.
    MainWindowKeys() {
        tamsel_devserver::Config c;
        // Port 0 asks the system for a free port.
        c.port = 0;
        // Plenty of messages, so that the timeline is much longer than its viewport and the paging
        // test has room to move.
        c.messages = 300;
        server_ = std::make_unique<tamsel_devserver::DevServer>(c);
        const auto signed_in = stored();
        client_ =
            Client::start_with_cache(signed_in.server, signed_in.token, std::nullopt, quick());
        // The window is opened on a filled store. With three channels there is another
        // conversation to go to besides the current one.
        EXPECT_TRUE(settle([&] {
            return client_->status() == tamsel_core::client::kConnected && client_->store()->me &&
                   client_->store()->channels.size() >= 3;
        }));
        auto& g = app::global();
        // The map is in place before the window opens and belongs to this test alone. Only the
        // window's bindings are put in it.
        g.keys = std::make_shared<tamsel::ui::KeyMap>();
        g.keys->bind(tamsel::ui::window_bindings());
        window_ = dynamic_cast<tamsel::ui::shell::MainWindow*>(
            tamsel::ui::shell::open_main_window(*client_, app::view_factory()));
        EXPECT_NE(window_, nullptr);
        EXPECT_TRUE(activate(window_));
        // The conversation and its composer appear after the window does, and the tests use both
        // from their first lines.
        EXPECT_TRUE(settle([&] { return session().current && composer_of_current(); }));
    }
    ~MainWindowKeys() override {
        // The window goes first because it was opened on this client by reference. The key map
        // follows, and the client is shut down last.
        delete window_;
        app::global().keys.reset();
        client_->shutdown();
    }

    tamsel::session::Session& session() { return window_->session(); }
    // Null has three causes: no current conversation, no entry for it yet, or a widget of another
    // type. Inside a settle condition each of them simply reads as not ready.
    tamsel::ui::timeline::ConversationScreen* screen_of_current() {
        auto& s = session();
        if (!s.current) return nullptr;
        const auto it = s.conversations.find(*s.current);
        if (it == s.conversations.end()) return nullptr;
        return dynamic_cast<tamsel::ui::timeline::ConversationScreen*>(it->second->widget());
    }
    QTextEdit* composer_of_current() {
        auto* screen = screen_of_current();
        return screen ? screen->findChild<QTextEdit*>() : nullptr;
    }
    // A conversation other than the current one.
    ids::ChannelId another() {
        const auto store = client_->store();
        // An empty current is unequal to every id, so the first channel would then be returned.
        for (const auto& state : store->channels)
            if (state.channel.id != session().current) return state.channel.id;
        // ADD_FAILURE marks the test as failed but lets it run on, so an empty id still has to be
        // returned.
        ADD_FAILURE() << "only one conversation";
        return {};
    }
    // Once the conversation is on screen, the keyboard is in its composer.
    bool composer_has_focus() {
        // The composer is looked up on each try, because a change of conversation brings another
        // screen and a pointer taken earlier would name the old composer.
        return settle([&] {
            QTextEdit* composer = composer_of_current();
            return composer && composer->isVisible() && QApplication::focusWidget() == composer;
        });
    }

    std::optional<Client> client_;
    // The fixture owns the window and deletes it in the destructor.
    tamsel::ui::shell::MainWindow* window_ = nullptr;
};

TEST_F(MainWindowKeys, EachWayIntoAConversationGivesItsComposerTheFocus) {
    auto* sidebar = window_->findChild<tamsel::ui::sidebar::SidebarView*>("sidebar");
    ASSERT_NE(sidebar, nullptr);
    struct Way {
        const char* name;
        std::function<void(const ids::ChannelId&)> go;
    };
    const std::vector<Way> ways = {
        {"a click on its sidebar row",
         [&](const ids::ChannelId& to) {
             const QString id = (QStringLiteral("ch-") + QString::fromStdString(to.to_string()));
             const auto* row = sidebar->hits().find(id);
             // A fatal check inside a lambda leaves just the lambda. The test goes on and then
             // fails where it waits for the conversation to change.
             ASSERT_NE(row, nullptr);
             const QPoint at = row->rect.center().toPoint();
             // A simulated click goes to exactly the widget it is given. The child under the point
             // is therefore found first and the point mapped into its coordinates, with the
             // sidebar itself used when no child is there.
             QWidget* under = sidebar->childAt(at);
             if (!under) under = sidebar;
             QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(sidebar, at));
         }},
        {"Alt+Down",
         [&](const ids::ChannelId&) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
         }},
        {"a notification's click",
         [&](const ids::ChannelId& to) {
             // The click is handed to the session directly, with no desktop notification involved.
             // Its text starts with the id of the conversation.
             session().on_notification(
                 tamsel::platform::notifications::Open{to.to_string() + "/-/x"});
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The keyboard starts in the sidebar's list, away from any composer.
        sidebar->findChild<QWidget*>("sidebar-scroll")->setFocus(Qt::MouseFocusReason);
        // The focus must have left the old composer before the switch, or the later check would
        // not show that the switch itself moved it.
        ASSERT_TRUE(settle([&] { return focus_inside(sidebar); }));
        const auto before = session().current;
        way.go(another());
        // Alt+Down picks its own target and ignores the id it is given, so the test asks for a
        // change of conversation and not for a certain one.
        ASSERT_TRUE(settle([&] { return session().current != before; }));
        EXPECT_TRUE(composer_has_focus());
        // Typing lands in it.
        QTest::keyClicks(QApplication::focusWidget(), "hi");
        EXPECT_EQ(composer_of_current()->toPlainText(), "hi");
        // A later way may lead back to this conversation, and the text left there would then spoil
        // the comparison with "hi".
        composer_of_current()->clear();
    }
}

TEST_F(MainWindowKeys, PagingKeysMoveTheTimelineFromAShortComposerAndHomeAndEndInIt) {
    auto* screen = screen_of_current();
    ASSERT_NE(screen, nullptr);
    auto& list = screen->findChild<tamsel::ui::timeline::TimelineWidget*>()->list();
    // Paging needs more rows than fit on the screen and a known start at the newest message.
    ASSERT_TRUE(settle([&] { return list.count() > 40 && list.at_end(); }));
    QTextEdit* composer = composer_of_current();
    composer->setFocus();
    ASSERT_TRUE(settle([&] { return composer->hasFocus(); }));
    // The scroll value grows downwards, so going up through the messages makes it smaller.
    const auto top = [&] { return list.verticalScrollBar()->value(); };

    struct Case {
        const char* text;
        bool moves;
    };
    // With empty text or a single line the composer has nowhere to page, so the key moves the
    // timeline. With two lines the key stays with the text.
    for (const Case c : {Case{"", true}, Case{"one line", true}, Case{"first\nsecond", false}}) {
        SCOPED_TRACE(c.text);
        composer->setPlainText(QString::fromUtf8(c.text));
        // Each case starts from the end again, whatever the one before did. The events are handled
        // before the position is read, so that a pending layout does not shift it afterwards.
        list.scroll_to(tamsel::ui::rows::ToEnd{});
        QCoreApplication::processEvents();
        const int end = top();
        QTest::keyClick(composer, Qt::Key_PageUp);
        if (c.moves) {
            EXPECT_LT(top(), end);
            // The move is at least one pixel and at most one viewport, so no message is skipped.
            // With end at 5000 and a viewport of 600, the result has to lie between 4400 and 4999.
            EXPECT_GE(top(), end - list.viewport()->height());
            const int up = top();
            QTest::keyClick(composer, Qt::Key_PageDown);
            EXPECT_GT(top(), up);
        } else {
            EXPECT_EQ(top(), end);
        }
        // The timeline scrolls while the keyboard stays in the composer, so typing can go on at
        // once.
        EXPECT_TRUE(composer->hasFocus());
    }
    composer->clear();

    // In the timeline: Home goes to the oldest message loaded, End back to the newest.
    list.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(settle([&] { return list.hasFocus(); }));
    // Counted before Home, as this is the number that tells afterwards how many rows were added
    // above.
    const int rows_before = list.count();
    QTest::keyClick(&list, Qt::Key_Home);
    EXPECT_TRUE(settle([&] {
        // Older messages may load once the top shows; the first row of before stays in view.
        const int first_then = list.count() - rows_before;
        // Rows loaded above push the old ones down. If 60 rows grow to 100, the row that had index
        // 0 has index 40 and must lie in the visible range. If nothing was loaded, the index is
        // still 0.
        const auto shown = list.visible();
        return shown.first <= first_then && first_then <= shown.last;
    }));
    EXPECT_FALSE(list.at_end());
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_TRUE(settle([&] { return list.at_end(); }));
}

// Tab alone, from the focus a window gives: each widget the focus passes, once round.
struct Walk {
    // The two lists run in parallel: names[i] is the name that stops[i] had when the focus was on
    // it.
    std::vector<QWidget*> stops;
    std::vector<QString> names;
};

// The walk ends when the focus is back at the start, when it leaves the window or is lost, or
// after the given number of steps, which guards against a loop that misses the start. After a full
// round the focus is where it began, so the caller can carry on from there.
Walk walk_round(QWidget* window, int most = 80) {
    Walk out;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < most; ++i) {
        QWidget* at = QApplication::focusWidget();
        if (!at || at->window() != window) break;
        // The first step is exempt because the focus is still on the starting widget. With three
        // controls the walk stops at i = 3, having recorded three stops.
        if (i > 0 && at == first) break;
        out.stops.push_back(at);
        // The name is read before Tab is pressed, while the widget is sure to be the one with the
        // focus.
        out.names.push_back(accessible_name(at));
        QTest::keyClick(at, Qt::Key_Tab);
    }
    return out;
}

// Presses Tab until the focus is on the control of that accessible name.
bool tab_to(QWidget* window, const QString& name, int most = 80) {
    // The name is compared before a key is pressed, so a control that already has the focus is
    // accepted without moving. If two controls share a name, the first one reached is taken.
    for (int i = 0; i < most; ++i) {
        QWidget* at = QApplication::focusWidget();
        if (!at || at->window() != window) return false;
        if (accessible_name(at) == name) return true;
        QTest::keyClick(at, Qt::Key_Tab);
    }
    return false;
}

// Every painted control the walk passed has a name and a role.
void expect_named(const Walk& walk) {
    for (std::size_t i = 0; i < walk.stops.size(); ++i) {
        QWidget* w = walk.stops[i];
        // Widgets without this property, such as ordinary Qt inputs, are passed over. The rule is
        // for controls that declare a role of their own.
        if (!w->property("tamselRole").isValid()) continue;
        EXPECT_FALSE(walk.names[i].isEmpty()) << w->metaObject()->className();
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        // Client is the role Qt gives to a plain widget, so finding it here means that the
        // control's own role did not reach the accessibility layer.
        EXPECT_NE(a->role(), QAccessible::Client) << walk.names[i].toStdString();
    }
}

bool has(const Walk& walk, const char* name) {
    return std::find(walk.names.begin(), walk.names.end(), QString::fromUtf8(name)) !=
           walk.names.end();
}

class WithoutAMouse : public AppTest {
  protected:
    ~WithoutAMouse() override {
        // Preferences are shared by the whole process and the test changes two of them. Resetting
        // in the destructor also works when a fatal check ends the test early.
        tamsel::prefs::update([](tamsel::prefs::Prefs& p) { p = tamsel::prefs::Prefs{}; });
    }
    // Types into the focused input and moves on.
    static void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
    // The key goes to whatever has the focus at that moment, so callers first make sure of the
    // right widget with tab_to or settle.
    static void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
};

TEST_F(WithoutAMouse, SignInMakeAGroupAndChangeAPreferenceWithTabSpaceAndEnter) {
    auto& g = app::global();
    app::open_onboarding(std::nullopt);
    ASSERT_TRUE(g.sign_in_window);
    auto* sign_in = g.sign_in_window.data();
    ASSERT_TRUE(activate(sign_in));
    // The window is expected to put the focus into the address input by itself, which is why the
    // typing below needs no click or Tab before it.
    ASSERT_TRUE(settle([&] { return QApplication::focusWidget() == sign_in->server_input(); }));

    // The server step: the address, then Continue.
    type(QString::fromStdString("127.0.0.1:" + std::to_string(server().port())));
    {
        // A full round presses nothing but Tab, so it leaves the typed address alone and ends
        // where it started.
        const Walk round = walk_round(sign_in);
        expect_named(round);
        EXPECT_TRUE(has(round, "Server address"));
        EXPECT_TRUE(has(round, "Continue"));
    }
    ASSERT_TRUE(tab_to(sign_in, "Continue"));
    press(Qt::Key_Space);
    // The next step appears some time after the button is pressed, so it is waited for.
    ASSERT_TRUE(settle([&] { return sign_in->step() == tamsel::ui::onboarding::kSignInStep; }));

    // The sign-in step: every control is reached and named, then the account signs in.
    ASSERT_TRUE(settle([&] { return QApplication::focusWidget() != nullptr; }));
    {
        const Walk round = walk_round(sign_in);
        expect_named(round);
        for (const char* name : {"Email", "Password", "Sign in", "Forgot password?", "Change"})
            EXPECT_TRUE(has(round, name)) << name;
    }
    ASSERT_TRUE(tab_to(sign_in, "Email"));
    type("ana@tamsel.test");
    ASSERT_TRUE(tab_to(sign_in, "Password"));
    type(QString::fromUtf8(tamsel_devserver::kSeededPassword.data()));
    ASSERT_TRUE(tab_to(sign_in, "Sign in"));
    press(Qt::Key_Return);
    // Both windows are checked, as the sign-in is complete when the main window is open and the
    // sign-in window is gone. The pointer sign_in must not be used after this.
    ASSERT_TRUE(settle([&] { return app::open_window(g.main_window) && !g.sign_in_window; }));
    auto* main = dynamic_cast<tamsel::ui::shell::MainWindow*>(g.main_window.data());
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(activate(main));
    ASSERT_TRUE(settle([&] { return main->session().current.has_value(); }));

    // The group editor: typed, a person ticked in its list, saved by its button.
    main->session().show_overlay(tamsel::ui::overlay::kind::Group{});
    // The editor puts the focus into its handle input when it opens. Waiting for that ensures that
    // the handle typed below does not land in the composer.
    ASSERT_TRUE(settle([&] {
        auto* w = QApplication::focusWidget();
        return w && w->objectName() == "group-handle";
    }));
    auto* editor = main->findChild<tamsel::ui::group_editor::GroupEditor*>("group-editor");
    ASSERT_NE(editor, nullptr);
    type("keyboard");
    press(Qt::Key_Tab);
    type("Keyboard people");
    {
        const Walk round = walk_round(main);
        expect_named(round);
        for (const char* name : {"Close", "Members", "Cancel", "Create"})
            EXPECT_TRUE(has(round, name)) << name;
        // The walk is over the main window, yet each stop must lie in the editor. While the
        // overlay is open, Tab does not lead to the controls behind it.
        for (QWidget* stop : round.stops) EXPECT_TRUE(editor->isAncestorOf(stop));
    }
    ASSERT_TRUE(tab_to(main, "Members"));
    // This is a copy from before the change, needed below to find out who was added.
    const auto before = editor->picked();
    press(Qt::Key_Down);
    press(Qt::Key_Space);
    // One more than before shows that Space ticked a person and did not untick one.
    ASSERT_EQ(editor->picked().size(), before.size() + 1);
    ids::UserId ticked;
    // The one id that is picked now and was not picked before is the person just ticked.
    for (const auto& id : editor->picked())
        if (!before.contains(id)) ticked = id;
    ASSERT_TRUE(tab_to(main, "Create"));
    press(Qt::Key_Space);
    // The group is looked up in the client's store by its handle, and the ticked person must be
    // among its members. Until both hold, the condition stays false and the wait goes on.
    ASSERT_TRUE(settle([&] {
        const auto store = g.client->store();
        for (const auto& [id, group] : store->groups)
            if (group.handle == "keyboard")
                return std::find(group.members.begin(), group.members.end(), ticked) !=
                       group.members.end();
        return false;
    }));
    EXPECT_TRUE(settle([&] { return !main->session().overlay; }));

    // The settings window: the sections and the pane's controls, then a preference.
    app::open_settings();
    // The cast gives null both when no settings window was opened and when it is of another type.
    auto* settings = qobject_cast<tamsel::ui::settings::Settings*>(g.settings_window.data());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(activate(settings));
    // Focus on the window itself gives a fixed start, so that the following Tab enters the
    // controls.
    settings->setFocus();
    press(Qt::Key_Tab);
    {
        const Walk round = walk_round(settings);
        expect_named(round);
        for (const char* name : {"General", "Notifications", "Account", "System", "Light", "Dark",
                                 "Show in the menu bar", "Comfortable", "Compact"})
            EXPECT_TRUE(has(round, name)) << name;
    }
    ASSERT_TRUE(tab_to(settings, "Compact"));
    {
        QAccessibleInterface* compact =
            QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        EXPECT_EQ(compact->role(), QAccessible::RadioButton);
        // The option must be off at first, or the checks after Space would prove nothing.
        EXPECT_FALSE(compact->state().checked);
    }
    press(Qt::Key_Space);
    EXPECT_EQ(tamsel::prefs::get().density, tamsel::prefs::Density::Compact);
    // The choice must not throw the focus elsewhere. The widget and its interface are fetched
    // again here, so the checks hold even if the pane rebuilt its controls.
    EXPECT_EQ(accessible_name(QApplication::focusWidget()), "Compact");
    EXPECT_TRUE(
        QAccessible::queryAccessibleInterface(QApplication::focusWidget())->state().checked);

    // Another section by its entry in the sidebar, and a switch in it.
    ASSERT_TRUE(tab_to(settings, "Notifications"));
    press(Qt::Key_Return);
    EXPECT_EQ(settings->section(), tamsel::ui::settings::Section::Notifications);
    // The old value is read first and the test expects its opposite, so it does not depend on the
    // default.
    const bool sound = tamsel::prefs::get().sound;
    ASSERT_TRUE(tab_to(settings, "Play a sound"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(QApplication::focusWidget())->role(),
              QAccessible::CheckBox);
    press(Qt::Key_Space);
    EXPECT_EQ(tamsel::prefs::get().sound, !sound);
}

}  // namespace keyboard_test
}  // namespace app_testing
