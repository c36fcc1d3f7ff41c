// The application's actions as the running program reaches them: its keys with the focus in a
// text input and elsewhere, the tray item's choices, with_session, and the responses to
// notifications, replies included while the main window is closed.

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/actions.hpp"
#include "app_fixture.hpp"
#include "platform/menu_bar.hpp"
#include "platform/notifications.hpp"
#include "ui/onboarding/onboarding.hpp"
#include "ui/settings/settings.hpp"

namespace app_testing {
namespace actions_test {

namespace app = tamsel::app;
namespace menu_bar = tamsel::platform::menu_bar;
namespace notifications = tamsel::platform::notifications;
using tamsel_core::client::Client;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;

// Activation is only requested here and may take effect in a later event, so the result is polled
// with settle. Returns false if another window is still active after settle's 20 seconds. Tests
// assert on it before pressing keys, since a key sent to an inactive window could miss the
// shortcut being tested.
bool make_active(QWidget* window) {
    app::activate(window);
    return settle([&] { return QApplication::activeWindow() == window; });
}

// topLevelWidgets returns a list of its own, so windows may close while the loop runs. Minimised
// windows still count as visible in Qt and are closed too.
void close_all_windows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) w->close();
    }
    // Lets work queued by the closing run now, before a caller clears the log or opens the next
    // window.
    QCoreApplication::processEvents();
}

// Calls `shown` with every application window as it is shown.
class ShownWindows : public QObject {
  public:
    // A filter on the application object sees the events of every widget, so windows made later
    // are covered without being registered. Qt drops the filter when this object is destroyed.
    explicit ShownWindows(std::function<void(QWidget*)> shown) : shown_(std::move(shown)) {
        qApp->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        // Child widgets get show events too; the window type leaves out those, as well as dialogs,
        // menus and tooltips.
        if (event->type() == QEvent::Show && w && w->windowType() == Qt::Window) shown_(w);
        // Returning false passes the event on, so the window still handles its own showing after
        // the callback has run.
        return false;
    }

  private:
    std::function<void(QWidget*)> shown_;
};

class Actions : public AppTest {
  protected:
    // The AppTest constructor has already run, so the in-memory secret store and the test's data
    // folders are in place before the application initialises.
    Actions() {
        app::init();
        app::receive_notifications();
    }
    // Runs before the AppTest destructor, so the application stops and its windows close while the
    // client and the global still exist. The show filter and the log are members and are also
    // still alive here.
    ~Actions() override {
        app::stop();
        close_all_windows();
    }

    // Stands in for the session that a main window makes: it links itself when the window
    // shows and writes what it is asked to do into the log.
    void fake_sessions() {
        // The callback runs inside the show event, so the link is filled in before any step that
        // the application defers until after the window is shown.
        shown_ = std::make_unique<ShownWindows>([this](QWidget* w) {
            log.push_back("shown " + w->windowTitle().toStdString());
            // Every shown window is logged, but only the one titled exactly "Tamsel" provides a
            // session. Settings and the sign-in window leave the link untouched.
            if (w->windowTitle() != "Tamsel") return;
            auto& link = app::global().session;
            // The session's type is opaque here: the fake is only passed on, never used.
            link.resolve = [this] { return fake_session(); };
            // Checks that the session handed over is the one resolve returned, then records the
            // call; its place in the log shows whether it came after the window.
            link.new_message = [this](tamsel::session::Session& s) {
                EXPECT_EQ(&s, fake_session());
                log.emplace_back("new message");
            };
            link.opened = [this](tamsel::session::Session& s, const notifications::Open& open) {
                EXPECT_EQ(&s, fake_session());
                log.push_back("opened " + open.identifier);
            };
        });
    }

    // The address of a member is non-null and stays the same for the whole test, which is all that
    // the pointer comparisons need. It must not be dereferenced as a session.
    tamsel::session::Session* fake_session() {
        return reinterpret_cast<tamsel::session::Session*>(&fake_);
    }

    std::vector<std::string> log;

  private:
    int fake_ = 0;
    std::unique_ptr<ShownWindows> shown_;
};

// One row of the key table. The effect is polled through settle, so it must be a plain question
// that can be asked repeatedly without changing anything.
struct KeyCase {
    const char* name;
    QKeyCombination keys;
    std::function<QWidget*()> open;  // the window the key is pressed in
    std::function<bool()> done;      // the action's effect
};

