/*
 * Routes commands from keys, menus, the tray item and notifications to the application global, so
 * install must come before init. init creates the key map before it fills the menus, which are
 * handed a pointer to it, and connects the tray last. Work that needs a session takes two turns of
 * the event loop: show_main opens or raises the window now, and with_session looks the session up
 * from a zero timer. Replies to notifications skip the window and go straight to the client.
 */
#include "app/actions.hpp"

#include <string>
#include <utility>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/app.hpp"
#include "app/prefs.hpp"
#include "tamsel_core/log.hpp"
#include "ui/keys/key_map.hpp"
#include "ui/menus/menus.hpp"

namespace tamsel::app {
namespace {

namespace core_log = tamsel_core::log;
namespace menu_bar = platform::menu_bar;
namespace notifications = platform::notifications;
using tamsel_proto::ids::ChannelId;
using tamsel_proto::ids::MessageId;

constexpr std::string_view kTarget = "tamsel::app";

// Windows of the application that a person can see and move: no menus, tool tips or popups.
bool is_application_window(const QWidget* w) {
    // The whole type is compared, because Qt's popup, tool and tool tip types include the Window
    // bit too and a bit test would let them through.
    const auto type = w->windowType();
    return w->isVisible() && (type == Qt::Window || type == Qt::Dialog);
}

// Runs `f` once the current event has been handled.
void later(std::function<void()> f) {
    // The application object is the timer's context, so a call still waiting when that object is
    // destroyed is dropped.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(f));
}

}  // namespace

void quit() {
    QCoreApplication::quit();
}

void hide() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (is_application_window(w)) w->showMinimized();
    }
}

void window_command(WindowCommand command) {
    QWidget* window = QApplication::activeWindow();
    // No window is active while another program has the focus.
    if (!window) return;
    switch (command) {
        case WindowCommand::Minimize:
            window->showMinimized();
            return;
        case WindowCommand::Zoom:
            if (window->isMaximized()) {
                window->showNormal();
            } else {
                window->showMaximized();
            }
            return;
        case WindowCommand::Close:
            window->close();
            return;
    }
}

void register_actions(ui::KeyMap& keys) {
    // The handlers capture nothing and look up windows and the account when they run, so they stay
    // valid when either is replaced.
    keys.register_action(std::string(kQuit), [] { quit(); });
    keys.register_action(std::string(kSignOut), [] { sign_out(std::nullopt); });
    keys.register_action(std::string(kHide), [] { hide(); });
    keys.register_action(std::string(kMinimize), [] { window_command(WindowCommand::Minimize); });
    keys.register_action(std::string(kZoom), [] { window_command(WindowCommand::Zoom); });
    keys.register_action(std::string(kOpenSettings), [] { open_settings(); });
    keys.register_action(std::string(kCloseWindow), [] { window_command(WindowCommand::Close); });
    ui::menus::register_edit_actions(keys);
}

// Has to run again whenever a window opens or the account comes or goes, because each bar is
// filled from the state at the time of the call.
void set_menus() {
    auto& g = global();
    if (QWidget* main = open_window(g.main_window))
        ui::menus::fill(ui::menus::bar_of(*main),
                        ui::menus::application_menus(g.client.has_value()), g.keys.get());
    // The sign-in and settings windows have a bar of their own, with the menus of no account:
    // nothing there acts on the main window.
    for (QWidget* other :
         {static_cast<QWidget*>(open_window(g.sign_in_window)), open_window(g.settings_window)})
        if (other)
            ui::menus::fill(ui::menus::bar_of(*other), ui::menus::application_menus(false),
                            g.keys.get());
}

// Calls `f` before returning, so `f` may capture the caller's locals by reference.
void with_session(const std::function<void(session::Session&, QWidget& main)>& f) {
    auto& g = global();
    QWidget* main = open_window(g.main_window);
    // The resolve hook is empty after open_main or sign_out has reset the session hooks, and
    // calling an empty std::function would throw.
    if (!main || !g.session.resolve) return;
    session::Session* session = g.session.resolve();
    if (!session) return;
    f(*session, *main);
}

