#pragma once

// The conversation header's and the bookmark shelf's scenes for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

// Headers of each kind of conversation above shelves of each shape.
std::unique_ptr<QWidget> conversation_header_scene();

}  // namespace tamsel::shots
