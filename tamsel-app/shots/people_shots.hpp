#pragma once

// The people picker's scenes for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

enum class PeopleScene {
    // A new message with nothing picked yet: everyone, by name.
    Fresh,
    // Eight people picked over several lines, a query with its matches, the ninth refused.
    Full,
    // Adding to a channel: its members last and dimmed, one pick, the request on its way.
    Adding,
};

std::unique_ptr<QWidget> people_scene(PeopleScene scene);

}  // namespace tamsel::shots
