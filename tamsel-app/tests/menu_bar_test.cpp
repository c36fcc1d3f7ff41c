// The tray item: its headline, menu and icons without a tray host, and (BusTray, on a virtual
// display) the item registered with a stand-in status-notifier watcher.

#include <gtest/gtest.h>
#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>

#include "platform/menu_bar.hpp"
#include "qt_wait.hpp"
#include "tamsel_desktop/stand_ins.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace {

namespace menu_bar = tamsel::platform::menu_bar;
using menu_bar::Event;

// Collects the menu's choices as the application's receiver.
class Choices {
  public:
    Choices() {
        menu_bar::set_receiver([this](Event e) { events.push_back(e); });
    }
    ~Choices() { menu_bar::set_receiver({}); }
    std::vector<Event> events;
};

QStringList titles(const QMenu& menu) {
    QStringList out;
    for (const auto* action : menu.actions()) out << (action->isSeparator() ? "-" : action->text());
    return out;
}

QAction* entry(const QMenu& menu, const QString& title) {
    for (auto* action : menu.actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

// How many pixels of the 32-pixel picture are not transparent.
int painted(const QIcon& icon) {
    const QImage image = icon.pixmap(32, 32).toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
    }
    return n;
}

TEST(MenuBar, Headlines) {
    const std::vector<std::pair<std::uint32_t, QString>> cases = {
        {0, "Nothing new"},
        {1, "1 message for you"},
        {2, "2 messages for you"},
        {12, "12 messages for you"},
        {4294967295u, "4294967295 messages for you"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(menu_bar::headline(count), text) << count;
}

TEST(MenuBar, MenuEntriesAndChoicesInOrder) {
    menu_bar::ItemMenu item(12);
    const auto& menu = item.menu();
    EXPECT_EQ(titles(menu), (QStringList{"12 messages for you", "-", "Open Tamsel", "New Message",
                                         QString::fromUtf8("Settings\u2026"), "-", "Quit Tamsel"}));
    EXPECT_FALSE(menu.actions().front()->isEnabled());
    item.set_unread(0);
    EXPECT_EQ(menu.actions().front()->text(), "Nothing new");

    Choices choices;
    menu.actions().front()->trigger();  // the headline cannot be chosen
    for (const char* title : {"Quit Tamsel", "Open Tamsel", "Settings\u2026", "New Message"}) {
        auto* action = entry(menu, QString::fromUtf8(title));
        ASSERT_TRUE(action) << title;
        action->trigger();
    }
    EXPECT_EQ(choices.events,
              (std::vector<Event>{Event::Quit, Event::Open, Event::Settings, Event::NewMessage}));
    EXPECT_EQ(static_cast<int>(Event::Quit), 3);
}

TEST(MenuBar, FilledIconShowsMoreThanTheOutline) {
    const auto outline = painted(menu_bar::icon(false));
    const auto filled = painted(menu_bar::icon(true));
    EXPECT_GT(outline, 0);
    EXPECT_GT(filled, outline + 40);
}

TEST(MenuBar, WithoutATrayHostTheItemStaysHiddenAndTheCountIsKept) {
    tamsel_testing::LogCapture log;
    menu_bar::set_unread(7);
    menu_bar::set_visible(true);
    EXPECT_FALSE(menu_bar::visible());
    EXPECT_EQ(menu_bar::menu(), nullptr);
    EXPECT_TRUE(log.contains({"debug", "no system tray"})) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(menu_bar::unread(), 7u);
    menu_bar::set_unread(0);
}

// The tool tip's title that the item shows over the bus, through the item's properties. The
// item answers on this thread, so the call is awaited with the event loop running.
QString tool_tip_title(const QString& item) {
    auto get = QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                              "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << QString("ToolTip");
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(get);
    if (!wait_with_events([&] { return call.isFinished(); })) return {};
    const auto reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const auto argument =
        reply.arguments().front().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString icon;
    QString title;
    argument.beginStructure();
    argument >> icon;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title;
    argument.endStructure();
    return title;
}

TEST(BusTray, RegistersWithTheWatcherAndFollowsTheCount) {
    tamsel_desktop::StatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.registered());
    menu_bar::set_unread(12);  // while hidden
    menu_bar::set_visible(true);
    ASSERT_TRUE(menu_bar::visible());
    menu_bar::set_visible(true);
    ASSERT_TRUE(wait_with_events([&] { return !watcher.items().empty(); }));
    const auto item = watcher.items().front();
    EXPECT_EQ(tool_tip_title(item), "Tamsel");

    ASSERT_NE(menu_bar::menu(), nullptr);
    auto* headline = menu_bar::menu()->actions().front();
    EXPECT_EQ(headline->text(), "12 messages for you");
    menu_bar::set_unread(1);
    EXPECT_EQ(headline->text(), "1 message for you");
    menu_bar::set_unread(0);
    EXPECT_EQ(headline->text(), "Nothing new");

    Choices choices;
    entry(*menu_bar::menu(), "New Message")->trigger();
    entry(*menu_bar::menu(), "Quit Tamsel")->trigger();
    EXPECT_EQ(choices.events, (std::vector<Event>{Event::NewMessage, Event::Quit}));

    EXPECT_EQ(watcher.items().size(), 1u);  // shown twice, registered once
    menu_bar::set_visible(false);
    EXPECT_FALSE(menu_bar::visible());
    EXPECT_EQ(menu_bar::menu(), nullptr);
}

}  // namespace
