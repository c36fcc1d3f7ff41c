// The account lifecycle over the real engine and the development server: the first window,
// the server signing the user out, sign-out, a replaced engine, and the cache path.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <boost/asio/awaitable.hpp>

#include "app/entry.hpp"
#include "app/prefs.hpp"
#include "app_fixture.hpp"
#include "platform/menu_bar.hpp"
#include "tamsel_core/cache/database.hpp"
#include "tamsel_testing/log_capture.hpp"
#include "tamsel_testing/test_server.hpp"
#include "ui/onboarding/onboarding.hpp"
#include "ui/settings/settings.hpp"
#include "ui/shell/main_window.hpp"

namespace app_testing {
namespace account_test {

namespace fs = std::filesystem;
namespace app = tamsel::app;
using tamsel_core::client::Client;

// Does no work, so it can be handed to an engine just to see whether the engine accepts it.
boost::asio::awaitable<void> nothing() {
    co_return;
}

// Relies on launch giving a false result once the engine takes no more work. On a running engine
// the probe finishes without effect.
bool stopped(const Client& client) {
    return !client.launch(nothing());
}

// Makes missing parent folders first. Opening the stream truncates, so an existing file would lose
// its content; callers check for that where it matters.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

TEST_F(AppTest, ADevelopmentSignInOpensTheMainWindowAndLeavesTheSecretStoreAlone) {
    // Not a readable session on purpose: a start that used or rewrote the store would show in the
    // checks at the end, which want this same text, no writes and no erases.
    keychain_->data = "an earlier session";
    tamsel::Launch launch;
    launch.dev = tamsel::dev::sign_in(server().base_url(), "ana@tamsel.test");
    ASSERT_TRUE(std::holds_alternative<tamsel::dev::Succeeded>(launch.dev));
    QWidget* first = tamsel::first_window(launch);

    auto& g = app::global();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, g.main_window.data());
    EXPECT_EQ(first->windowTitle(), "Tamsel");
    EXPECT_EQ(first->size(), QSize(1280, 800));
    EXPECT_FALSE(g.sign_in_window);
    ASSERT_TRUE(g.client);
    // An account from a development sign-in is not remembered as a stored session, though its
    // client runs like any other.
    EXPECT_FALSE(g.stored);
    // The window's session selects the default conversation once the hello filled the Store.
    auto* window = dynamic_cast<tamsel::ui::shell::MainWindow*>(first);
    ASSERT_NE(window, nullptr);
    const auto user = std::get<tamsel::dev::Succeeded>(launch.dev).user.id.to_string();
    EXPECT_TRUE(settle([&] { return window->main_view() != nullptr; }));
    EXPECT_EQ(tamsel::ui::shell::session_of(first), &window->session());
    EXPECT_EQ(g.client->cache_path(), tamsel::cache_path(server().base_url(), user));
    // The cache file appears some time after the client starts, so the test waits for it instead
    // of checking once.
    EXPECT_TRUE(settle([&] { return fs::exists(*g.client->cache_path()); }));
    EXPECT_EQ(keychain_->data, "an earlier session");
    EXPECT_EQ(keychain_->writes, 0);
    EXPECT_EQ(keychain_->erases, 0);
    EXPECT_FALSE(tamsel::prefs::get().last_server);
}

TEST_F(AppTest, TheStoredSessionStartsTheAccount) {
    const auto session = stored();
    // Writes the stored form by hand, which fixes the field names a later release must still read:
    // server, token, user and name.
    keychain_->data = R"({"server":")" + session.server + R"(","token":")" + session.token +
                      R"(","user":")" + session.user + R"(","name":"Ana Alves"})";
    QWidget* first = tamsel::first_window(tamsel::Launch{});
    auto& g = app::global();
    EXPECT_EQ(first, g.main_window.data());
    ASSERT_TRUE(g.stored);
    EXPECT_EQ(*g.stored, session);
    ASSERT_TRUE(g.client);
    // Reaching the connected state shows that the token from the store was really used and
    // accepted, beyond being parsed.
    EXPECT_TRUE(settle([&] { return g.client->status() == tamsel_core::client::kConnected; }));
}

