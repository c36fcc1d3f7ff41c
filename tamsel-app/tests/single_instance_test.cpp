// One running program per session bus. The Bus suite runs on a private bus of its own.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>

#include "app_fixture.hpp"
#include "platform/single_instance.hpp"
#include "tamsel_testing/test_server.hpp"

namespace app_testing {
namespace single_instance_test {

namespace single = tamsel::platform::single_instance;

TEST(SingleInstance, OnlyArgumentsWithASchemeAreUrls) {
    const char* argv[] = {"tamsel",   "tamsel://h/signin", "--verbose",
                          "file.txt", "https://a.test/x",  "1http://no",
                          ":x",       "mailto:a@b",        "C:/path"};
    // The count of 9 matches the entries above, and the array has no closing null pointer, so
    // urls_of has to stop at the count. The strings are literals behind a const_cast, so it must
    // not write to them either.
    const auto urls = single::urls_of(9, const_cast<char**>(argv));
    EXPECT_EQ(urls, (std::vector<std::string>{"tamsel://h/signin", "https://a.test/x", "mailto:a@b",
                                              "C:/path"}));
}

// The arguments have to be wiped in place, in the memory the pointers refer to; changing the
// pointers alone would leave the token readable in the block.
TEST(SingleInstance, HidingTheArgumentsLeavesOnlyTheProgramsName) {
    // As the kernel lays the arguments out: one block, each ended by a NUL.
    std::string block =
        std::string("tamsel") + '\0' + "tamsel://auth?state=s&token=secret" + '\0' + "--x" + '\0';
    // The program's name fills bytes 0 to 5 with its NUL at 6, so the second argument starts at 7.
    // It is 34 bytes long, which puts its NUL at 41 and the third argument at 42.
    const auto second = block.find('\0') + 1;
    const auto third = block.find('\0', second) + 1;
    char* argv[] = {block.data(), block.data() + second, block.data() + third, nullptr};
    // The URLs are read before the wipe, since afterwards there is nothing left to read. They come
    // back as strings of their own, which is why the comparison below still holds once the block
    // is zeroed.
    const auto urls = single::urls_of(3, argv);
    single::hide_arguments(3, argv);
    EXPECT_EQ(urls, std::vector<std::string>{"tamsel://auth?state=s&token=secret"});
    // The block keeps its 46 bytes: the six of the name, then 40 NULs where its own terminator and
    // the two arguments were.
    EXPECT_EQ(block, std::string("tamsel") + std::string(block.size() - 6, '\0'));
}

// The command line of a running process as /proc shows it to everyone.
std::string command_line(qint64 pid) {
    // The kernel ends each argument with a NUL, which the returned string keeps. A process that is
    // already gone gives a file that won't open, and so an empty string.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the program again on the same bus and returns its exit code. The wait goes through
// settle, not waitForFinished, because this process must keep handling bus calls while the child
// waits for its answer.
int run_second(const QStringList& arguments) {
    QProcess second(qApp);
    // The parent and this name let the callback of the first claim find the running child with
    // findChild. The child object leaves its parent again when this function returns.
    second.setObjectName(QStringLiteral("second"));
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TAMSEL_PROGRAM), arguments);
    // The second start blocks on its call until this process answers it.
    EXPECT_TRUE(settle([&] { return second.state() == QProcess::NotRunning; }, 30s));
    // An exit code means something only after a normal exit, so a crash is reported here first.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    return second.exitCode();
}

TEST(BusSingleInstance, ASecondStartForwardsItsUrlsOrActivatesAndEnds) {
    std::vector<std::vector<std::string>> opened;
    int activated = 0;
    // The forwarding start's command line while it waits for this process to take its URLs.
    std::optional<std::string> forwarding;
    // This process claims the bus first and so gets the First role; the programs started below
    // find it taken and reach these two callbacks. The command line is read inside the open
    // callback because the sender is still alive there, waiting for the reply.
    ASSERT_EQ(single::claim({}, {[&](std::vector<std::string> urls) {
                                     opened.push_back(urls);
                                     if (auto* second =
                                             qApp->findChild<QProcess*>(QStringLiteral("second")))
                                         forwarding = command_line(second->processId());
                                 },
                                 [&] { ++activated; }}),
              single::Role::First);

    // "--x" has no scheme, so it is not forwarded, and the %40 arrives still encoded.
    EXPECT_EQ(run_second({"tamsel://chat.acme.test/signin?email=ana%40acme.test", "--x"}), 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0],
              std::vector<std::string>{"tamsel://chat.acme.test/signin?email=ana%40acme.test"});
    // A start that brings URLs opens them and does not count as an activation too.
    EXPECT_EQ(activated, 0);
    EXPECT_EQ(run_second({"tamsel://auth?state=s&token=secret-token"}), 0);
    ASSERT_EQ(opened.size(), 2u);
    // The value is set only when the callback found the child, so this check has to come before it
    // is dereferenced. By now it holds the command line of the second run, which replaced that of
    // the first.
    ASSERT_TRUE(forwarding);
    EXPECT_EQ(forwarding->find("secret-token"), std::string::npos);
    EXPECT_EQ(forwarding->find("tamsel://"), std::string::npos);

