// Window commands: one-byte codes for what the main window can do to or around the selected
// conversation, run by the command bar's action rows and the huddle shortcut.

#include <QTimer>

#include "app/app.hpp"
#include "session/session.hpp"

namespace tamsel::session {

void Session::run(std::uint8_t command) {
    namespace ov = ui::overlay;
    switch (command) {
        case 0:
        case 1:
        case 2:
        case 3:
            return show_home(command);
        case 4:
            if (current) join_huddle(*current);
            return;
        case 5:
            return toggle_details();
        case 6:
            if (current) show_overlay(ov::kind::AddPeople{*current});
            return;
        case 7:
            if (!current) return;
            if (!details) open_details(*current);
            if (!details) return;
            details->confirm_leave();
            return notify();
        case 8:
            return mark_all_read();
        case 9:
            // Signing out closes the main window, which owns this Session: not from inside it.
            QTimer::singleShot(0, [] { app::sign_out(std::nullopt); });
            return;
        case 11:
            return show_pins();
        case 12:
            if (current) show_overlay(ov::kind::Bookmark{*current, std::nullopt});
            return;
        case 13: {
            if (!current) return;
            std::optional<std::pair<model::NotifyLevel, bool>> state;
            {
                const auto store = client_.store();
                if (const auto* found = store->channels.find(*current))
                    state.emplace(found->notify, found->muted);
            }
            if (state) client_.set_notify(*current, state->first, !state->second);
            return;
        }
        case 14:
            return show_directory();
        case 15:
            return find();
        case 16:
            return show_search(std::string(), 1);
        default:
            return;
    }
}

}  // namespace tamsel::session