void on_menu_bar(menu_bar::Event event) {
    switch (event) {
        case menu_bar::Event::Open:
            show_main();
            return;
        case menu_bar::Event::NewMessage:
            // Without an account show_main opens the sign-in window instead; with_session then
            // finds no main window and the choice ends there.
            show_main();
            // The session of a main window opened just now is ready once this turn is over.
            later([] {
                with_session([](session::Session& s, QWidget&) {
                    if (auto open = global().session.new_message) open(s);
                });
            });
            return;
        case menu_bar::Event::Settings:
            open_settings();
            return;
        case menu_bar::Event::Quit:
            quit();
            return;
    }
}

// An empty result means the identifier is unusable, while a target without a root means the
// channel itself. For "<channel>/-/7" the first slash ends the channel, root becomes "-", and the
// "7" is ignored. "<channel>/-" gives the same target, as a missing second slash leaves the whole
// rest as root.
std::optional<NotificationTarget> notification_target(std::string_view identifier) {
    const auto slash = identifier.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto channel = ChannelId::parse(identifier.substr(0, slash));
    if (!channel) return std::nullopt;
    std::string_view rest = identifier.substr(slash + 1);
    const std::string_view root = rest.substr(0, rest.find('/'));
    NotificationTarget target{*channel, std::nullopt};
    if (root == "-") return target;
    auto message = MessageId::parse(root);
    // A reply meant for a thread must not land in the channel instead.
    if (!message) return std::nullopt;
    target.root = *message;
    return target;
}

void on_notification(notifications::Event event) {
    if (auto* reply = std::get_if<notifications::Reply>(&event)) {
        const auto target = notification_target(reply->identifier);
        if (!target) {
            // The log entries for dropped replies carry the identifier but not the text that was
            // typed.
            core_log::debug(kTarget, "notification reply for an unknown place",
                            {{"id", reply->identifier}});
            return;
        }
        auto& g = global();
        if (!g.client) {
            core_log::debug(kTarget, "notification reply without an account",
                            {{"id", reply->identifier}});
            return;
        }
        // A notification of an account signed out since names a conversation this one lacks.
        if (!g.client->store()->channels.find(target->channel)) {
            core_log::debug(kTarget, "notification reply for an unknown conversation",
                            {{"id", reply->identifier}});
            return;
        }
        // Exactly as typed; the engine's outbox keeps it until the server has it.
        g.client->send_inner(target->channel, std::move(reply->text), target->root, false, {});
        return;
    }
    // Whatever is not a reply is taken as Open; std::get would throw for a further kind of event.
    auto opened = std::get<notifications::Open>(std::move(event));
    show_main();
    // The click moves into the closure because it must outlive this call. The inner lambda can
    // borrow it, since with_session runs it at once.
    later([opened = std::move(opened)] {
        with_session([&opened](session::Session& s, QWidget&) {
            if (auto hand = global().session.opened) hand(s, opened);
        });
    });
}

void receive_notifications() {
    notifications::set_receiver([](notifications::Event event) {
        // A response can arrive while no global is installed, and on_notification would then fail
        // in global().
        if (installed()) on_notification(std::move(event));
    });
}

void init() {
    auto& g = global();
    g.keys = std::make_shared<ui::KeyMap>();
    register_actions(*g.keys);
    g.keys->bind(ui::application_bindings());
    g.keys->bind(ui::window_bindings());
    // Comes after the key map is made and bound, because the menus are filled with a pointer to
    // it.
    set_menus();
    // Handled on a later turn than the click, one after the other in the order chosen.
    menu_bar::set_receiver([](menu_bar::Event event) {
        // A queued call is posted even from the main thread, so the tray's own handler returns
        // before the choice runs. The event is copied, and installed is asked when the call runs,
        // not when it is posted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [event] {
                if (installed()) on_menu_bar(event);
            },
            Qt::QueuedConnection);
    });
    // The receiver is already set when the item is shown, so a first click has somewhere to go.
    menu_bar::set_visible(prefs::get().menu_bar);
}

void stop() {
    // Both receivers go before the key map. The global itself stays installed, so installed()
    // remains true after this.
    menu_bar::set_receiver({});
    notifications::set_receiver({});
    if (installed()) global().keys.reset();
}

}  // namespace tamsel::app
