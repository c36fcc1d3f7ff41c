#include "app/entry.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <variant>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QPointer>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTimer>

#include "app/actions.hpp"
#include "app/app.hpp"
#include "app/env.hpp"
#include "app/links.hpp"
#include "app/log.hpp"
#include "app/prefs.hpp"
#include "app/theme.hpp"
#include "platform/keychain.hpp"
#include "platform/menu_bar.hpp"
#include "platform/motion.hpp"
#include "platform/single_instance.hpp"
#include "tamsel_core/log.hpp"
#include "tamsel_media/screen.hpp"
#include "ui/clock/zone.hpp"
#include "ui/emoji/record.hpp"
#include "ui/emoji_picker/pictures.hpp"
#include "ui/huddle/screen_picker.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel {

namespace core_log = tamsel_core::log;

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(g_signal_pipe[1], &byte, 1);
}

// SIGTERM (the session ending) and SIGINT quit like closing the last window does, so that the
// account's engine is shut down and a running sign-out can finish.
void quit_on_signals(QObject* parent) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        while (::read(g_signal_pipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

Launch prepare() {
    log::install();
    Launch launch;
    launch.dev = dev::from_environment();
    launch.forced_sign_in = env::text("TAMSEL_ONBOARDING") == "1";
    launch.urls = std::make_shared<UrlQueue>();
    return launch;
}

namespace {

// Asks every picture-format plugin whether it reads a few bytes that no format has, which loads
// them all.
void load_picture_formats() {
    QByteArray nothing(16, '\0');
    QBuffer buffer(&nothing);
    buffer.open(QIODevice::ReadOnly);
    QImageReader(&buffer).canRead();
}

// The account of the secret store, read once, where the first window is to show it.
std::optional<platform::keychain::StoredSession> stored_account(const Launch& launch) {
    if (launch.forced_sign_in || !std::holds_alternative<dev::Absent>(launch.dev))
        return std::nullopt;
    return platform::keychain::load();
}

// The cache of the account the first window opens, if it opens one.
std::optional<std::filesystem::path> first_cache(
    const Launch& launch, const std::optional<platform::keychain::StoredSession>& stored) {
    if (launch.forced_sign_in) return std::nullopt;
    if (const auto* ok = std::get_if<dev::Succeeded>(&launch.dev))
        return cache_path(ok->server, ok->user.id.to_string());
    if (stored) return cache_path(stored->server, stored->user);
    return std::nullopt;
}

QWidget* open_first(const Launch& launch,
                    const std::optional<platform::keychain::StoredSession>& stored) {
    auto& g = app::global();
    if (launch.forced_sign_in) {
        // Whatever the development sign-in gave is discarded, and the secret store not read.
        app::open_onboarding(std::nullopt);
    } else if (const auto* failed = std::get_if<dev::Failed>(&launch.dev)) {
        core_log::error("tamsel", "development sign-in failed", {{"err", failed->text}});
        app::open_onboarding(dev::failure_message(*failed));
    } else if (const auto* ok = std::get_if<dev::Succeeded>(&launch.dev)) {
        const auto path = cache_path(ok->server, ok->user.id.to_string());
        if (app::hold_account_folder(path))
            app::start_with_client(app::start_engine(ok->server, ok->token, path), std::nullopt);
    } else if (stored) {
        app::start(*stored);
    } else {
        app::open_onboarding(std::nullopt);
    }
    if (auto* main = app::open_window(g.main_window)) return main;
    return app::open_window(g.sign_in_window);
}

}  // namespace

QWidget* first_window(const Launch& launch) {
    return open_first(launch, stored_account(launch));
}

QWidget* launched(const Launch& launch) {
    // The account's cache is read while Qt's controls, the fonts and the theme are set up.
    const auto stored = stored_account(launch);
    if (const auto cache = first_cache(launch, stored)) app::read_cache_ahead(*cache);
    // So is the local time zone that the first window's header and rows read, and so are the
    // picture-format plugins, which the window's first icon of a file would load otherwise.
    QThreadPool::globalInstance()->start([] { ui::clock::Zone::system(); });
    QThreadPool::globalInstance()->start(load_picture_formats);
    theme::remember_platform_palette();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (auto failed = ui::markup::register_fonts())
        core_log::warn("tamsel::ui::markup", "couldn't register Tamsel's fonts",
                       {{"err", *failed}});
    ui::markup::init_fonts();
    theme::apply(theme::window_appearance());
    theme::watch_window_appearance();
    platform::motion::watch_portal();
    // Where the desktop has no screen-sharing dialog, the person picks in ours.
    tamsel_media::screen::set_chooser(ui::huddle::window_chooser());
    app::install(app::Tamsel{});
    app::init();

    QWidget* first = open_first(launch, stored);
    // After the first window, so that a response held from before finds the account.
    app::receive_notifications();
    app::activate(first);
    if (launch.urls) app::serve_urls(launch.urls);
    // The emoji picker's pictures are drawn on a pool thread once the first window is up, so
    // that they do not compete with the start for the font database.
    QTimer::singleShot(1000, qApp, [first = QPointer<QWidget>(first)] {
        ui::emoji_picker::prepare_pictures(first ? first->devicePixelRatioF() : 1.0,
                                           std::min<std::uint8_t>(prefs::cell().get().skin_tone, 5),
                                           theme::tokens().palette().text.color(),
                                           ui::emoji::frequent_picks());
    });
    return first;
}

void finish() {
    app::stop();
    app::drop_cache_ahead();
    if (!app::installed()) return;
    auto& g = app::global();
    g.watcher.reset();
    g.account.reset();
    if (auto client = std::move(g.client)) {
        g.client.reset();
        client->shutdown();
    }
    for (QWidget* window : {g.main_window.data(), static_cast<QWidget*>(g.sign_in_window.data()),
                            g.settings_window.data()})
        delete window;
    app::wait_for_sign_outs(std::chrono::seconds(15));
}

int main(int argc, char** argv) {
    // Before anything else: the URLs may hold a session token, readable by others in /proc.
    auto urls = platform::single_instance::urls_of(argc, argv);
    platform::single_instance::hide_arguments(argc, argv);
    log::install();
    // Qt wants an argument vector; the program's own arguments are not passed on.
    static char name[] = "tamsel";
    static char* qt_argv[] = {name, nullptr};
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("Tamsel"));
    QApplication::setDesktopFileName(QStringLiteral("org.tamsel.Tamsel"));

    auto queue = std::make_shared<UrlQueue>();
    const auto role = platform::single_instance::claim(
        urls, {[queue](std::vector<std::string> more) { queue->push(more); },
               [] {
                   if (app::installed()) app::on_reopen();
               }});
    if (role == platform::single_instance::Role::Forwarded) return 0;
    // A second start finds this one on the bus and brings its window back, so closing the last
    // window keeps the account running.
    platform::menu_bar::set_reachable(role == platform::single_instance::Role::First);
    queue->push(urls);

    quit_on_signals(&application);
    Launch launch = prepare();
    launch.urls = queue;
    QTimer::singleShot(0, &application, [&] { launched(launch); });
    const int status = QApplication::exec();
    finish();
    launch.urls->close();
    return status;
}

}  // namespace tamsel
