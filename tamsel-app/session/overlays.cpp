// The overlays of the main window: opening, toggling, closing, and what their events lead to.

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "session/session.hpp"

namespace tamsel::session {
namespace {

namespace ov = ui::overlay;

// A kind added to the variant needs a branch here: without one the lambda returns void for it, and
// std::visit doesn't compile with differing return types.
ov::OverlayType type_of(const ov::OverlayKind& kind) {
    using T = ov::OverlayType;
    return std::visit(
        [](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, ov::kind::CommandBar>) return T::CommandBar;
            if constexpr (std::is_same_v<K, ov::kind::BrowseChannels>) return T::ChannelBrowser;
            if constexpr (std::is_same_v<K, ov::kind::NewChannel>) return T::NewChannel;
            // Two kinds share one type, so the type alone can't tell them apart; closes compares
            // the kinds for that reason.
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
    // With the editor open for some group, a request without a group closes it, while one that
    // names a group, even the same, opens the editor anew.
    if (const auto* group = std::get_if<ov::kind::Group>(&wanted)) return !group->group;
    // The values count as well as the kind, so asking for another bookmark replaces the open
    // editor instead of closing it.
    return open == wanted;
}

// Newest first, each channel once, at its latest visit: A, B, A, C gives C, A, B.
std::vector<ids::ChannelId> recent_of(const std::vector<ids::ChannelId>& history) {
    std::vector<ids::ChannelId> recent;
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (std::find(recent.begin(), recent.end(), *it) == recent.end()) recent.push_back(*it);
    return recent;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Collects what a view needs to start with, copied from the session and the store. Kinds without a
// branch here get a spec that holds just the kind.
OverlaySpec Session::spec_for(const ov::OverlayKind& kind) const {
    OverlaySpec spec;
    spec.kind = kind;
    if (std::holds_alternative<ov::kind::CommandBar>(kind)) {
        spec.current = current;
        spec.recent = recent_of(history);
    } else if (std::holds_alternative<ov::kind::SetStatus>(kind)) {
        OverlaySpec::Status status;
        const auto store = client_.store();
        if (const auto& me = store->me) {
            // A status without an end time doesn't run out. One whose time is exactly now has
            // ended, and the editor then opens with empty fields.
            const bool ended = me->status_until && *me->status_until <= now_ms();
            if (!ended) {
                status.emoji = me->status_emoji;
                status.text = me->status_text;
                status.until = me->status_until;
            }
            // Outside the check above, so even a status that has ended sets the choice to Today if
            // it had an end time.
            if (me->status_until) status.lasts.choice = ui::clock::Lasts::Today{};
        }
        spec.status = std::move(status);
    } else if (const auto* group = std::get_if<ov::kind::Group>(&kind)) {
        OverlaySpec::Group values;
        const auto store = client_.store();
        // Stays null without a group id and also for an id the store doesn't know. Both start an
        // empty form with the own user as its only member, if that user is known.
        const model::UserGroup* found = nullptr;
        if (group->group)
            if (auto it = store->groups.find(*group->group); it != store->groups.end())
                found = &it->second;
        if (found) {
            values = {found->handle, found->name, found->description, found->members};
        } else if (const auto me = store->me_id()) {
            values.members = {*me};
        }
        spec.group = std::move(values);
    } else if (const auto* bookmark = std::get_if<ov::kind::Bookmark>(&kind)) {
        OverlaySpec::Bookmark values;
        // Without an id, or when the bookmark isn't found, the address and title stay empty.
        if (bookmark->id) {
            const auto store = client_.store();
            if (const auto* state = store->channels.find(bookmark->channel))
                for (const auto& b : state->bookmarks)
                    if (b.id == *bookmark->id) values = {b.url, b.title};
        }
        spec.bookmark = std::move(values);
    }
    return spec;
}

void Session::show_overlay(const ov::OverlayKind& kind) {
    // spec_for adds no pictures, so a viewer made here would have nothing to show; show_pictures
    // opens it.
    if (std::holds_alternative<ov::kind::Viewer>(kind)) return;
    // The new view is finished before `overlay` is assigned, so an overlay already open stays
    // until it is replaced.
    auto view = factory_->overlay(
        client_, spec_for(kind),
        sink<ov::OverlayEvent>([](Session& self, const auto& event) { self.on_overlay(event); }));
    overlay = ov::Overlay{type_of(kind), kind, std::move(view)};
    notify();
}

void Session::toggle_overlay(const ov::OverlayKind& kind) {
    if (overlay && closes(overlay->kind, kind)) return dismiss_overlay();
    show_overlay(kind);
}

// Closes the overlay and hands the focus back: to the search or home list if one is shown, else to
// the composer of the current conversation.
void Session::dismiss_overlay() {
    if (!overlay) return;
    overlay.reset();
    if (!focus_list() && current) {
        if (auto it = conversations.find(*current); it != conversations.end())
            it->second->focus_composer();
    }
    notify();
}

// Close and Show are dealt with first because they handle `overlay` themselves. The other events
// close it and then act; one without a branch below just closes it.
void Session::on_overlay(const ov::OverlayEvent& event) {
    namespace e = ov::event;
    if (std::holds_alternative<e::Close>(event)) return dismiss_overlay();
    if (const auto* show = std::get_if<e::Show>(&event)) {
        show_overlay(show->kind);
        return notify();
    }
    // Has to come before the actions: a command may open an overlay of its own, which a later
    // reset would close again.
    overlay.reset();
    if (const auto* select_event = std::get_if<e::Select>(&event)) {
        select(select_event->channel);
    } else if (const auto* join = std::get_if<e::Join>(&event)) {
        // Nothing waits on this request, so no `settled` is passed; after selects the channel once
        // it is joined.
        after(client_.join_channel(join->channel));
    } else if (const auto* with = std::get_if<e::OpenWith>(&event)) {
        open_with(with->users);
    } else if (const auto* command = std::get_if<e::Run>(&event)) {
        run(command->command);
        // after_command is only for a command that left the conversation in view, not for one that
        // opened an overlay or moved to the home or search page.
        if (!overlay && !home_shown && !search_shown && current) {
            if (auto it = conversations.find(*current); it != conversations.end())
                it->second->after_command();
        }
    } else if (const auto* search_event = std::get_if<e::Search>(&event)) {
        show_search(search_event->query, 0);
    } else if (const auto* to = std::get_if<e::GoTo>(&event)) {
        // Built as a link so that go_to does the rest, including joining the channel first. With a
        // root, the message is shown in its thread.
        ui::permalink::Permalink link;
        link.channel = to->channel;
        link.seq = to->seq;
        link.thread = to->root;
        go_to(link);
    }
    notify();
}

}  // namespace tamsel::session
