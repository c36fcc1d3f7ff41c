#pragma once

// The optional item in the desktop's system tray: an icon that tells whether unread messages
// wait, with a small menu to open the application, start a new message, open the settings or
// quit. Main thread only, except `deliver`.

#include <cstdint>
#include <functional>
#include <memory>

#include <QIcon>
#include <QString>

class QMenu;

namespace tamsel::platform::menu_bar {

// One value per menu choice.
enum class Event : std::uint8_t { Open = 0, NewMessage = 1, Settings = 2, Quit = 3 };

// Shows or removes the item; calling it twice is harmless. Without a tray host on the desktop
// the item stays hidden ("no system tray" at debug level). While it shows, closing the last
// window leaves the program running in the tray; "Quit Tamsel" ends it.
void set_visible(bool visible);
bool visible();
// Whether a second start of the program reaches this one and brings its window back (it owns
// its name on the session bus). Then closing the last window leaves the program running,
// shown item or not; only without either way back does it end the program.
void set_reachable(bool reachable);

// The unread count behind the icon and the headline. It is kept while the item is hidden, so
// that showing the item shows the current state.
void set_unread(std::uint32_t count);
std::uint32_t unread();

// "Nothing new", "1 message for you", "12 messages for you".
QString headline(std::uint32_t count);
// The item's icon: the outline picture while nothing is unread, else the filled one.
QIcon icon(bool filled);

// The shown item's menu; null while it is hidden.
QMenu* menu();

// Hands a choice to the application's receiver; a choice made while there is none is dropped.
// Callable from any thread; the receiver runs on the main thread.
void deliver(Event event);
void set_receiver(std::function<void(Event)> receiver);

// The item's menu apart from the tray (the tray shows it; tests look at it without a tray
// host): the disabled headline, a separator, "Open Tamsel", "New Message", "Settings…", a
// separator and "Quit Tamsel"; each choice goes to `deliver`.
class ItemMenu {
  public:
    explicit ItemMenu(std::uint32_t unread);
    ~ItemMenu();
    ItemMenu(const ItemMenu&) = delete;
    ItemMenu& operator=(const ItemMenu&) = delete;

    QMenu& menu() const;
    void set_unread(std::uint32_t count);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace tamsel::platform::menu_bar