TEST_F(Actions, ApplicationKeysWithTheFocusInATextInputAndElsewhere) {
    auto& g = app::global();
    auto sign_in = [] {
        app::open_onboarding(std::nullopt);
        return static_cast<QWidget*>(app::global().sign_in_window.data());
    };
    auto settings = [] {
        app::open_settings();
        return app::global().settings_window.data();
    };
    // Shared by the two halves of the sign-out case: the count is taken when its window opens and
    // compared after the key.
    int erases = 0;
    // A guarded pointer, because the window may be deleted while the effect is still being polled.
    QPointer<QWidget> other;
    // Settings is tested from the sign-in window, because opening it from itself would prove
    // nothing. The lambdas hold references to the locals above, so the table must not outlive this
    // function.
    const std::vector<KeyCase> cases = {
        {"settings", QKeyCombination(Qt::ControlModifier, Qt::Key_Comma), sign_in,
         [&] { return app::open_window(g.settings_window) != nullptr; }},
        {"close window", QKeyCombination(Qt::ControlModifier, Qt::Key_W), settings,
         [&] { return !app::open_window(g.settings_window); }},
        {"minimise", QKeyCombination(Qt::ControlModifier, Qt::Key_M), settings,
         [&] { return g.settings_window->isMinimized(); }},
        {"hide", QKeyCombination(Qt::ControlModifier, Qt::Key_H),
         [&] {
             // Hide needs two windows to differ from minimise: the key goes to settings, and the
             // sign-in window must be minimised along with it.
             other = sign_in();
             return settings();
         },
         [&] { return g.settings_window->isMinimized() && other && other->isMinimized(); }},
        {"sign out", QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Q),
         [&] {
             // The keychain's counter is never reset between the two passes, so only the
             // difference counts. If the first pass leaves it at 1, the second waits for 2.
             erases = keychain_->erases;
             return sign_in();
         },
         [&] { return keychain_->erases == erases + 1 && app::open_window(g.sign_in_window); }},
    };
    // Every key is tried twice, since a focused text input gets the chance to take a key
    // combination for editing before the application sees it.
    for (const bool in_input : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (in_input ? " in a text input" : " elsewhere"));
            QWidget* window = c.open();
            ASSERT_TRUE(make_active(window));
            QWidget* target = window;
            // Outside a text input the key goes to a button if the window has one, otherwise to
            // the window itself. The input pass replaces this choice.
            if (auto* button = window->findChild<QPushButton*>()) target = button;
            if (in_input) target = window->findChild<QLineEdit*>();
            // Fails if the window has no text input, so a case cannot pass without having tested
            // the focus it names.
            ASSERT_NE(target, nullptr);
            target->setFocus();
            QTest::keyClick(target, c.keys.key(), c.keys.keyboardModifiers());
            EXPECT_TRUE(settle(c.done));
            // The next case has to start without windows; otherwise a settings window left open
            // would satisfy the settings case before its key had any effect.
            close_all_windows();
        }
    }
}

TEST_F(Actions, CtrlQEndsTheEventLoop) {
    app::open_onboarding(std::nullopt);
    QPointer<tamsel::ui::onboarding::Onboarding> window = app::global().sign_in_window;
    ASSERT_TRUE(make_active(window));
    // Quitting has no effect before exec is running, so the key press is queued and happens on the
    // loop's first turns.
    QTimer::singleShot(0, [window] {
        if (window) QTest::keyClick(window->email_input(), Qt::Key_Q, Qt::ControlModifier);
    });
    // Keeps a shortcut that does nothing from hanging the test: after 10 seconds the loop ends
    // with 7, which the final check tells apart from the 0 of a normal quit.
    QTimer give_up;
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    give_up.start(10s);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(Actions, CtrlWClosesTheMainWindowAndTheAccountKeepsRunning) {
    app::start(stored());
    auto& g = app::global();
    QPointer<QWidget> main = g.main_window;
    ASSERT_TRUE(make_active(main));
    QTest::keyClick(main, Qt::Key_W, Qt::ControlModifier);
    // The guarded pointer turns null only when the window is deleted, so this waits for more than
    // its disappearance from the screen.
    EXPECT_TRUE(settle([&] { return !main; }));
    EXPECT_FALSE(app::open_window(g.main_window));
    ASSERT_TRUE(g.client);
    // Checked after the window is gone, so the connection cannot depend on the main window.
    EXPECT_TRUE(settle([&] { return g.client->status() == tamsel_core::client::kConnected; }));
    // Reopening gives the account a new main window.
    app::on_reopen();
    EXPECT_TRUE(app::open_window(g.main_window));
}

TEST_F(Actions, WindowCommandsWithoutAnActiveWindowDoNothing) {
    app::open_onboarding(std::nullopt);
    QPointer<QWidget> window = app::global().sign_in_window.data();
    // The sign-in window stays open but inactive, giving a command that wrongly picked any open
    // window something to act on.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    for (auto command :
         {app::WindowCommand::Minimize, app::WindowCommand::Zoom, app::WindowCommand::Close})
        app::window_command(command);
    // Gives a queued effect time to show, without which the checks that nothing changed would pass
    // too early.
    QCoreApplication::processEvents();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->isMaximized());
}

