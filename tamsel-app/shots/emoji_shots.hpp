#pragma once

// The emoji picker's and the custom-emoji editor's scenes for tamsel-shots.

#include <memory>

#include <QWidget>

namespace tamsel::shots {

// Two pickers: browsing with custom emoji and a selection, and search results in a skin tone
// with the pointer over a cell.
std::unique_ptr<QWidget> emoji_picker_scene();
// Two editors as the overlay frame holds them: a picture held with its name, and a refusal.
std::unique_ptr<QWidget> emoji_editor_scene();

}  // namespace tamsel::shots
