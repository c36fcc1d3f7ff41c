#pragma once

// The form dialogs among the overlays: bookmark, status, group, new channel and invitation.

#include <memory>

#include "session/views.hpp"

namespace tamsel::app {

// Makes the dialog for its kind of overlay request; the view factory visits the request with it
// among the makers of the other overlays.
struct DialogViews {
    const tamsel_core::client::Client& client;
    const session::OverlaySpec& spec;
    const session::Sink<ui::overlay::OverlayEvent>& events;

    std::unique_ptr<session::View> operator()(const ui::overlay::kind::Bookmark&) const;
    std::unique_ptr<session::View> operator()(const ui::overlay::kind::SetStatus&) const;
    std::unique_ptr<session::View> operator()(const ui::overlay::kind::Group&) const;
    std::unique_ptr<session::View> operator()(const ui::overlay::kind::NewChannel&) const;
    std::unique_ptr<session::View> operator()(const ui::overlay::kind::Invite&) const;
};

}  // namespace tamsel::app
