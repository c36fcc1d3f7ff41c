/*
 * Picks the form dialog for an overlay request by testing which alternative its kind holds and
 * handing the client and the event sink to that dialog's own make_view. The kind holds one
 * alternative at a time, so the order of the tests does not matter.
 */
#include "session/dialog_views.hpp"

#include "ui/bookmarks/bookmark_editor.hpp"
#include "ui/group_editor/group_editor.hpp"
#include "ui/invite/invite.hpp"
#include "ui/new_channel/new_channel.hpp"
#include "ui/status/status_editor.hpp"

namespace tamsel::session {

std::unique_ptr<View> dialog_view(const tamsel_core::client::Client& client,
                                  const OverlaySpec& spec,
                                  const Sink<ui::overlay::OverlayEvent>& events) {
    namespace k = ui::overlay::kind;
    if (std::holds_alternative<k::Bookmark>(spec.kind))
        return ui::bookmarks::make_view(client, spec, events);
    if (std::holds_alternative<k::SetStatus>(spec.kind))
        return ui::status::make_view(client, spec, events);
    if (std::holds_alternative<k::Group>(spec.kind))
        return ui::group_editor::make_view(client, spec, events);
    if (std::holds_alternative<k::NewChannel>(spec.kind))
        return ui::new_channel::make_view(client, events);
    if (std::holds_alternative<k::Invite>(spec.kind)) return ui::invite::make_view(client, events);
    // Null tells the caller that the kind is not a form dialog, so the result must be checked
    // before use.
    return nullptr;
}

}  // namespace tamsel::session
