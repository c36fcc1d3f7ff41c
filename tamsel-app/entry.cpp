/*
 * Takes the program from its arguments to its exit. main() first claims the role of the single
 * instance; if this process stays, it reads the environment, starts Qt's event loop and lets
 * launched() set up the look, the app's state and the first window from inside it. URLs go through
 * one queue from the claim on, so early ones wait until launched() serves them. After the loop,
 * finish() shuts the client down.
 */
#include "entry.hpp"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

#include "app.hpp"
#include "env.hpp"
#include "links.hpp"
#include "log.hpp"
#include "platform/keychain.hpp"
#include "platform/single_instance.hpp"
#include "tamsel_core/log.hpp"
#include "theme.hpp"
#include "ui/markup/fonts.hpp"

namespace tamsel {

namespace core_log = tamsel_core::log;
using tamsel_core::client::Client;

Launch prepare() {
    log::install();
    Launch launch;
    launch.dev = dev::from_environment();
    launch.forced_sign_in = env::text("TAMSEL_ONBOARDING") == "1";
    launch.urls = std::make_shared<UrlQueue>();
    return launch;
}

QWidget* first_window(const Launch& launch) {
    auto& g = app::global();
    if (launch.forced_sign_in) {
        // Whatever the development sign-in gave is discarded, and the secret store not read.
        app::open_onboarding(std::nullopt);
    } else if (const auto* failed = std::get_if<dev::Failed>(&launch.dev)) {
        core_log::error("tamsel", "development sign-in failed", {{"err", failed->text}});
        app::open_onboarding(dev::failure_message(*failed));
    } else if (const auto* ok = std::get_if<dev::Succeeded>(&launch.dev)) {
        const auto path = cache_path(ok->server, ok->user.id.to_string());
        app::start_with_client(
            Client::start_with_cache(ok->server, ok->token, path, g.engine_options), std::nullopt);
    } else if (auto stored = platform::keychain::load()) {
        app::start(*stored);
    } else {
        app::open_onboarding(std::nullopt);
    }
    // Either window may have come of the cases above; the main one is preferred.
    if (auto* main = app::open_window(g.main_window)) return main;
    return app::open_window(g.sign_in_window);
}

QWidget* launched(const Launch& launch) {
    // Comes before the style is replaced, while the platform's own palette is still in place.
    theme::remember_platform_palette();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (auto failed = ui::markup::register_fonts())
        core_log::warn("tamsel::ui::markup", "couldn't register Tamsel's fonts",
                       {{"err", *failed}});
    ui::markup::init_fonts();
    theme::apply(theme::window_appearance());
    theme::watch_window_appearance();
    // Has to precede first_window(), which reaches for app::global() at once.
    app::install(app::Tamsel{});

    QWidget* first = first_window(launch);
    app::activate(first);
    if (launch.urls) app::serve_urls(launch.urls);
    return first;
}

void finish() {
    // The loop can end before launched() has run; then there is no state to take down.
    if (!app::installed()) return;
    auto& g = app::global();
    g.watcher.reset();
    g.account.reset();
    if (auto client = std::move(g.client)) {
        // Emptied before the shutdown, so that whatever runs meanwhile finds no client in the
        // global state.
        g.client.reset();
        client->shutdown();
    }
    app::wait_for_sign_outs(std::chrono::seconds(15));
}

int main(int argc, char** argv) {
    log::install();
    auto urls = platform::single_instance::urls_of(argc, argv);
    // Qt wants an argument vector; the program's own arguments are not passed on.
    static char name[] = "tamsel";
    static char* qt_argv[] = {name, nullptr};
    // QApplication keeps referring to the count and the vector, so both have to outlive it.
    int qt_argc = 1;
    QApplication application(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("Tamsel"));
    QApplication::setDesktopFileName(QStringLiteral("org.tamsel.Tamsel"));

    auto queue = std::make_shared<UrlQueue>();
    const auto role = platform::single_instance::claim(
        urls, {[queue](std::vector<std::string> more) { queue->push(more); },
               [] {
                   // A reopen that comes before launched() is dropped; the first window is still
                   // to be opened then.
                   if (app::installed()) app::on_reopen();
               }});
    if (role == platform::single_instance::Role::Forwarded) return 0;
    queue->push(urls);

    Launch launch = prepare();
    // The claim's callback pushes to this queue, so it replaces the one prepare() made.
    launch.urls = queue;
    // Runs once exec() has started the loop. The reference to launch holds because main() stays in
    // exec() until the loop ends.
    QTimer::singleShot(0, &application, [&] { launched(launch); });
    QApplication::exec();
    finish();
    launch.urls->close();
    return 0;
}

}  // namespace tamsel
