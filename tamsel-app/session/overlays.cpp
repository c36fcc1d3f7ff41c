// The overlays of the main window: opening, toggling, closing, and what their events lead to.

#include <algorithm>
#include <type_traits>

#include "session/session.hpp"

namespace tamsel::session {
namespace {

namespace ov = ui::overlay;

ov::OverlayType type_of(const ov::OverlayKind& kind) {
    using T = ov::OverlayType;
    return std::visit(
        [](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, ov::kind::CommandBar>) return T::CommandBar;
            if constexpr (std::is_same_v<K, ov::kind::BrowseChannels>) return T::ChannelBrowser;
            if constexpr (std::is_same_v<K, ov::kind::NewChannel>) return T::NewChannel;
            if constexpr (std::is_same_v<K, ov::kind::NewMessage> ||
                          std::is_same_v<K, ov::kind::AddPeople>)
                return T::PeoplePicker;
            if constexpr (std::is_same_v<K, ov::kind::AddEmoji>) return T::EmojiEditor;
            if constexpr (std::is_same_v<K, ov::kind::SetStatus>) return T::StatusEditor;
            if constexpr (std::is_same_v<K, ov::kind::Group>) return T::GroupEditor;
            if constexpr (std::is_same_v<K, ov::kind::Bookmark>) return T::BookmarkEditor;
            if constexpr (std::is_same_v<K, ov::kind::Viewer>) return T::Viewer;
            if constexpr (std::is_same_v<K, ov::kind::Invite>) return T::InviteDialog;
        },
        kind);
}

// Whether a request for `wanted` closes the open overlay built from `open` (else it replaces
// it). An open group editor counts as a request without a group, whatever group it edits.
bool closes(const ov::OverlayKind& open, const ov::OverlayKind& wanted) {
    if (open.index() != wanted.index()) return false;
    if (const auto* group = std::get_if<ov::kind::Group>(&wanted)) return !group->group;
    return open == wanted;
}

}  // namespace

void Session::show_overlay(const ov::OverlayKind& kind) {
    if (std::holds_alternative<ov::kind::Viewer>(kind)) return;
    auto view = factory_->overlay(
        client_, OverlaySpec{kind},
        sink<ov::OverlayEvent>([](Session& self, const auto& event) { self.on_overlay(event); }));
    overlay = ov::Overlay{type_of(kind), kind, std::move(view)};
    notify();
}

void Session::toggle_overlay(const ov::OverlayKind& kind) {
    if (overlay && closes(overlay->kind, kind)) return dismiss_overlay();
    show_overlay(kind);
}

void Session::dismiss_overlay() {
    if (!overlay) return;
    overlay.reset();
    if (!focus_list() && current) {
        if (auto it = conversations.find(*current); it != conversations.end())
            it->second->focus_composer();
    }
    notify();
}

void Session::on_overlay(const ov::OverlayEvent& event) {
    namespace e = ov::event;
    if (std::holds_alternative<e::Close>(event)) return dismiss_overlay();
    if (const auto* show = std::get_if<e::Show>(&event)) {
        show_overlay(show->kind);
        return notify();
    }
    overlay.reset();
    if (const auto* select_event = std::get_if<e::Select>(&event)) {
        select(select_event->channel);
    } else if (const auto* join = std::get_if<e::Join>(&event)) {
        after(client_.join_channel(join->channel));
    } else if (const auto* with = std::get_if<e::OpenWith>(&event)) {
        open_with(with->users);
    } else if (const auto* command = std::get_if<e::Run>(&event)) {
        run(command->command);
        if (!overlay && !home_shown && !search_shown && current) {
            if (auto it = conversations.find(*current); it != conversations.end())
                it->second->focus_composer();
        }
    } else if (const auto* search_event = std::get_if<e::Search>(&event)) {
        show_search(search_event->query, 0);
    } else if (const auto* to = std::get_if<e::GoTo>(&event)) {
        ui::permalink::Permalink link;
        link.channel = to->channel;
        link.seq = to->seq;
        link.thread = to->root;
        go_to(link);
    }
    notify();
}

}  // namespace tamsel::session
