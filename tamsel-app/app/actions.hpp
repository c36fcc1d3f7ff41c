#pragma once

// The application's own actions (quit, hide, the window commands, settings, sign-out), the
// application menus, the tray item's choices and the responses to notifications. They work in
// every window of the application. Main thread only.

#include <functional>
#include <optional>
#include <string_view>

#include "platform/menu_bar.hpp"
#include "platform/notifications.hpp"
#include "tamsel_proto/ids.hpp"

class QWidget;

namespace tamsel::session {
class Session;
}

namespace tamsel::ui {
class KeyMap;
}

namespace tamsel::app {

inline constexpr std::string_view kQuit = "tamsel::Quit";
inline constexpr std::string_view kSignOut = "tamsel::SignOut";
inline constexpr std::string_view kHide = "tamsel::Hide";
inline constexpr std::string_view kMinimize = "tamsel::Minimize";
inline constexpr std::string_view kZoom = "tamsel::Zoom";
inline constexpr std::string_view kOpenSettings = "tamsel::OpenSettings";
inline constexpr std::string_view kCloseWindow = "tamsel::CloseWindow";

// The start-up steps after the global is installed: the key map with the application's
// handlers, the application's and the main window's bindings, the menus, the tray item's
// choices and whether the item shows (the preference "menu_bar").
void init();

// Registers the handlers of the application actions and of the Edit menu's text actions.
// Hiding other applications and showing them again have no handler here: the desktop does
// that, not the application.
void register_actions(ui::KeyMap& keys);

// Rebuilds the menu bar of the open main window for whether an account runs.
void set_menus();

// Ends the program (the event loop returns, then the account's engine is shut down).
void quit();
// Minimises every window of the application.
void hide();

// On the active window of the application; nothing without one. Closing goes through the
// window's close handling, so the application forgets the window as it would after a click on
// its close button.
enum class WindowCommand { Minimize, Zoom, Close };
void window_command(WindowCommand command);

// Runs `f` with the main window's session and the main window; nothing when either is gone.
void with_session(const std::function<void(session::Session&, QWidget& main)>& f);

// One choice of the tray item's menu; the tray's choices arrive here on a later turn of the
// event loop than the click, in the order made.
void on_menu_bar(platform::menu_bar::Event event);

// Where a notification's identifier points: "<channel>/<thread root or ->/…".
struct NotificationTarget {
    tamsel_proto::ids::ChannelId channel;
    std::optional<tamsel_proto::ids::MessageId> root;
};
std::optional<NotificationTarget> notification_target(std::string_view identifier);

// A response to one of the account's notifications. A reply goes out through the running
// engine whether or not the main window is open; a click brings the main window forward and
// hands the click to its session.
void on_notification(platform::notifications::Event event);
// Makes on_notification the receiver of every notification response of the run.
void receive_notifications();

// Ends the receivers of the tray's choices and the notifications' responses and drops the key
// map (the end of the run).
void stop();

}  // namespace tamsel::app
