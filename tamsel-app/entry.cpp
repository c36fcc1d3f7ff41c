#include "entry.hpp"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>

#include "app.hpp"
#include "env.hpp"
#include "log.hpp"
#include "tamsel_core/log.hpp"
#include "theme.hpp"
#include "ui/markup/fonts.hpp"
#include "ui/placeholder/placeholder.hpp"

namespace tamsel {

namespace core_log = tamsel_core::log;

Launch prepare() {
    log::install();
    Launch launch;
    launch.dev = dev::from_environment();
    launch.forced_sign_in = env::text("TAMSEL_ONBOARDING") == "1";
    launch.urls = std::make_shared<UrlQueue>();
    return launch;
}

QWidget* launched(const Launch& launch) {
    theme::remember_platform_palette();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (auto failed = ui::markup::register_fonts())
        core_log::warn("tamsel::ui::markup", "couldn't register Tamsel's fonts",
                       {{"err", *failed}});
    ui::markup::init_fonts();
    theme::apply(theme::window_appearance());
    theme::watch_window_appearance();
    app::install(app::Tamsel{});

    // A forced sign-in discards the development sign-in, whatever it gave.
    const dev::Outcome outcome = launch.forced_sign_in ? dev::Outcome{dev::Absent{}} : launch.dev;
    if (const auto* failed = std::get_if<dev::Failed>(&outcome))
        core_log::error("tamsel", "development sign-in failed", {{"err", failed->text}});
    auto* window = new ui::Placeholder(outcome);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(window->sizeHint());
    window->show();
    return window;
}

int main() {
    Launch launch = prepare();
    // Qt wants an argument vector; the program's own arguments are not passed on.
    static char name[] = "tamsel";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tamsel"));
    QApplication::setDesktopFileName(QStringLiteral("org.tamsel.Tamsel"));
    QPointer<QWidget> first;
    QTimer::singleShot(0, &application, [&] { first = launched(launch); });
    QApplication::exec();
    delete first.data();
    launch.urls->close();
    return 0;
}

}  // namespace tamsel
