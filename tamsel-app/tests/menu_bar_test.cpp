// The tray item: its headline, menu and icons without a tray host, and (BusTray, on a virtual
// display) the item registered with a stand-in status-notifier watcher.

#include <gtest/gtest.h>
#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>

#include "platform/menu_bar.hpp"
#include "qt_wait.hpp"
#include "tamsel_desktop/stand_ins.hpp"
#include "tamsel_testing/log_capture.hpp"

namespace menu_bar_test {

namespace {

namespace menu_bar = tamsel::platform::menu_bar;
using menu_bar::Event;

// Collects the menu's choices as the application's receiver.
class Choices {
  public:
    // The receiver keeps a pointer to this object, so the object must stay where it is while it is
    // registered.
    Choices() {
        menu_bar::set_receiver([this](Event e) { events.push_back(e); });
    }
    // Takes the receiver away again; otherwise a later menu choice would call into a destroyed
    // object.
    ~Choices() { menu_bar::set_receiver({}); }
    std::vector<Event> events;
};

// A separator becomes "-", so a single list comparison checks the grouping as well as the texts
// and their order.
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
    // A pixmap may come out smaller than the size asked for, so the loops go by the image's own
    // width and height.
    const QImage image = icon.pixmap(32, 32).toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
    }
    return n;
}

TEST(MenuBar, Headlines) {
    // Zero has its own wording and one takes the singular. The last count is the largest 32-bit
    // unsigned value; it would come out negative if it passed through a signed 32-bit number.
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
    // The count changes the text of the existing first action, so the menu reference taken above
    // stays usable.
    item.set_unread(0);
    EXPECT_EQ(menu.actions().front()->text(), "Nothing new");

    Choices choices;
    menu.actions().front()->trigger();  // the headline cannot be chosen
    // The order differs from the menu's, so the recorded events show which entry sent which event
    // and not merely that four arrived.
    for (const char* title : {"Quit Tamsel", "Open Tamsel", "Settings\u2026", "New Message"}) {
        auto* action = entry(menu, QString::fromUtf8(title));
        ASSERT_TRUE(action) << title;
        action->trigger();
    }
    EXPECT_EQ(choices.events,
              (std::vector<Event>{Event::Quit, Event::Open, Event::Settings, Event::NewMessage}));
    // Pins the number behind the enumerator, so a change to the enumeration that shifts it fails
    // here.
    EXPECT_EQ(static_cast<int>(Event::Quit), 3);
}

TEST(MenuBar, FilledIconShowsMoreThanTheOutline) {
    const auto outline = painted(menu_bar::icon(false));
    const auto filled = painted(menu_bar::icon(true));
    EXPECT_GT(outline, 0);
    // A 32 by 32 picture has 1024 pixels; the margin of 40 asks for a visibly larger painted area,
    // not a few extra pixels along the edges.
    EXPECT_GT(filled, outline + 40);
}

// The panel's colour is the desktop's: the icon reads on a dark panel and on a light one, and it
// is the same picture whatever palette the application has.
TEST(MenuBar, TheIconReadsOnDarkAndLightPanelsWhateverThePalette) {
    // The palette belongs to the whole application, so it is kept here and put back at the end.
    // The checks in between are EXPECTs, which do not return early, so the restoring line is
    // reached.
    const QPalette before = QGuiApplication::palette();
    const auto pixels = [](bool filled) { return menu_bar::icon(filled).pixmap(22, 22).toImage(); };
    for (const QColor text : {QColor(Qt::black), QColor(Qt::white)}) {
        QPalette palette = before;
        palette.setColor(QPalette::WindowText, text);
        QGuiApplication::setPalette(palette);
        for (const bool filled : {false, true}) {
            const QImage image = pixels(filled);
            int light = 0, dark = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Half-transparent edge pixels take on the panel's colour and say little about
                    // contrast, so pixels with an alpha below 200 count as neither light nor dark.
                    if (c.alpha() < 200) continue;
                    light += c.lightnessF() > 0.8;
                    dark += c.lightnessF() < 0.2;
                }
            }
            // Each icon needs both kinds of pixel: the light ones stand out on a dark panel, the
            // dark ones on a light panel.
            EXPECT_GT(light, 10) << filled << " on " << text.name().toStdString();
            EXPECT_GT(dark, 10) << filled << " on " << text.name().toStdString();
        }
    }
    // Both palettes start from the saved one and differ in the text colour alone, so a difference
    // between the pictures could come from nothing else.
    QPalette black = before;
    black.setColor(QPalette::WindowText, Qt::black);
    QGuiApplication::setPalette(black);
    const QImage on_black = pixels(true);
    QPalette white = before;
    white.setColor(QPalette::WindowText, Qt::white);
    QGuiApplication::setPalette(white);
    EXPECT_EQ(pixels(true), on_black);
    QGuiApplication::setPalette(before);
}

