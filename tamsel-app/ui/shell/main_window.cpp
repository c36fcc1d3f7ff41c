#include "ui/shell/main_window.hpp"

#include <QGuiApplication>
#include <QScreen>

#include "ui/change_queue.hpp"
#include "ui/placeholder/placeholder.hpp"

namespace tamsel::ui::shell {
namespace {

using tamsel_core::client::Change;
using tamsel_core::client::Client;

Placeholder::Lines lines_of(const Client& client) {
    Placeholder::Lines lines;
    lines.headline = QStringLiteral("Signed in");
    lines.note = QString::fromStdString(client.server());
    const auto store = client.store();
    if (store->me) {
        lines.headline = QStringLiteral("Signed in as ") + QString::fromStdString(store->me->name);
        lines.detail = QString::fromStdString(store->me->id.to_string());
    }
    return lines;
}

}  // namespace

QWidget* open_main_window(const Client& client) {
    auto* window = new Placeholder(dev::Absent{});
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tamsel"));
    window->resize(kMainWidth, kMainHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->set_lines(lines_of(client));
    // The own user arrives with the server's hello, after the window opened.
    auto changes = ChangeQueue::make(window, [window, client](const ChangeSet& set) {
        if (set.contains(Change::people())) window->set_lines(lines_of(client));
    });
    client.on_change(changes->listener());
    // The window keeps its queue; the engine holds only a weak listener.
    QObject::connect(window, &QObject::destroyed, [changes] {});
    window->show();
    return window;
}

}  // namespace tamsel::ui::shell
