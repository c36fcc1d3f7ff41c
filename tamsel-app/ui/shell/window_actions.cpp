/*
 * Maps action names to calls on the Session and hooks them to the key map for one window. A key or
 * menu names an action, the key map runs its handler, and the handler looks up the window's
 * Session at that moment and passes it to the table's function. Most entries are a single call;
 * going back, going forward and searching everywhere first check which list is shown.
 */
#include "ui/shell/window_actions.hpp"

#include <string>

#include <QPointer>
#include <QWidget>

#include "session/session.hpp"
#include "ui/keys/key_map.hpp"

namespace tamsel::ui::shell {
namespace {

namespace ov = overlay;
using session::Session;

// Goes by the flags alone, whether or not the view behind a flag exists.
bool list_shown(const Session& s) {
    return s.home_shown || s.search_shown || s.directory_shown;
}

// Leaves the list view for the conversation at the current place in the history.
void leave_list(Session& s) {
    s.home_shown = s.search_shown = s.directory_shown = false;
    // Closing the thread tells the window, also when no conversation follows.
    s.close_thread();
    // Also covers an empty history: with position 0 and size 0 the test fails and no conversation
    // is shown.
    if (s.history_pos < s.history.size()) s.show_with(s.history[s.history_pos], true);
}

// The functions are plain pointers, so the lambdas must capture nothing. The count is part of the
// type: one entry too many does not compile, but one too few leaves a last entry with an empty
// name and a null function.
constexpr std::array<WindowAction, 27> kActions = {{
    {"tamsel::ToggleCommandBar", [](Session& s) { s.toggle_overlay(ov::kind::CommandBar{}); }},
    {"tamsel::BrowseChannels", [](Session& s) { s.toggle_overlay(ov::kind::BrowseChannels{}); }},
    {"tamsel::NewMessage", [](Session& s) { s.toggle_overlay(ov::kind::NewMessage{}); }},
    {"tamsel::NewChannel", [](Session& s) { s.toggle_overlay(ov::kind::NewChannel{}); }},
    {"tamsel::PreviousChannel", [](Session& s) { s.step_channel(-1, false); }},
    {"tamsel::NextChannel", [](Session& s) { s.step_channel(1, false); }},
    {"tamsel::PreviousUnread", [](Session& s) { s.step_channel(-1, true); }},
    {"tamsel::NextUnread", [](Session& s) { s.step_channel(1, true); }},
    {"tamsel::Back", back},
    {"tamsel::Forward", forward},
    // Window command 4: the huddle of the open conversation.
    {"tamsel::StartHuddle", [](Session& s) { s.run(4); }},
    {"tamsel::ToggleMute",
     [](Session& s) {
         // Without a huddle the key does nothing; the three actions below follow the same rule.
         if (s.call) s.call->toggle_mic();
     }},
    {"tamsel::ToggleCamera",
     [](Session& s) {
         if (s.call) s.call->toggle_camera();
     }},
    {"tamsel::ToggleShare",
     [](Session& s) {
         if (s.call) s.call->toggle_share();
     }},
    {"tamsel::RaiseHand",
     [](Session& s) {
         if (s.call) s.call->toggle_hand();
     }},
    {"tamsel::ToggleDetails", [](Session& s) { s.toggle_details(); }},
    {"tamsel::MarkAllRead", [](Session& s) { s.mark_all_read(); }},
    {"tamsel::GoInbox", [](Session& s) { s.show_home(0); }},
    {"tamsel::GoThreads", [](Session& s) { s.show_home(1); }},
    {"tamsel::GoLater", [](Session& s) { s.show_home(2); }},
    {"tamsel::GoDrafts", [](Session& s) { s.show_home(3); }},
    {"tamsel::GoPeople", [](Session& s) { s.show_directory(); }},
    {"tamsel::NewGroup", [](Session& s) { s.show_overlay(ov::kind::Group{}); }},
    {"tamsel::InvitePeople", [](Session& s) { s.show_overlay(ov::kind::Invite{}); }},
    {"tamsel::AddCustomEmoji", [](Session& s) { s.show_overlay(ov::kind::AddEmoji{}); }},
    {"tamsel::Find", [](Session& s) { s.find(); }},
    {"tamsel::FindEverywhere", find_everywhere},
}};

}  // namespace

const std::array<WindowAction, 27>& window_actions() {
    return kActions;
}

void back(Session& s) {
    // With search open at place 3 of the history, the first Back shows place 3 again and only the
    // next one steps away from it.
    if (list_shown(s)) return leave_list(s);
    s.step_history(-1);
}

void forward(Session& s) {
    if (list_shown(s)) return leave_list(s);
    s.step_history(1);
}

void find_everywhere(Session& s) {
    if (!s.search_shown) return s.show_search(std::string(), 0);
    // Search is already open, so its query is kept; if its view does not exist, nothing happens.
    if (s.search) s.search->focus(true);
}

void register_window_actions(KeyMap& keys, QWidget* window,
                             session::Session* (*session_of)(QWidget*)) {
    // One loop registers the whole table, so a new entry there needs no further code here.
    for (const auto& action : kActions) {
        keys.register_window_action(
            std::string(action.name),
            [window = QPointer<QWidget>(window), run = action.run, session_of] {
                // The guarded pointer goes null with the window. The Session is asked for on each
                // run, not stored, so a handler cannot hold on to an old one.
                if (!window) return;
                if (Session* s = session_of(window)) run(*s);
            },
            window);
    }
}

}  // namespace tamsel::ui::shell