TEST_F(AppTest, WithoutAStoredSessionTheSignInWindowOpens) {
    // Text that is not valid JSON counts as no session: the sign-in window opens with no message,
    // and no engine starts.
    keychain_->data = "{broken";
    QWidget* first = tamsel::first_window(tamsel::Launch{});
    auto& g = app::global();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, g.sign_in_window.data());
    EXPECT_EQ(first->windowTitle(), "Sign in to Tamsel");
    EXPECT_EQ(first->size(), QSize(460, 640));
    EXPECT_TRUE(g.sign_in_window->message().isEmpty());
    EXPECT_FALSE(g.client);
}

TEST_F(AppTest, ARevokedTokenEndsInTheSignInWindowWithTheMessage) {
    auto session = stored();
    session.token = "revoked";
    // Seeded so that the erase can be seen: the sign-out the server causes must clear the store
    // just as one by the user does.
    keychain_->data = "kept until the sign-out";
    app::start(session);
    auto& g = app::global();
    // The main window opens before the server has answered. The refusal comes later through the
    // event loop, hence the wait for the sign-in window.
    ASSERT_TRUE(g.main_window);
    ASSERT_TRUE(settle([&] { return app::open_window(g.sign_in_window) != nullptr; }));
    EXPECT_EQ(g.sign_in_window->message().toStdString(), app::kSignedOutMessage);
    EXPECT_FALSE(g.client);
    EXPECT_FALSE(g.stored);
    EXPECT_FALSE(app::open_window(g.main_window));
    EXPECT_FALSE(keychain_->data);
    EXPECT_TRUE(app::wait_for_sign_outs(10s));
}

// The parameter says whether the server is stopped before the sign-out. The local cleanup has to
// be the same when the logout can't reach it.
class SignOut : public AppTest, public testing::WithParamInterface<bool> {};

