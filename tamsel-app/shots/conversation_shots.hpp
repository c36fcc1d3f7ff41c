#pragma once

// The conversation screen's typing line and drop hint, for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

// Header, timeline, "Ben and Cy are typing" and the composer.
std::unique_ptr<QWidget> conversation_typing_scene();
// The same with files dragged over it: the dashed hint over everything.
std::unique_ptr<QWidget> conversation_drop_scene();
// The same conversation whose last message is a mebibyte long.
std::unique_ptr<QWidget> conversation_huge_scene();

}  // namespace tamsel::shots
