#pragma once

// Scenes of the sidebar over a hand-made workspace.

#include <memory>

#include <QWidget>

namespace shots {

enum class SidebarScene {
    Full,       // unread, muted, "99+", a huddle, the update card; a conversation, a list open
    Collapsed,  // one and both sections collapsed, a header hovered
    MeCard,     // each subtitle of the own card
    Huddle,     // the huddle card in its states, and live lines under conversations
};
std::unique_ptr<QWidget> sidebar_scene(SidebarScene scene);

}  // namespace shots
