#include "ui/shell/main_window.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>

#include "app.hpp"
#include "session/app_views.hpp"

namespace tamsel::ui::shell {
namespace {

using tamsel_core::client::Client;

void show_in(QStackedWidget* area, QWidget* view) {
    if (!view) {
        area->hide();
        return;
    }
    if (area->indexOf(view) < 0) area->addWidget(view);
    area->setCurrentWidget(view);
    area->show();
}

}  // namespace

MainWindow::MainWindow(const Client& client, std::unique_ptr<session::ViewFactory> factory,
                       QWidget* parent)
    : QWidget(parent), main_(new QStackedWidget(this)), side_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("main-window"));
    main_->setObjectName(QStringLiteral("main-area"));
    side_->setObjectName(QStringLiteral("side-panel"));
    side_->setFixedWidth(380);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(main_, 1);
    layout->addWidget(side_);
    side_->hide();
    session_ = new session::Session(client, std::move(factory), this);
    connect(session_, &session::Session::changed, this, &MainWindow::render);
    render();
}

QWidget* MainWindow::main_view() const {
    const auto& s = *session_;
    if (s.home_shown && s.home) return s.home->widget();
    if (s.search_shown && s.search) return s.search->widget();
    if (s.directory_shown && s.directory) return s.directory->widget();
    if (s.current)
        if (auto it = s.conversations.find(*s.current); it != s.conversations.end())
            return it->second->widget();
    return nullptr;
}

QWidget* MainWindow::side_view() const {
    if (session_->thread) return session_->thread->widget();
    if (session_->details) return session_->details->widget();
    return nullptr;
}

void MainWindow::render() {
    show_in(main_, main_view());
    show_in(side_, side_view());
}

session::Session* session_of(QWidget* window) {
    auto* main = qobject_cast<MainWindow*>(window);
    return main ? &main->session() : nullptr;
}

QWidget* open_main_window(const Client& client) {
    auto* window = new MainWindow(client, session::app_factory());
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tamsel"));
    window->resize(kMainWidth, kMainHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    if (app::installed()) {
        const QPointer<session::Session> session(&window->session());
        app::global().go_to = [session](const permalink::Permalink& link) {
            if (session) session->go_to(link);
        };
        app::global().session.resolve = [session]() -> session::Session* { return session.data(); };
    }
    window->show();
    return window;
}

}  // namespace tamsel::ui::shell
