#pragma once

// The form dialogs among the overlays: bookmark, status, group, new channel and invitation.

#include <memory>

#include "session/views.hpp"

namespace tamsel::session {

// The dialog for the request; none for the other kinds of overlay.
std::unique_ptr<View> dialog_view(const tamsel_core::client::Client& client,
                                  const OverlaySpec& spec,
                                  const Sink<ui::overlay::OverlayEvent>& events);

}  // namespace tamsel::session
