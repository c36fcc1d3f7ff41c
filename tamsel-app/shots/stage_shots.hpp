#pragma once

// Scenes of the huddle stage over hand-made huddle state.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

enum class StageScene {
    Grid,        // five people, video, speaking, a raised hand, reactions, the tray and a notice
    Share,       // a shared screen beside the strip of five of seven people, sharing oneself
    Connecting,  // a screen whose first picture has not come, a failed join
};
std::unique_ptr<QWidget> stage_scene(StageScene scene);

}  // namespace tamsel::shots
