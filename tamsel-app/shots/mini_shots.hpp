#pragma once

// The huddle's mini window for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

// Four mini windows side by side: a speaker on camera with a reaction, the pointer over the
// microphone button; the local user alone and muted, the buttons showing; a shared screen,
// letterboxed; a very long name with a raised hand and a long-running huddle.
std::unique_ptr<QWidget> mini_scene();

}  // namespace tamsel::shots
