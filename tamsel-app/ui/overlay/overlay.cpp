/*
 * Picks the panel frame for each overlay type; with an empty result, Host gives the view its whole
 * layer and paints no scrim or shadow.
 */
#include "ui/overlay/overlay.hpp"

namespace tamsel::ui::overlay {

std::optional<Frame> frame_of(OverlayType type) {
    switch (type) {
        case OverlayType::CommandBar:
            // The two flags are border_under_view and still_beneath; frames that leave them out
            // get the outline above the view and a live window beneath.
            return Frame{"command-bar", 600, true, true};
        case OverlayType::ChannelBrowser:
            return Frame{"channel-browser", 640};
        case OverlayType::NewChannel:
            return Frame{"new-channel", 480};
        case OverlayType::PeoplePicker:
            return Frame{"people-picker", 520};
        case OverlayType::Viewer:
            return std::nullopt;
        case OverlayType::BookmarkEditor:
            return Frame{"bookmark-editor", 460};
        case OverlayType::EmojiEditor:
            return Frame{"emoji-editor", 440};
        case OverlayType::StatusEditor:
            return Frame{"status-editor", 460};
        case OverlayType::GroupEditor:
            return Frame{"group-editor", 520};
        case OverlayType::InviteDialog:
            return Frame{"invite-dialog", 480};
    }
    return std::nullopt;
}

}  // namespace tamsel::ui::overlay