    // With no URL to hand over, the start activates the running program, and the list of opened
    // URLs stays at two.
    EXPECT_EQ(run_second({}), 0);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(opened.size(), 2u);
}

// After scripts/install-desktop, a desktop opens a link by calling Open on the bus: the bus
// starts the program from the installed service file, with no link on its command line, and
// the call reaches it.
TEST(DBusActivation, TheInstalledServiceStartsTheProgramAndTakesTheOpen) {
    namespace fs = std::filesystem;
    // Declared first, so it is destroyed last, after the processes below that use files inside it.
    TempDir dir;
    const fs::path root = dir.path();
    const QString data = QString::fromStdString((root / "data").string());
    auto env = QProcessEnvironment::systemEnvironment();
    // Home, data and config all point into the temporary directory, so the install script writes
    // there and leaves the real user's desktop files alone.
    env.insert("HOME", QString::fromStdString(root.string()));
    env.insert("XDG_DATA_HOME", data);
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));

    QProcess install;
    install.setProcessEnvironment(env);
    install.start(QStringLiteral(TAMSEL_SOURCE_DIR "/scripts/install-desktop"),
                  {QStringLiteral(TAMSEL_PROGRAM)});
    ASSERT_TRUE(install.waitForFinished(30000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    // Links are resolved once here, because the same absolute path is compared with the Exec line
    // and later with the command line of the started process.
    const fs::path program = fs::canonical(TAMSEL_PROGRAM);
    std::ifstream service(root / "data/dbus-1/services/org.tamsel.Tamsel.service");
    const std::string text{std::istreambuf_iterator<char>(service),
                           std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("Name=org.tamsel.Tamsel\n"), std::string::npos) << text;
    // The newline right after the path is part of the check: an Exec line with a further argument,
    // such as a placeholder for a link, would fail it.
    EXPECT_NE(text.find("Exec=" + program.string() + "\n"), std::string::npos) << text;
    std::ifstream desktop(root / "data/applications/org.tamsel.Tamsel.desktop");
    const std::string entry{std::istreambuf_iterator<char>(desktop),
                            std::istreambuf_iterator<char>()};
    // With this key a desktop calls Open on the bus instead of running the entry's Exec line with
    // the link in it. The newlines on both sides make it a whole line of its own.
    EXPECT_NE(entry.find("\nDBusActivatable=true\n"), std::string::npos) << entry;

    // A bus of the test's own that looks for services where the desktop's session bus does.
    const std::string socket = (root / "bus").string();
    const QString address = QString::fromStdString("unix:path=" + socket);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it. The standard service directories include dbus-1/services under
    // XDG_DATA_HOME, where the script has just installed the service.
    std::ofstream(root / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        << " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig><type>session</type><listen>unix:path=" << socket << "</listen>"
        << "<auth>EXTERNAL</auth><standard_session_servicedirs/>"
        << "<policy context=\"default\"><allow send_destination=\"*\"/>"
        << "<allow receive_sender=\"*\"/><allow own=\"*\"/>"
        << "</policy></busconfig>\n";
    // What the program it starts inherits.
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAMSEL_ONBOARDING", "1");
    env.insert("TAMSEL_SIGN_IN", "");
    // A server or address set in the environment of whoever runs the test must not reach the
    // started program; the link alone should supply them.
    env.remove("TAMSEL_SERVER");
    env.remove("TAMSEL_EMAIL");
    QProcess bus;
    bus.setProcessEnvironment(env);
    bus.setProcessChannelMode(QProcess::MergedChannels);
    // Without forking, the daemon stays the direct child of this QProcess, so terminate at the end
    // reaches the bus itself.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--nofork"),
               QString::fromStdString("--config-file=" + (root / "bus.conf").string())});
    // A started process is not yet a listening one, so the socket file is awaited as well before
    // connecting.
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(settle([&] { return fs::exists(socket); }));
    // The connection goes before the bus does.
    {
        auto connection = QDBusConnection::connectToBus(address, QStringLiteral("activation"));
        ASSERT_TRUE(connection.isConnected()) << connection.lastError().message().toStdString();

        // The link checks its server from the sign-in window of the started program.
        tamsel_testing::TestServer server;
        // The answer the started program gets when it asks the linked server about its setup; the
        // request itself is what the test looks for later.
        server.route(
            "GET", "/api/auth/setup",
            tamsel_testing::HttpAnswer{200, R"({"needs_setup":false,"workspace":"Acme"})"});
        const QString link =
            QString::fromStdString("tamsel://127.0.0.1:" + std::to_string(server.port()) +
                                   "/signin?email=ann%40acme.test");
        // Open belongs to the freedesktop application interface, whose object path is the
        // application's name with its dots turned into slashes.
        auto open = QDBusMessage::createMethodCall(
            QStringLiteral("org.tamsel.Tamsel"), QStringLiteral("/org/tamsel/Tamsel"),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
        // The second argument is the platform data, empty here. It still has to be sent as a map,
        // because the method's signature is a list of strings followed by a map of variants.
        open << QStringList{link} << QVariantMap();
        // The reply comes only after the bus has started the program and the program has taken its
        // name, so the call is given 120 seconds.
        QDBusPendingCall pending = connection.asyncCall(open, 120000);
        const bool answered = settle([&] { return pending.isFinished(); }, 120s);
        // The process id is fetched before the checks, which are EXPECTs, so that a failed open
        // still goes on to the kill below and leaves no program running.
        const auto owner = connection.interface()->servicePid(QStringLiteral("org.tamsel.Tamsel"));
        EXPECT_TRUE(answered);
        EXPECT_FALSE(pending.isError()) << pending.error().message().toStdString();
        // A reply shows only that the call was taken. The request for the setup route shows that
        // the link reached the sign-in window and that its host and port were used.
        EXPECT_TRUE(settle(
            [&] {
                for (const auto& r : server.http_requests())
                    if (r.path == "/api/auth/setup") return true;
                return false;
            },
            60s))
            << bus.readAll().toStdString();
        ASSERT_TRUE(owner.isValid());
        const std::string started = command_line(owner.value());
        // One path and its NUL are the whole command line, so the link never appeared there.
        EXPECT_EQ(started, program.string() + '\0');

        ::kill(static_cast<pid_t>(owner.value()), SIGTERM);
        // The program is a child of the bus, not of this test, so it can't be waited for directly;
        // its entry in /proc going away tells that it ended.
        EXPECT_TRUE(
            settle([&] { return !fs::exists("/proc/" + std::to_string(owner.value())); }, 30s));
    }
    // The name still keeps the connection open after the handle is gone, so it is dropped by name
    // while the bus is running.
    QDBusConnection::disconnectFromBus(QStringLiteral("activation"));
    bus.terminate();
    bus.waitForFinished();
}

}  // namespace single_instance_test
}  // namespace app_testing