TEST_F(Actions, TrayChoicesReachTheLoopInOrderAfterTheClick) {
    fake_sessions();
    app::start(stored());
    auto& g = app::global();
    // With the main window closed, New Message has to make a new one before it can reach a
    // session.
    g.main_window->close();
    ASSERT_TRUE(settle([&] { return !g.main_window; }));
    // Drops the entry of the first main window, so the counts below cover only what the tray
    // choices cause.
    log.clear();

    menu_bar::ItemMenu item(0);
    // Matches the full visible text, including the single ellipsis character of the settings
    // entry, and triggers the action directly. A title that is missing fails the test instead of
    // being skipped.
    auto choose = [&](const QString& title) {
        for (QAction* action : item.menu().actions()) {
            if (action->text() == title) return action->trigger();
        }
        ADD_FAILURE() << title.toStdString();
    };
    // Both choices are made before any event is processed, so the two are pending together and
    // their order is really tested.
    choose("New Message");
    choose("Settings\u2026");
    // Nothing runs on the click's own turn.
    EXPECT_TRUE(log.empty());
    // A new main window first, then the settings, then the overlay in the new window's session.
    ASSERT_TRUE(settle([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"shown Tamsel", "shown Settings", "new message"}));

    close_all_windows();
    log.clear();
    choose("Open Tamsel");
    // With the settings window closed and no message asked for, the only entry expected is that of
    // the new main window.
    ASSERT_TRUE(settle([&] { return log.size() == 1; }));
    EXPECT_EQ(log, std::vector<std::string>{"shown Tamsel"});
}

TEST_F(Actions, NewMessageWithoutAnAccountOpensTheSignInWindow) {
    fake_sessions();
    // The application was never started with a stored session, so there is no account. Only a main
    // window would fill in the session link, and none opens.
    menu_bar::deliver(menu_bar::Event::NewMessage);
    ASSERT_TRUE(settle([&] { return app::open_window(app::global().sign_in_window); }));
    // The deferred step finds no session: it runs after this one and leaves the log alone.
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    ASSERT_TRUE(settle([&] { return later; }));
    EXPECT_EQ(log, std::vector<std::string>{"shown Sign in to Tamsel"});
}

TEST_F(Actions, WithSessionNeedsTheMainWindowAndALiveSession) {
    auto& g = app::global();
    int calls = 0;
    tamsel::session::Session* live = fake_session();
    // Reads the local variable on each call, so the test can end and revive the session without
    // touching the link again.
    g.session.resolve = [&] { return live; };
    QWidget* seen = nullptr;
    // The counter is compared right after each run without processing events, so with_session must
    // call back before it returns or not at all.
    auto run = [&] {
        app::with_session([&](tamsel::session::Session& s, QWidget& main) {
            EXPECT_EQ(&s, fake_session());
            seen = &main;
            ++calls;
        });
    };
    run();
    EXPECT_EQ(calls, 0) << "no main window";

    // A plain widget is enough here, because with_session only hands it on. It deletes itself on
    // close, as nothing else in the test owns it.
    auto* main = new QWidget;
    main->setAttribute(Qt::WA_DeleteOnClose);
    main->show();
    g.main_window = main;
    run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, main);

    live = nullptr;
    run();
    EXPECT_EQ(calls, 1) << "the session is gone";

    // The session is live again, so the closed window is the only remaining reason for the call to
    // be held back.
    live = fake_session();
    // Closing hides the widget at once but deletes it only in a later event, and none is processed
    // here. The global's pointer may therefore still be set, so a non-null pointer is not enough
    // for with_session.
    main->close();
    run();
    EXPECT_EQ(calls, 1) << "the main window is closed";
}

