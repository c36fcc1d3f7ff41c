/*
 * Puts an icon with a menu into the system tray and reports the chosen entries as events to one
 * receiver. The unread count is kept even while no item is shown, so a new item starts with the
 * right headline and icon. Showing or hiding the item also decides whether closing the last window
 * ends the program. The functions that change the item do nothing off the main thread, whereas
 * events may be delivered from any thread and are queued to the main one.
 */
#include "platform/menu_bar.hpp"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QThread>

#include "app/assets.hpp"
#include "tamsel_core/log.hpp"

namespace tamsel::platform::menu_bar {

// The menu owns its actions, so the headline pointer is valid as long as the menu is.
struct ItemMenu::Parts {
    QMenu menu;
    QAction* headline = nullptr;
};

namespace {

constexpr std::string_view kTarget = "tamsel::platform::menu_bar";
constexpr const char* kGlyphColour = "#f5f5f5";
constexpr const char* kRimColour = "#1c1c1c";

// The shown item: the tray icon with its menu.
struct Item {
    explicit Item(std::uint32_t count) : menu(count) {
        tray.setContextMenu(&menu.menu());
        tray.setToolTip(QStringLiteral("Tamsel"));
        tray.setIcon(icon(count > 0));
        tray.show();
    }

    // Declared before the tray icon, so it is destroyed after it: the tray doesn't own its context
    // menu and must not outlive it.
    ItemMenu menu;
    QSystemTrayIcon tray;
};

// Non-null exactly while the item is shown; visible() and menu() rely on that.
std::unique_ptr<Item> g_item;
std::uint32_t g_unread = 0;

std::mutex g_receiver_mutex;
std::function<void(Event)> g_receiver;

bool on_main_thread() {
    auto* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void deliver_here(Event event) {
    std::function<void(Event)> receiver;
    {
        std::lock_guard lock(g_receiver_mutex);
        // Copied under the lock and called outside it, so a receiver may itself call
        // set_receiver() without a deadlock.
        receiver = g_receiver;
    }
    if (receiver) receiver(event);
}

// The pictures drawn over one another, the first at the bottom.
QPixmap draw(std::initializer_list<QByteArray> layers, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    for (const QByteArray& svg : layers) {
        QSvgRenderer renderer(svg);
        renderer.render(&painter);
    }
    return pixmap;
}

}  // namespace

ItemMenu::ItemMenu(std::uint32_t unread) : parts_(std::make_unique<Parts>()) {
    auto& menu = parts_->menu;
    parts_->headline = menu.addAction(headline(unread));
    // Disabled because it only displays the count; it has no event.
    parts_->headline->setEnabled(false);
    menu.addSeparator();
    const auto choice = [&menu](const QString& title, Event event) {
        QObject::connect(menu.addAction(title), &QAction::triggered, &menu,
                         [event] { deliver(event); });
    };
    choice(QStringLiteral("Open Tamsel"), Event::Open);
    choice(QStringLiteral("New Message"), Event::NewMessage);
    choice(QStringLiteral("Settings\u2026"), Event::Settings);
    menu.addSeparator();
    choice(QStringLiteral("Quit Tamsel"), Event::Quit);
}

ItemMenu::~ItemMenu() = default;

QMenu& ItemMenu::menu() const {
    return parts_->menu;
}

void ItemMenu::set_unread(std::uint32_t count) {
    parts_->headline->setText(headline(count));
}

namespace {

bool g_reachable = false;

// Closing the last window ends the program only when nothing else leads back to it.
void follow_ways_back() {
    // Either way back is enough to keep the program running: with the item hidden but reachable
    // set, closing the last window doesn't quit. Must be called after each change to either flag.
    QGuiApplication::setQuitOnLastWindowClosed(!g_item && !g_reachable);
}

}  // namespace

void set_reachable(bool reachable) {
    if (!on_main_thread()) return;
    g_reachable = reachable;
    follow_ways_back();
}

void set_visible(bool visible) {
    // Asking for the present state does nothing, so the item isn't rebuilt.
    if (!on_main_thread() || visible == static_cast<bool>(g_item)) return;
    if (!visible) {
        g_item.reset();
        follow_ways_back();
        return;
    }
    // With no tray the item stays absent and the quit rule unchanged, so closing the last window
    // can't leave the program without a way back.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        tamsel_core::log::debug(kTarget, "no system tray");
        return;
    }
    // The tray goes before the application takes the platform down.
    static const bool hidden_on_quit = [] {
        // Runs inside a static's initialiser, so the connection is made once, however often the
        // item is shown and hidden.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { g_item.reset(); });
        return true;
    }();
    (void)hidden_on_quit;
    g_item = std::make_unique<Item>(g_unread);
    // The item is the way back to the running account once its windows are closed.
    follow_ways_back();
}

bool visible() {
    return static_cast<bool>(g_item);
}

void set_unread(std::uint32_t count) {
    if (!on_main_thread()) return;
    const bool was_filled = g_unread > 0;
    // Stored before the check for an item, so a count that arrives while hidden is used by the
    // next one.
    g_unread = count;
    if (!g_item) return;
    g_item->menu.set_unread(count);
    // The picture differs only between zero and non-zero: 0 to 1 redraws it, 3 to 5 changes just
    // the headline.
    if (was_filled != (count > 0)) g_item->tray.setIcon(icon(count > 0));
}

std::uint32_t unread() {
    return g_unread;
}

QString headline(std::uint32_t count) {
    if (count == 0) return QStringLiteral("Nothing new");
    if (count == 1) return QStringLiteral("1 message for you");
    return QStringLiteral("%1 messages for you").arg(count);
}

QIcon icon(bool filled) {
    const auto loaded = assets::assets().load("icons/messages-square.svg");
    // An icon that can't be loaded gives an empty QIcon.
    if (!loaded || !loaded.value()) return {};
    // The panel's colour is the desktop's, not the application's: a light glyph on a dark rim
    // reads on a dark panel and on a light one, whatever either theme is.
    const auto tinted = [&](const QByteArray& colour, const QByteArray& width) {
        QByteArray svg = *loaded.value();
        svg.replace("currentColor", colour);
        svg.replace("stroke-width=\"2\"", "stroke-width=\"" + width + "\"");
        // The front bubble is filled; the one behind it stays an outline.
        if (filled) svg.replace(svg.indexOf("<path "), 6, "<path fill=\"" + colour + "\" ");
        return svg;
    };
    // The same shape with a wider stroke, drawn underneath. At 4.5 against 2 it shows (4.5 - 2) /
    // 2 = 1.25 drawing units on each side of the glyph's line.
    const QByteArray rim = tinted(kRimColour, "4.5");
    const QByteArray glyph = tinted(kGlyphColour, "2");
    QIcon out;
    // Each size is rendered from the vector source, so the panel need not scale one bitmap.
    for (const int size : {16, 22, 24, 32, 48, 64}) out.addPixmap(draw({rim, glyph}, size));
    return out;
}

QMenu* menu() {
    // The pointer is valid only until the item is hidden.
    return g_item ? &g_item->menu.menu() : nullptr;
}

void deliver(Event event) {
    // From another thread the event waits for the main event loop; on the main thread, or with no
    // application object, the receiver runs before this returns.
    if (!on_main_thread() && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [event] { deliver_here(event); }, Qt::QueuedConnection);
        return;
    }
    deliver_here(event);
}

void set_receiver(std::function<void(Event)> receiver) {
    std::lock_guard lock(g_receiver_mutex);
    g_receiver = std::move(receiver);
}

}  // namespace tamsel::platform::menu_bar