TEST_P(SignOut, RemovesTheCacheItsCompanionsAndTheFiles) {
    const bool server_stopped = GetParam();
    tamsel::prefs::update([](tamsel::prefs::Prefs& p) { p.recent_searches = {"design"}; });
    app::start(stored());
    auto& g = app::global();
    // A copy of the handle, because the global client is cleared by the sign-out while the checks
    // below still need the engine's state and its files folder.
    const Client client = *g.client;
    const fs::path cache = *client.cache_path();
    ASSERT_TRUE(settle([&] { return fs::exists(cache); }));
    // SQLite may hold them open: only missing ones are made.
    for (const char* companion : {"-wal", "-shm"})
        if (!fs::exists(cache.string() + companion)) touch(cache.string() + companion);
    touch(client.files_dir() / "picture.png");
    app::open_settings();
    ASSERT_TRUE(app::open_window(g.settings_window));
    if (server_stopped) stop_server();

    auto* button = g.settings_window->findChild<tamsel::ui::SmallButton*>("settings-sign-out");
    ASSERT_NE(button, nullptr);
    // Goes through the real button, so the wiring from the settings window to the sign-out is
    // tested as well.
    QTest::mouseClick(button, Qt::LeftButton);

    // These checks come straight after the click, with no waiting: the windows, the secret store
    // and the recent searches have to be dealt with before the click returns.
    EXPECT_FALSE(g.client);
    EXPECT_FALSE(app::open_window(g.settings_window));
    EXPECT_FALSE(app::open_window(g.main_window));
    EXPECT_TRUE(app::open_window(g.sign_in_window));
    EXPECT_TRUE(g.sign_in_window->message().isEmpty());
    EXPECT_EQ(keychain_->erases, 1);
    EXPECT_TRUE(tamsel::prefs::get().recent_searches.empty());
    // Shutting the engine down and deleting its files goes on in the background, so the file
    // checks are only meaningful after this wait.
    ASSERT_TRUE(app::wait_for_sign_outs(10s));
    EXPECT_TRUE(stopped(client));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(cache.string() + "-wal"));
    EXPECT_FALSE(fs::exists(cache.string() + "-shm"));
    EXPECT_FALSE(fs::exists(client.files_dir()));
    // The server's folder stays.
    EXPECT_TRUE(fs::exists(cache.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Server, SignOut, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stopped" : "Running"; });

TEST_F(AppTest, SigningOutInTheRunningProgramDoesNotQuitIt) {
    app::start(stored());
    // Closing the last window quits a running program: the main window closing must not end it
    // while the sign-in window takes its place. A quit would end the loop before the second turn
    // below runs.
    QTimer::singleShot(0, [] {
        app::sign_out(std::nullopt);
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    // An ordinary quit ends the loop with 0. Getting 7 proves that the inner timer ran, one turn
    // after the sign-out closed the main window.
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_TRUE(app::open_window(app::global().sign_in_window));
}

// Gives nothing while the channel list has not arrived, so a test can also use it to wait for the
// list. The store is held in a local so it stays alive through the loop.
std::optional<tamsel_proto::ids::ChannelId> channel_named(const Client& client,
                                                          const std::string& name) {
    const auto store = client.store();
    for (const auto& state : store->channels)
        if (state.channel.name == name) return state.channel.id;
    return std::nullopt;
}

// Whether the channel's window shows the message as the server's confirmed copy.
bool confirmed_in(const Client& client, const tamsel_proto::ids::ChannelId& channel,
                  const tamsel_proto::ids::ClientMsgId& id) {
    // The client id is the same on a pending message and on its confirmed copy, so the match alone
    // isn't enough. A channel whose window was never opened counts as not confirmed.
    const auto store = client.store();
    const auto window = store->windows.find(channel);
    if (window == store->windows.end()) return false;
    for (const auto& e : window->second.entries)
        if (e.message().client_msg_id == id && e.confirmed()) return true;
    return false;
}

TEST_F(AppTest, MessagesWrittenOfflineOutliveTheServerSigningThePersonOut) {
    const auto session = stored();
    app::start(session);
    auto& g = app::global();
    ASSERT_TRUE(settle([&] {
        return g.client->status() == tamsel_core::client::kConnected &&
               channel_named(*g.client, "general");
    }));
    const auto general = *channel_named(*g.client, "general");
    // Kept apart from the global client, which the later sign-out clears.
    const Client first = *g.client;
    // Read before the server stops. The new server must listen on the same port, or the engine
    // would never find it when it reconnects.
    const auto port = server().port();
    stop_server();
    // Sending starts only once the engine has noticed the loss; before that a message might still
    // count as sent online.
    ASSERT_TRUE(settle([&] { return first.status() != tamsel_core::client::kConnected; }));
    const auto one = first.send_inner(general, "written offline", std::nullopt, false, {});
    const auto two = first.send_inner(general, "and this too", std::nullopt, false, {});
    // A restart forgets every session: the token is refused when the engine comes back.
    tamsel_devserver::Config config;
    config.port = port;
    server_ = std::make_unique<tamsel_devserver::DevServer>(config);
    ASSERT_TRUE(settle([&] { return app::open_window(g.sign_in_window) != nullptr; }));
    EXPECT_EQ(g.sign_in_window->message().toStdString(), app::kSignedOutMessage);
    ASSERT_TRUE(app::wait_for_sign_outs(10s));
    const fs::path cache = tamsel::cache_path(session.server, session.user);
    EXPECT_FALSE(fs::exists(cache));
    // The cache goes with the sign-out, but the unsent messages are set aside in a file of their
    // own next to it. The next start for the same server and user picks them up from there.
    EXPECT_TRUE(fs::exists(tamsel_core::cache::kept_outbox_path(cache)));

    // The same person at the same server: both go out under their client ids.
    app::start(stored());
    ASSERT_TRUE(g.client);
    // Opens the channel's window in the new client, since confirmed_in looks for the messages
    // there.
    g.client->open_channel(general);
    EXPECT_TRUE(settle([&] {
        return confirmed_in(*g.client, general, one) && confirmed_in(*g.client, general, two);
    }));
    // Once taken over, the kept file has to be gone; left behind, it could bring the same messages
    // up again at a later start.
    EXPECT_FALSE(fs::exists(tamsel_core::cache::kept_outbox_path(cache)));
}

TEST_F(AppTest, ASecondProcessOnTheAccountsFolderStartsNoEngine) {
    const auto session = stored();
    // The lock belongs to the server's folder and not to one user's database, so accounts on the
    // same server share it.
    const fs::path folder = tamsel::cache_path(session.server, session.user).parent_path();
    fs::create_directories(folder);
    // Another process's lock: flock locks of two open files conflict within one process too.
    const int other = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Non-blocking, so a lock that is already taken fails the test at once instead of hanging it.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    tamsel_testing::LogCapture logs("info");
    app::start(session);
    auto& g = app::global();
    EXPECT_FALSE(g.client);
    EXPECT_FALSE(app::open_window(g.main_window));
    EXPECT_TRUE(logs.contains({"Tamsel is already running."}));
    ::close(other);

    // Free again, the folder is this process's, also for a second account there.
    app::start(session);
    // The lock has to be free for a first account and then pass to the second one in the same
    // folder: if the replaced account still counted as another holder, the next start would find
    // the folder taken and leave no client.
    ASSERT_TRUE(g.client);
    app::start(stored("ben@tamsel.test"));
    ASSERT_TRUE(g.client);
    const int third = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(third, 0);
    EXPECT_NE(::flock(third, LOCK_EX | LOCK_NB), 0) << "held while the account runs";
    ::close(third);
}

class ClosingTheMainWindow : public AppTest, public testing::WithParamInterface<bool> {
  protected:
    // The flag is global to the process; resetting it here keeps one case from changing how later
    // tests quit, even when an assertion ends the test early.
    ~ClosingTheMainWindow() override { tamsel::platform::menu_bar::set_reachable(false); }
};

TEST_P(ClosingTheMainWindow, KeepsTheAccountRunningWhileAWayBackExists) {
    const bool reachable = GetParam();
    tamsel::platform::menu_bar::set_reachable(reachable);
    // The icon itself is not shown in this test, so what follows depends on the reachable flag
    // alone.
    ASSERT_FALSE(tamsel::platform::menu_bar::visible());
    app::start(stored());
    auto& g = app::global();
    // With no way back, closing the last window must quit the program, or it would run on with
    // nothing to reach it by. With a way back it has to keep running.
    EXPECT_EQ(QGuiApplication::quitOnLastWindowClosed(), !reachable);
    // The rest closes the main window, which in this case would really quit.
    if (!reachable) return;
    // A quit would end the loop before the second turn below runs.
    QTimer::singleShot(0, [&] {
        g.main_window->close();
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_FALSE(app::open_window(g.main_window));
    // Closing hides the window but leaves the engine running, so reopening needs no new sign-in.
    ASSERT_TRUE(g.client);
    // A second start hands over an Activate.
    app::on_reopen();
    EXPECT_TRUE(app::open_window(g.main_window));
}

INSTANTIATE_TEST_SUITE_P(Bus, ClosingTheMainWindow, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Reachable" : "Alone"; });

// The store is erased even though no client runs. The open sign-in window is kept and not
// replaced, which the pointer comparison shows.
TEST_F(AppTest, SignOutWithoutAnAccountStillForgetsTheStoredSession) {
    keychain_->data = "left from an earlier sign-in";
    app::open_onboarding(std::nullopt);
    auto& g = app::global();
    QWidget* window = g.sign_in_window;
    app::sign_out(std::nullopt);
    EXPECT_FALSE(keychain_->data);
    EXPECT_EQ(g.sign_in_window.data(), window);
    // A zero wait returns true only if no sign-out is running, so none was started for the missing
    // account.
    EXPECT_TRUE(app::wait_for_sign_outs(0ms));
}

TEST_F(AppTest, QuittingWaitsForARunningSignOut) {
    // A server that takes the connection and the logout but never answers.
    tamsel_testing::TestServer silent;
    silent.set_silent(true);
    auto options = quick();
    // Bounds how long the engine waits for the logout answer, which never comes here.
    options.logout_timeout = 2s;
    const TempDir cache_dir;
    const auto cache = cache_dir / "account.sqlite";
    app::start_with_client(Client::start_with_cache(silent.base_url(), "t", cache, options),
                           std::nullopt);
    app::sign_out(std::nullopt);
    // A zero wait is a plain check: the sign-out is still held up by the silent server. The 15
    // seconds below leave ample room for the 2 second timeout to pass, after which the cache must
    // be deleted without an answer.
    EXPECT_FALSE(app::wait_for_sign_outs(0ms));
    EXPECT_TRUE(app::wait_for_sign_outs(15s));
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(AppTest, AReplacedEngineIsShutDown) {
    app::start(stored());
    auto& g = app::global();
    // This copy keeps the replaced engine within reach, both to probe it and to send a late report
    // from it.
    const Client first = *g.client;
    app::start(stored("ben@tamsel.test"));
    EXPECT_NE(g.client->inner(), first.inner());
    // Waiting for sign-outs also covers the shutdown of an engine that was merely replaced.
    EXPECT_TRUE(app::wait_for_sign_outs(10s));
    EXPECT_TRUE(stopped(first));
    EXPECT_FALSE(stopped(*g.client));
    // Its sign-out report no longer concerns the running account.
    first.set_state(tamsel_core::client::kSignedOut);
    first.emit(tamsel_core::client::Change::status());
    // Delivers a report that may be queued. Without it the check below could pass before the
    // report was handled at all.
    QCoreApplication::processEvents();
    EXPECT_TRUE(g.client);
}

TEST_F(AppTest, SettingsWindowOpensOnceWithTheUsersProfile) {
    app::start(stored());
    auto& g = app::global();
    // The inputs are checked right after the window opens, so the profile has to be in the store
    // by then.
    ASSERT_TRUE(settle([&] { return g.client->store()->me.has_value(); }));
    app::open_settings();
    QWidget* window = g.settings_window;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Settings");
    EXPECT_EQ(window->size(), QSize(760, 540));
    app::open_settings();
    // The second call brings back the same window; a second one would be a second set of inputs
    // for one profile.
    EXPECT_EQ(g.settings_window.data(), window);
    auto* settings = dynamic_cast<tamsel::ui::settings::Settings*>(window);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->name_input()->text(), "Ana Alves");
    EXPECT_EQ(settings->name_input()->placeholderText(), "Your name");
    EXPECT_EQ(settings->status_input()->placeholderText(), "What are you up to?");

    // Closed, it reads as no window, and the next opening makes a fresh one.
    window->close();
    // A closed window can still exist as an object, so the tests ask open_window instead of
    // testing the pointer.
    EXPECT_FALSE(app::open_window(g.settings_window));
    app::open_settings();
    EXPECT_NE(app::open_window(g.settings_window), nullptr);
}

TEST_F(AppTest, SettingsWithoutAnAccountHaveEmptyInputs) {
    app::open_settings();
    auto* settings = dynamic_cast<tamsel::ui::settings::Settings*>(
        app::open_window(app::global().settings_window));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->name_input()->text().isEmpty());
    EXPECT_TRUE(settings->status_input()->text().isEmpty());
    // Nothing that needs an account is offered.
    EXPECT_FALSE(settings->name_input()->isVisible());
    EXPECT_FALSE(settings->status_input()->isVisible());
    EXPECT_FALSE(settings->sign_out_button()->isVisible());
}

TEST_F(AppTest, ARefusedProfileChangeSaysSoAndTypingClearsTheNote) {
    tamsel_devserver::Config config;
    // Port 0 lets the system pick a free one. The server is replaced before stored() signs in, so
    // the session belongs to the one that refuses.
    config.port = 0;
    // Makes one request fail by its name, with a code and a message. Only the message is expected
    // in the note.
    config.failures["update_profile"] = {"invalid", "Not now."};
    server_ = std::make_unique<tamsel_devserver::DevServer>(config);
    app::start(stored());
    auto& g = app::global();
    ASSERT_TRUE(settle([&] {
        return g.client->status() == tamsel_core::client::kConnected &&
               g.client->store()->me.has_value();
    }));
    app::open_settings();
    auto* settings =
        dynamic_cast<tamsel::ui::settings::Settings*>(app::open_window(g.settings_window));
    ASSERT_NE(settings, nullptr);
    // The fields must be on the visible section before keys are sent to them.
    settings->set_section(tamsel::ui::settings::Section::Account);
    EXPECT_TRUE(settings->sign_out_button()->isVisible());
    // The server refuses every profile change, in its own words.
    for (QLineEdit* input : {settings->name_input(), settings->status_input()}) {
        input->setText(QStringLiteral("  Ana on leave  "));
        QTest::keyClick(input, Qt::Key_Return);
        EXPECT_TRUE(settle([&] { return settings->note() == "Couldn't save: Not now."; }))
            << input->objectName().toStdString();
        // One typed key has to clear the note. The clearing also makes the second round
        // meaningful: its note must come from its own refusal and not be left over from the first
        // input.
        QTest::keyClick(input, Qt::Key_Space);
        EXPECT_FALSE(settings->note());
    }
}

TEST_F(AppTest, ShowMainReopensAClosedMainWindow) {
    app::start(stored());
    auto& g = app::global();
    // The account stays in place after the close, so show_main has something to show and must not
    // fall back to the sign-in window.
    g.main_window->close();
    EXPECT_FALSE(app::open_window(g.main_window));
    app::show_main();
    EXPECT_TRUE(app::open_window(g.main_window));
    EXPECT_FALSE(g.sign_in_window);
}

TEST_F(AppTest, ReopenWithNothingOpenShowsTheSignInWindow) {
    app::on_reopen();
    EXPECT_TRUE(app::open_window(app::global().sign_in_window));
}

TEST_F(AppTest, OpenOnboardingBringsAnOpenWindowForwardWithoutTheMessage) {
    app::open_onboarding(std::nullopt);
    auto& g = app::global();
    QWidget* window = g.sign_in_window;
    app::open_onboarding(std::string("Later message"));
    EXPECT_EQ(g.sign_in_window.data(), window);
    // The message passed for a window that is already open is dropped; the window keeps the text
    // it was opened with.
    EXPECT_TRUE(g.sign_in_window->message().isEmpty());
}

// The signed-out notice wraps over several lines; every field below it keeps its full height
// inside the window, with the window's menu bar above it all, also on the step of most fields.
TEST_F(AppTest, TheSignInFieldsStayWholeBelowALongNotice) {
    // Long enough to wrap, which is when a notice takes height away from the fields below it.
    app::open_onboarding(std::string(
        "You were signed out because your session ended on the server. Sign in again to go on "
        "where you left off; nothing you wrote is lost."));
    tamsel::ui::onboarding::Onboarding* window = app::global().sign_in_window;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settle([&] { return window->isVisible(); }));
    const auto* notice = window->findChild<QLabel*>(QStringLiteral("notice"));
    ASSERT_NE(notice, nullptr);
    const std::vector<std::vector<const char*>> steps = {
        {"server-input"}, {"workspace-input", "name-input", "email-input", "password-input"}};
    for (const auto& inputs : steps) {
        // The second step is reached by handing the window a finished server check, so no server
        // is needed for its four fields.
        if (inputs.size() > 1)
            window->checked("https://chat.acme.test",
                            tamsel_core::account::ServerInfo{true, "Acme", std::nullopt});
        // Lets the pending layout work run; geometry read before it would still be that of the
        // previous step.
        QCoreApplication::processEvents();
        const QRect inside = window->rect();
        // heightForWidth gives the height the wrapped text needs at the present width. Anything
        // less would cut off its last lines.
        EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
        const QRect notice_at(notice->mapTo(window, QPoint(0, 0)), notice->size());
        QWidget* last = nullptr;
        for (const char* name : inputs) {
            auto* input = window->findChild<QLineEdit*>(QString::fromLatin1(name));
            ASSERT_NE(input, nullptr) << name;
            const QRect at(input->mapTo(window, QPoint(0, 0)), input->size());
            EXPECT_TRUE(inside.contains(at)) << name;
            EXPECT_GE(input->height(), 32) << name;
            // bottom() is the last row inside the rectangle, so strictly less allows the two to
            // touch: a notice from row 10 with height 20 ends at 29, and a field at 30 passes.
            EXPECT_LT(notice_at.bottom(), at.top()) << name;
            if (last) {
                const QRect before(last->mapTo(window, QPoint(0, 0)), last->size());
                EXPECT_GE(at.top(), before.bottom()) << name;
            }
            last = input;
        }
    }
}

struct PathCase {
    const char* server;
    const char* user;
    const char* expected;  // below the data folder
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.server << " " << c.user;
}

class CachePath : public testing::TestWithParam<PathCase> {};

// The data folder is set to an absolute path, so the expected part of each case can simply be
// appended to it.
TEST_P(CachePath, Table) {
    ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(tamsel::cache_path(GetParam().server, GetParam().user),
              fs::path("/data/tamsel") / GetParam().expected);
}

// The cases fix the naming rules: leading schemes are dropped even when doubled, the case of
// letters stays, and other characters become "_". The two bytes of é give a single "_", so
// replacement is per character. A name of ".." becomes "__", which keeps the path from climbing
// out of the data folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, CachePath,
    testing::Values(PathCase{"https://chat.acme.test", "u", "chat.acme.test/u.sqlite"},
                    PathCase{"https://https://chat.acme.test", "u", "chat.acme.test/u.sqlite"},
                    PathCase{"http://127.0.0.1:8080/", "u", "127.0.0.1_8080_/u.sqlite"},
                    PathCase{"https://http://Chat.Acme.test", "u", "Chat.Acme.test/u.sqlite"},
                    PathCase{"https://h/team", "u", "h_team/u.sqlite"},
                    PathCase{"https://caf\xC3\xA9.test", "u", "caf_.test/u.sqlite"},
                    PathCase{"https://..", "..", "__/__.sqlite"},
                    PathCase{"h", "a/b c", "h/a_b_c.sqlite"}));

TEST(CachePathBase, ADataFolderThatIsNotAbsoluteIsIgnored) {
    const std::string user = "0190a6f2-3c4d-7e5f-8a6b-7c8d9e0f1a2b";
    {
        // The XDG rules tell programs to ignore a data path that is not absolute, so the path is
        // built from HOME instead.
        ScopedEnv data("XDG_DATA_HOME", "relative");
        ScopedEnv home("HOME", "/home/ana");
        const auto path = tamsel::cache_path("https://h", user);
        EXPECT_EQ(path, fs::path("/home/ana/.local/share/tamsel/h") / (user + ".sqlite"));
        // The user id has 36 characters and ".sqlite" 7, which shows that the hyphens of an id
        // pass through unchanged.
        EXPECT_EQ(path.filename().string().size(), 43u);
    }
    {
        // With neither variable set the path starts at the current folder, so the call still gives
        // a usable relative path.
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(tamsel::cache_path("https://h", "u"),
                  fs::path("./.local/share/tamsel/h/u.sqlite"));
    }
}

}  // namespace account_test
}  // namespace app_testing
