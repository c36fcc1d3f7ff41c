#pragma once

// The details panel's scenes for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

enum class DetailsScene {
    // A public channel: topic, pins, bookmarks, members with an owner and one the directory
    // does not know, and the leave confirmation.
    Channel,
    // A direct conversation: the person with status, local time and a pause.
    Direct,
    // A group conversation, muted, its members without owner badges.
    Group,
    // The pins view of the channel.
    Pins,
};

std::unique_ptr<QWidget> details_scene(DetailsScene scene);

}  // namespace tamsel::shots
