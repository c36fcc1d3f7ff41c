#pragma once

// What ties the main window's overlays together: the request to open one (`OverlayKind`), the
// overlay that is open (`Overlay`, held by the Session), the one event type every overlay view
// emits (`OverlayEvent`), and the frame every overlay but the picture viewer is drawn in.
// At most one overlay is open at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamsel_proto/ids.hpp"

namespace tamsel::session {
class View;
}

namespace tamsel::ui::overlay {

namespace ids = tamsel_proto::ids;

// A request to open an overlay, with what the overlay needs. Compared for equality when the
// same request toggles an open overlay closed.
namespace kind {
struct CommandBar {
    bool operator==(const CommandBar&) const = default;
};
struct BrowseChannels {
    bool operator==(const BrowseChannels&) const = default;
};
struct NewChannel {
    bool operator==(const NewChannel&) const = default;
};
// The people picker for a new direct or group conversation.
struct NewMessage {
    bool operator==(const NewMessage&) const = default;
};
// The people picker adding members to a channel.
struct AddPeople {
    ids::ChannelId channel;
    bool operator==(const AddPeople&) const = default;
};
struct AddEmoji {
    bool operator==(const AddEmoji&) const = default;
};
struct SetStatus {
    bool operator==(const SetStatus&) const = default;
};
// None: a new group.
struct Group {
    std::optional<ids::GroupId> group;
    bool operator==(const Group&) const = default;
};
// No id: add a bookmark to the channel.
struct Bookmark {
    ids::ChannelId channel;
    std::optional<ids::BookmarkId> id;
    bool operator==(const Bookmark&) const = default;
};
// Opening it by request does nothing: the viewer is opened together with its pictures.
struct Viewer {
    bool operator==(const Viewer&) const = default;
};
struct Invite {
    bool operator==(const Invite&) const = default;
};
}  // namespace kind
using OverlayKind = std::variant<kind::CommandBar, kind::BrowseChannels, kind::NewChannel,
                                 kind::NewMessage, kind::AddPeople, kind::AddEmoji, kind::SetStatus,
                                 kind::Group, kind::Bookmark, kind::Viewer, kind::Invite>;

// Which view is open.
enum class OverlayType : std::uint8_t {
    CommandBar,
    ChannelBrowser,
    NewChannel,
    PeoplePicker,
    Viewer,
    BookmarkEditor,
    EmojiEditor,
    StatusEditor,
    GroupEditor,
    InviteDialog,
};

// The frame of a panel overlay: its element id and width in px. The viewer has none (it draws
// its own full-window layer).
struct Frame {
    std::string_view id;
    int width = 0;
    // The view paints nothing into the frame's rounded corners: the border is drawn with the
    // frame's fill, under the view, and nothing lies over the view, so its repaints stay its own.
    bool border_under_view = false;
    // The window beneath the scrim is drawn from a picture of it taken as the overlay opens (and
    // again when the window changes size): a view that grows and shrinks as it is typed into
    // then never repaints the window beneath. What changes beneath shows once it closes.
    bool still_beneath = false;
};
std::optional<Frame> frame_of(OverlayType type);

// The open overlay: which view, the request it was built from (the people picker and the
// bookmark editor are told apart by it) and the view itself. Dropping it closes the view.
struct Overlay {
    OverlayType type = OverlayType::CommandBar;
    OverlayKind kind;
    std::unique_ptr<session::View> view;
};

// What an overlay asks of the window.
namespace event {
struct Close {};
// Open a conversation the user is a member of.
struct Select {
    ids::ChannelId channel;
};
// Join the channel, then open it.
struct Join {
    ids::ChannelId channel;
};
// Open the direct or group conversation with exactly these people.
struct OpenWith {
    std::vector<ids::UserId> users;
};
// Switch to another overlay.
struct Show {
    OverlayKind kind;
};
// Run a window command (its one-byte code).
struct Run {
    std::uint8_t command = 0;
};
// Open the search view with this query.
struct Search {
    std::string query;
};
// Go to a message, in its thread when a root is given.
struct GoTo {
    ids::ChannelId channel;
    std::int64_t seq = 0;
    std::optional<ids::MessageId> root;
};
}  // namespace event
using OverlayEvent = std::variant<event::Close, event::Select, event::Join, event::OpenWith,
                                  event::Show, event::Run, event::Search, event::GoTo>;

}  // namespace tamsel::ui::overlay