TEST(MenuBar, WithoutATrayHostTheItemStaysHiddenAndTheCountIsKept) {
    // The capture has to exist before `set_visible`, which is the call expected to write the log
    // line.
    tamsel_testing::LogCapture log;
    menu_bar::set_unread(7);
    menu_bar::set_visible(true);
    EXPECT_FALSE(menu_bar::visible());
    EXPECT_EQ(menu_bar::menu(), nullptr);
    EXPECT_TRUE(log.contains({"debug", "no system tray"})) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(menu_bar::unread(), 7u);
    // The count outlives the test, as the check above shows, so it is set back to zero for the
    // tests that follow.
    menu_bar::set_unread(0);
}

// The item lives on this thread, so a call to it is awaited with the event loop running.
QDBusMessage call_item(const QDBusMessage& message) {
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message);
    // When the wait runs out, the default message has the type InvalidMessage. Callers compare the
    // type with ReplyMessage, so a timeout and an error reply take the same path.
    if (!wait_with_events([&] { return call.isFinished(); })) return {};
    return call.reply();
}

QVariant item_property(const QString& item, const char* name) {
    auto get = QDBusMessage::createMethodCall(item, "/StatusNotifierItem",
                                              "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << QString(name);
    const auto reply = call_item(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // The `Get` call returns its value wrapped in a D-Bus variant, which has to be unwrapped
    // before the caller can convert it to the property's own type.
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// The title of the item's tool tip (icon name, pictures, title, text).
QString tool_tip_title(const QString& item) {
    const auto argument = item_property(item, "ToolTip").value<QDBusArgument>();
    QString icon;
    QString title;
    argument.beginStructure();
    argument >> icon;
    argument.beginArray();
    // A D-Bus argument is read strictly in sequence, so each picture's width, height and bytes
    // must be consumed to reach the title, though none of them is used.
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

// One entry of the item's menu as the desktop reads it (com.canonical.dbusmenu).
struct Entry {
    // The menu's own number for the entry; `click` sends it back to say which entry is meant.
    int id = 0;
    QString title;  // "-" for a separator
    bool enabled = true;
};

struct ExportedMenu {
    // The bus name of the tray item; together with the object path it addresses the menu.
    QString item;
    QString path;

    // Asks the item anew on each call, so a list fetched after `set_unread` shows the new
    // headline, while one fetched earlier keeps the old. A failed call gives an empty list.
    std::vector<Entry> entries() const {
        auto get =
            QDBusMessage::createMethodCall(item, path, "com.canonical.dbusmenu", "GetLayout");
        // Parent 0 is the root, depth 1 asks for its direct children, and the empty list of names
        // asks for all properties.
        get << 0 << 1 << QStringList();
        const auto reply = call_item(get);
        std::vector<Entry> out;
        // A good reply has two arguments, the layout's revision and then the root node, which is
        // why the node is taken from index 1.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) return out;
        const auto root = reply.arguments()[1].value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        root.beginStructure();
        root >> id >> properties;
        root.beginArray();
        while (!root.atEnd()) {
            // Children arrive as variants, each holding a node built like the root: an id, a
            // property map and an array of children.
            QDBusVariant child;
            root >> child;
            const auto node = child.variant().value<QDBusArgument>();
            Entry entry;
            QVariantMap props;
            node.beginStructure();
            node >> entry.id >> props;
            node.beginArray();
            // At depth 1 this array should be empty, but it is read to its end so that the
            // structure closes at the right place.
            while (!node.atEnd()) {
                QDBusVariant ignored;
                node >> ignored;
            }
            node.endArray();
            node.endStructure();
            entry.title = props.value("type").toString() == "separator"
                              ? QString("-")
                              : props.value("label").toString();
            // The protocol lets a menu leave out properties that have their default value, so a
            // missing "enabled" means the entry can be chosen.
            entry.enabled = props.value("enabled", true).toBool();
            out.push_back(entry);
        }
        root.endArray();
        root.endStructure();
        return out;
    }

    // Chooses the entry with that title, as the desktop does on a click.
    bool click(const QString& title) const {
        for (const auto& entry : entries()) {
            if (entry.title != title) continue;
            auto event =
                QDBusMessage::createMethodCall(item, path, "com.canonical.dbusmenu", "Event");
            // The arguments are the id, the kind of event, its data and a timestamp. The signature
            // must match, hence the explicit variant and the unsigned zero.
            event << entry.id << QString("clicked") << QVariant::fromValue(QDBusVariant(0))
                  << uint(0);
            // True means that the call was answered, not that a choice was made: a click on the
            // disabled headline is answered as well.
            return call_item(event).type() == QDBusMessage::ReplyMessage;
        }
        return false;
    }
};

std::vector<QString> titles_of(const std::vector<Entry>& entries) {
    std::vector<QString> out;
    for (const auto& e : entries) out.push_back(e.title);
    return out;
}

TEST(BusTray, RegistersWithTheWatcherAndFollowsTheCount) {
    // The watcher must be on the bus before the item is shown, because showing the item is what
    // registers it.
    tamsel_desktop::StatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.registered());
    menu_bar::set_unread(12);  // while hidden
    menu_bar::set_visible(true);
    ASSERT_TRUE(menu_bar::visible());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed()) << "the program stays in the tray";
    menu_bar::set_visible(true);
    // Registration travels over the bus, so the event loop has to run before the item appears in
    // the watcher's list.
    ASSERT_TRUE(wait_with_events([&] { return !watcher.items().empty(); }));
    const auto item = watcher.items().front();
    EXPECT_EQ(tool_tip_title(item), "Tamsel");

    const ExportedMenu menu{item, item_property(item, "Menu").value<QDBusObjectPath>().path()};
    ASSERT_FALSE(menu.path.isEmpty());
    const auto entries = menu.entries();
    EXPECT_EQ(titles_of(entries),
              (std::vector<QString>{"12 messages for you", "-", "Open Tamsel", "New Message",
                                    QString::fromUtf8("Settings\u2026"), "-", "Quit Tamsel"}));
    ASSERT_FALSE(entries.empty());
    EXPECT_FALSE(entries.front().enabled);
    menu_bar::set_unread(1);
    EXPECT_EQ(menu.entries().front().title, "1 message for you");
    menu_bar::set_unread(0);
    EXPECT_EQ(menu.entries().front().title, "Nothing new");

    Choices choices;
    for (const char* title : {"Nothing new", "New Message", "Quit Tamsel", "Open Tamsel"}) {
        EXPECT_TRUE(menu.click(title)) << title;
    }
    // Four clicks lead to three events, as the headline sends none. The wait accepts three or
    // more, and the exact comparison after it would expose a surplus event.
    ASSERT_TRUE(wait_with_events([&] { return choices.events.size() >= 3; }));
    EXPECT_EQ(choices.events, (std::vector<Event>{Event::NewMessage, Event::Quit, Event::Open}));

    EXPECT_EQ(watcher.items().size(), 1u);  // shown twice, registered once
    menu_bar::set_visible(false);
    EXPECT_FALSE(menu_bar::visible());
    EXPECT_EQ(menu_bar::menu(), nullptr);
    // Hiding the item gives back the usual rule that the program ends with its last window, which
    // showing it had switched off.
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

}  // namespace

}  // namespace menu_bar_test