TEST(NotificationTarget, SplitsTheIdentifier) {
    const std::string channel = "0190f3c2-7a4b-7c1d-8e2f-3a4b5c6d7e8f";
    const std::string root = "0190f3c2-7a4b-7c1d-8e2f-000000000001";
    const std::string message = "0190f3c2-7a4b-7c1d-8e2f-000000000002";
    struct Case {
        std::string identifier;
        bool valid;
        bool in_thread;
    };
    // The first part must be a channel id and the second a dash or a root id. The third part is
    // not checked: "ring-" before the message is accepted, and channel/root without a third part
    // still names a thread.
    const std::vector<Case> cases = {
        {channel + "/-/" + message, true, false},
        {channel + "/" + root + "/" + message, true, true},
        {channel + "/-/ring-" + message, true, false},
        {channel + "/" + root, true, true},
        {channel, false, false},
        {channel + "/", false, false},
        {channel + "/not-a-root/" + message, false, false},
        {"general/-/" + message, false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        const auto target = tamsel::app::notification_target(c.identifier);
        ASSERT_EQ(target.has_value(), c.valid) << c.identifier;
        // A refused identifier has no target to compare, so the thread flag of those rows is not
        // read.
        if (!target) continue;
        EXPECT_EQ(target->channel.to_string(), channel) << c.identifier;
        EXPECT_EQ(target->root.has_value(), c.in_thread) << c.identifier;
        if (target->root) {
            EXPECT_EQ(target->root->to_string(), root);
        }
    }
}

// Another person, signed in at the same server, who reads what arrives there.
class Reader {
  public:
    // Has its own cache file, so it sees only what the server sends and nothing the application
    // stored locally.
    Reader(const tamsel::platform::keychain::StoredSession& s, const std::filesystem::path& cache)
        : client_(Client::start_with_cache(s.server, s.token, cache, quick())) {}
    ~Reader() { client_.shutdown(); }

    ChannelId channel(std::string_view name) {
        // The channel list is searched only once the user is known, or a name could be missing
        // just because loading had not finished.
        EXPECT_TRUE(tamsel_testing::wait_until([&] { return client_.store()->me.has_value(); }));
        for (const auto& s : client_.store()->channels)
            if (s.channel.name == name) return s.channel.id;
        ADD_FAILURE() << "no channel " << name;
        return {};
    }

    // The last confirmed message of the channel, once its window has loaded.
    std::optional<MessageId> open(const ChannelId& channel) {
        client_.open_channel(channel);
        // Reset by nothing between polls; each pass over the loaded window overwrites it, and the
        // last match wins. A channel without a confirmed top-level message runs into the timeout
        // and yields no value.
        std::optional<MessageId> last;
        EXPECT_TRUE(tamsel_testing::wait_until([&] {
            const auto store = client_.store();
            const auto w = store->windows.find(channel);
            if (w == store->windows.end() || !w->second.loaded) return false;
            // Thread replies are passed over because the result also serves as the root of a
            // thread.
            for (const auto& e : w->second.entries)
                if (e.confirmed() && !e.message().thread_root) last = e.message().id;
            return last.has_value();
        }));
        return last;
    }

    void open_thread(const ChannelId& channel, const MessageId& root) {
        client_.open_thread(channel, root);
        EXPECT_TRUE(tamsel_testing::wait_until([&] {
            const auto store = client_.store();
            const auto t = store->threads.find(root);
            return t != store->threads.end() && t->second.loaded;
        }));
    }

    // Every text that arrived in the channel's window and in the thread.
    std::vector<std::string> texts(const ChannelId& channel, const std::optional<MessageId>& root) {
        std::vector<std::string> out;
        const auto store = client_.store();
        // With a root only the thread's replies are returned, so a caller who wants the channel as
        // well must ask again without one. A thread or window not yet in the store gives an empty
        // list.
        if (root) {
            const auto t = store->threads.find(*root);
            if (t == store->threads.end()) return out;
            for (const auto& e : t->second.replies) out.push_back(e.message().text);
            return out;
        }
        const auto w = store->windows.find(channel);
        if (w == store->windows.end()) return out;
        for (const auto& e : w->second.entries) out.push_back(e.message().text);
        return out;
    }

    bool received(const ChannelId& channel, const std::optional<MessageId>& root,
                  const std::string& text) {
        // Compares whole texts, so a message whose outer spaces were trimmed does not count as
        // received.
        const auto all = texts(channel, root);
        return std::find(all.begin(), all.end(), text) != all.end();
    }

  private:
    Client client_;
};

// The parameter tells whether the reply goes into a thread (true) or straight into the channel
// (false).
class ReplyWithTheMainWindowClosed : public Actions, public testing::WithParamInterface<bool> {};

TEST_P(ReplyWithTheMainWindowClosed, ReachesTheServerAsTyped) {
    const bool in_thread = GetParam();
    app::start(stored());
    auto& g = app::global();
    g.main_window->close();
    ASSERT_TRUE(settle([&] { return !g.main_window; }));
    ASSERT_TRUE(settle([&] { return g.client->status() == tamsel_core::client::kConnected; }));

    // Signs in as a second person at the same development server, so what is read has travelled
    // through the server and not just through the application's own store.
    Reader ben(stored("ben@tamsel.test"), dir_.path() / "ben.sqlite");
    const ChannelId design = ben.channel("product-design");
    const auto last = ben.open(design);
    ASSERT_TRUE(last);
    std::optional<MessageId> root;
    if (in_thread) {
        root = last;
        // The thread is loaded before anything is sent, because its replies are looked up in the
        // reader's store below.
        ben.open_thread(design, *root);
    }
    const std::string prefix = design.to_string() + "/" + (root ? root->to_string() : "-");

    // Identifiers that point nowhere send nothing; the reply after them shows that nothing
    // went before it.
    const std::string elsewhere = "0190f3c2-7a4b-7c1d-8e2f-3a4b5c6d7e8f/-/" + last->to_string();
    notifications::deliver(notifications::Reply{"not an identifier", "lost one"});
    notifications::deliver(
        notifications::Reply{design.to_string() + "/no-root/" + last->to_string(), "lost two"});
    notifications::deliver(notifications::Reply{elsewhere, "lost three"});
    // Has to come before the valid reply, which may itself pass through the outbox.
    EXPECT_TRUE(g.client->store()->outbox.empty());
    // The spaces on both sides must survive, as the reader looks for the exact text.
    notifications::deliver(notifications::Reply{prefix + "/" + last->to_string(), "  on my way  "});
    ASSERT_TRUE(settle([&] { return ben.received(design, root, "  on my way  "); }));
    // In the thread run a lost text could have landed in the channel instead, so both places are
    // searched.
    for (const char* lost : {"lost one", "lost two", "lost three"}) {
        EXPECT_FALSE(ben.received(design, root, lost));
        EXPECT_FALSE(ben.received(design, std::nullopt, lost));
    }
    EXPECT_FALSE(app::open_window(g.main_window)) << "a reply does not bring the window back";
}

// Names the two runs Channel and Thread in the test output instead of by index.
INSTANTIATE_TEST_SUITE_P(Place, ReplyWithTheMainWindowClosed, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Thread" : "Channel"; });

TEST_F(Actions, AClickOnANotificationOpensTheMainWindowAndReachesItsSession) {
    fake_sessions();
    app::start(stored());
    auto& g = app::global();
    g.main_window->close();
    ASSERT_TRUE(settle([&] { return !g.main_window; }));
    log.clear();

    // The identifier is not made of real ids, yet it has to arrive unchanged: a click is passed to
    // the session as it is, while a reply must name a channel.
    notifications::deliver(notifications::Open{"a/-/b"});
    ASSERT_TRUE(settle([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"shown Tamsel", "opened a/-/b"}));
    EXPECT_TRUE(app::open_window(g.main_window));
}

TEST_F(Actions, AClickWithoutAnAccountOpensTheSignInWindow) {
    // No account was started, so the click has no session to go to and falls back to signing in.
    notifications::deliver(notifications::Open{"a/-/b"});
    EXPECT_TRUE(settle([&] { return app::open_window(app::global().sign_in_window); }));
}

}  // namespace actions_test
}  // namespace app_testing
